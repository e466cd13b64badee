// The ADQL side of the service's TAP door: one query, as text, run against
// the catalogue, the client's uploaded tables and the TAP_SCHEMA tables,
// its rows handed to a sink one at a time.  No HTTP here: the routes read
// the request and the uploads, and write what the sink is given.
#ifndef TAVSERVE_TAP_QUERY_H
#define TAVSERVE_TAP_QUERY_H

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"
#include "tav/tav.h"

// The catalogue as one table: its schema, and its name as queries write
// it (in any case; TAP_SCHEMA lists it so).
constexpr const char tap_schema_name[] = "tav";
constexpr const char tap_table_name[] = "tav.main";
extern const char tap_table_desc[];

// A column of a result, and of the catalogue table in TAP_SCHEMA.
struct tap_column {
  std::string name;
  std::string datatype;   // VOTable's: boolean, short, int, long, float, double, char, unicodeChar
  std::string arraysize;  // "" for a scalar, "*" or "11" for text
  std::string unit, ucd, desc, xtype, utype;
  std::string ref;        // the COOSYS of a position ("J2000"), or ""
  int latin1 = 0;         // text cells are Latin-1 bytes (tav's plates), else UTF-8
  int principal = 0;      // TAP_SCHEMA.columns' principal and indexed
  int indexed = 0;
};

// The catalogue table's columns, those of the cone-search answer at its
// fullest (vot_columns, without the distance from a centre), with
// source_id when the catalogue has a source map.  The one list for the
// queries, TAP_SCHEMA and VOSI tables; made once, valid for the process.
const std::vector<tap_column> &tap_catalogue_columns(const tav_catalogue *cat);

// Whether a name is one of the words ADQL reserves (its functions and
// keywords, and SQL's reserved words), in any case: such a column's name
// is written delimited ("region") in TAP_SCHEMA and VOSI; queries take it
// delimited or not.
int tap_reserved_word(std::string_view name);

// The geometry functions the queries take, for the capabilities
// (TAPRegExt's adql-geo features): POINT, CIRCLE, CONTAINS, DISTANCE.
extern const char *const tap_geometry[];
extern const int n_tap_geometry;

// One cell of a result row.  Numbers are formatted by the writer with the
// house rules: tap_float is a value stored in single precision
// (put_single), tap_double a double (put_double); an identifier comes as
// its text "RRRRR-NNNNN".
enum tap_kind { tap_null, tap_bool, tap_int, tap_float, tap_double, tap_text };
struct tap_cell {
  tap_kind kind = tap_null;
  long long i = 0;      // tap_int; tap_bool 0 or 1
  double d = 0;         // tap_float, tap_double
  std::string_view s;   // tap_text: valid during the row call only
};

// Where the rows go.  begin is called once, before any row (also for an
// answer of no rows, and with MAXREC 0); a non-zero return stops the run
// (tap_run returns tap_stopped).
struct tap_sink {
  virtual ~tap_sink() {}
  virtual int begin(const std::vector<tap_column> &cols) = 0;
  virtual int row(const tap_cell *cells, size_t n) = 0;
};

// A table held in memory: an upload (name as the request named it, "t" of
// UPLOAD=t,param:t, queried as TAP_UPLOAD.t) or a TAP_SCHEMA table (name
// "schemas", "tables", "columns", "keys" or "key_columns", queried as
// TAP_SCHEMA.schemas ...).  Cells as the table layer reads them: text, an
// empty cell a null; the column kinds say how numbers read.
struct tap_table {
  std::string name;
  std::vector<tab_column> cols;
  tab_rows rows;
};

struct tap_context {
  const tav_catalogue *catalogue = nullptr;
  tav_query *query = nullptr;  // the calling thread's own; reset and set by the run
  const std::vector<tap_table> *uploads = nullptr;  // nullptr: none
  const std::vector<tap_table> *schema = nullptr;   // the TAP_SCHEMA tables
  long long maxrec = 10000;     // rows at most; more found: tap_result::overflow
  long long max_held = 100000;  // rows an ORDER BY may hold to sort (at least maxrec)
  double timeout = 10;          // seconds the run may take; negative: no limit
  int match_threads = 0;        // threads of an upload join (0: the library's default)
  double max_join_radius = 1;   // degrees: an upload join with a larger radius is refused
  // Set (non-zero) by another thread to abandon the run (an async job's
  // ABORT): looked at between rows and between region files; the run
  // then returns tap_stopped.  nullptr: none.
  const std::atomic<int> *cancel = nullptr;
  // Region files that cannot be read: for the server's log (the path is
  // never shown to a client; the result counts them).
  tav_warning_fn warn = nullptr;
  void *warn_user = nullptr;
};

struct tap_result {
  long long rows = 0;  // rows handed to the sink
  int overflow = 0;    // more rows matched than MAXREC allowed (TOP n below it is no overflow)
  int damaged = 0;     // region files the search could not read: rows may be missing
};

// What went wrong.  message is whole, for the client: "LINE:COLUMN:"
// does not lead it; the position, when there is one, ends it
// ("GROUP BY is not supported, at line 1, column 30").
struct tap_error {
  std::string message;
  int line = 0, column = 0;  // 1-based; 0 when the fault has no place in the text
};

enum tap_status {
  tap_ok = 0,
  tap_refused = 1,  // the query: syntax, outside the supported subset, unknown table or column
  tap_limit = 2,    // a bound of the service: the deadline, rows to sort, the query's size
  tap_failed = 3,   // the service: a region file's read, memory (the reason is logged)
  tap_stopped = 4   // the sink returned non-zero, or ctx.cancel was set
};

// Runs the ADQL query text: checks it whole first (nothing reaches the
// sink for a refused query), then streams its rows.  A failure after
// begin (the deadline, a read) leaves rows already handed on; *err says
// why.  Returns a tap_status.
int tap_run(const tap_context &ctx, const std::string &adql, tap_sink *sink, tap_result *res,
            tap_error *err);

// What a query will read, known before it runs, so the caller can choose
// the thread that runs it.  small: quick to answer whole (a query that
// will be refused, a look-up, a table in memory, a cone, the sky's first
// rows with nothing to filter, sort or count); 0 for an upload join and a
// scan of the sky that filters, sorts or counts, which may read all of it.
// A cone's centre and radius are given for the caller's own estimate.
struct tap_shape {
  int small = 0;
  int cone = 0;
  double ra = 0, dec = 0, radius_deg = 0;
};
void tap_shape_of(const tap_context &ctx, const std::string &adql, tap_shape *s);

#endif
