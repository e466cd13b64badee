// tavserve: a catalogue directory served over HTTP as a cone-search
// service and a web page.  The catalogue is opened once with the library;
// every search is a query of the worker thread's own, built from validated
// numbers, and its stars are written as VOTable, CSV, TSV or HTML.
#ifndef TAVSERVE_H
#define TAVSERVE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tav/tav.h"
#include "tavconv.h"

// What the command line set; fixed before the first request.
struct srv_conf {
  std::string cat;       // the catalogue directory (TAVDAT)
  std::string tables;    // where regions.bin lies (TAVBIN)
  const tav_catalogue *catalogue = nullptr;  // opened at start, shared by the workers
  size_t cache_bytes = 0; // the region cache's budget
  std::string bind = "127.0.0.1";
  int port = 8080;
  int max_records = 10000;
  double max_radius = 10; // degrees
  int workers = 4;       // threads of the pool, and so concurrent searches
  int timeout = 10;      // seconds a search may run
  int idle = 10;         // seconds a connection may stay silent
  int head_timeout = 5;  // seconds a request head may take to arrive whole
  int max_conn = 1024;   // connections at once
  int per_address = 32;  // connections at once from one client address
  std::string public_url; // the clients' address of the service, or ""
  int body_timeout = 5;  // seconds a request body may take to arrive whole
  size_t max_body = 1 << 20; // the most bytes of a body a route that takes one gets
  int heavy_workers = 0; // threads for large searches (0: half of workers)
  int queue_max = 32;    // large searches waiting for a thread at once
  int queue_wait = 5;    // seconds a large search may wait for its thread
  unsigned long long region_bytes = 0; // the region files' size, for the estimate
  // TAP (tap/): where async jobs keep their results, and the bounds.
  std::string work_dir;  // "" : a directory of the server's own under /tmp
  unsigned long long work_max = 1ull << 30; // bytes of results kept at once
  size_t max_upload = 64 << 20;  // bytes of the uploaded tables of one request
  long max_upload_rows = 1000000;
  int job_lifetime = 86400;   // seconds an async job is kept
  int max_jobs = 100;         // async jobs kept at once
  int job_workers = 2;        // async jobs running at once
  int job_timeout = 600;      // seconds an async job may run (its executionduration)
};

// One search, every value checked.
struct srv_search {
  int by_id = 0;         // 1: identifier look-up
  double ra = 0, dec = 0; // degrees, ra in [0, 360)
  double r_amin = 0;     // radius, arcmin
  int reg = 0, num = 0;  // identifier
  std::string source;    // or the imported table's identifier (a source map)
  int has_mag = 0;
  double mag_lo = -INFINITY, mag_hi = INFINITY;
  int sort_col = 11, sort_dir = 1;
  int limit = 0;         // stars wanted (MAXREC within --max-records)
  int verb = 2;
};

// What the head of an answer tells: known once the search has found its
// stars, before the first row is written.
struct answer_info {
  long rows = 0;         // rows that follow
  int overflow = 0;      // more stars matched than are given
  int damaged = 0;       // region files of the search that could not be read
  int has_sources = 0;   // a source_id column
};

// Where an answer's text goes: out grows by rows, and flush (when set) is
// called each time it holds flush_at bytes or more; it takes the text
// (clearing out) and returns non-zero to stop the search.
struct srv_writer {
  std::string out;
  size_t flush_at = SIZE_MAX;
  int (*flush)(srv_writer *w) = nullptr;
  void *user = nullptr;
  answer_info info;
  int started = 0;       // the head is written: the answer is a 200
  int ok = 0;            // the whole answer is written
  int not_found = 0;     // an identifier look-up that found no star
  std::string err;       // why not, when !ok
};

using srv_args = std::vector<std::pair<std::string, std::string>>;

enum srv_fmt { out_votable, out_csv, out_tsv, out_metadata };

// params.cpp: request values.  Each returns 1, or 0 with the reason in err.
int get_num(const std::string &text, double *v);
// Magnitude limits, each empty (no limit) or any finite number; who names
// the two in the message.
int get_mags(const std::string &lo, const std::string &hi, const char *who, srv_search *s,
             std::string *err);
int find_arg(const srv_args &a, const char *name, std::string *v, std::string *err);
int sort_by_name(const std::string &name, int *col, int *dir);
const char *sort_name(int col);
int scs_params(const srv_conf &c, const srv_args &a, srv_search *s, int *fmt, std::string *err);
// The checks of a cone that every way of asking shares: the position on
// the sky (RA from 0 to 360, 360 and -0 as 0), the radius (named as the
// request names it) within the service's bound.
int check_cone(const srv_conf &c, srv_search *s, const char *radius, std::string *err);
int id_params(const srv_conf &c, const std::string &id, const srv_args &a, srv_search *s,
              int *fmt, std::string *err);
// A look-up by the identifier of the imported table (the catalogue's
// source map): at most 255 bytes, no control character.
int source_params(const srv_conf &c, const std::string &id, const srv_args &a, srv_search *s,
                  int *fmt, std::string *err);

// search.cpp: searches with the calling thread's query.
tav_query *thread_query_get(const srv_conf &c);
// Gives the thread's query back (its buffers with it): after a large search.
void thread_query_drop();
// Sets q to s; 0 with the reason in err (never a server path).
int search_set(const srv_conf &c, const srv_search &s, tav_query *q, std::string *err);
// The reason of a failed run rc (logged when it is the server's); returns 0.
int search_failed(const srv_conf &c, tav_query *q, int rc, std::string *err);
// 1 when a star carries the imported table's identifier id.
int source_known(const srv_conf &c, const std::string &id);
// The whole answer of s in format fmt through w: head, rows, tail.  When
// the search fails after the head, the tail says so (VOTable) and w->ok
// is 0; when it fails before, nothing is written and w->err says why.
void run_answer(const srv_conf &c, const srv_search &s, int fmt, srv_writer *w);

// rows.cpp: the answer's tables, a piece at a time.
// The warning of an answer that lacks the stars of a damaged region file.
extern const char damaged_text[];
void answer_head(std::string *o, int fmt, const srv_search &s, const answer_info &a);
// 0 when a value cannot be written in the format (a tab in TSV).
int answer_row(std::string *o, int fmt, const srv_search &s, const answer_info &a,
               const tav_star &st);
// error: the reason the rows stop short, or nullptr for a whole answer.
void answer_tail(std::string *o, int fmt, const std::string *error);
// The FIELD elements of each VERB, with or without the distance columns.
const std::string &field_block(int verb, int by_id);

// scsvot.cpp: the other cone-search documents.
std::string vot_error(const std::string &reason);
std::string vot_metadata(int verb);
std::string capabilities(const std::string &base, const srv_conf &c);

// log.cpp: the server's log on standard error.  Lines of one kind come
// at most once a second; the ones held back are counted in the next.
void log_limited(int kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the counts held back for a second or more (all: every one).
void log_flush(int all);

// position.cpp: a position typed by a person; 1 with ra and dec in degrees
// (0 <= ra <= 360), or 0 with what was not understood in err.
int parse_position(const std::string &text, double *ra, double *dec, std::string *err);

// page.cpp: the web page; *status receives the HTTP status, *damaged the
// region files its search could not read.
std::string web_page(const srv_conf &c, const srv_args &a, int *status, int *damaged);
// The page's search, when the form asks one: 1 with it in *s.
int page_search(const srv_conf &c, const srv_args &a, srv_search *s);

// estimate.cpp: 1 when the search of s reads so much of the catalogue that
// it runs on the threads of large searches.
int is_heavy(const srv_conf &c, const srv_search &s);

#endif
