// The HTTP side of the service's TAP door under /tap: the routes, the
// request's parameters and uploaded tables, synchronous queries, UWS jobs,
// the VOSI documents and the TAP_SCHEMA tables.  The queries themselves are
// query.h's; their rows are written here in the format asked for.
#ifndef TAVSERVE_TAP_TAP_H
#define TAVSERVE_TAP_TAP_H

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http.h"
#include "query.h"
#include "table/write.h"

struct uws_job;

// ---- the parameters of a request (routes.cpp) -------------------------------
// TAP reads parameter names in any case: each is kept upper-cased, values
// as sent, from the query string and the form body alike.
struct tap_params {
  std::vector<std::pair<std::string, std::string>> v;
  // The last value of NAME (upper case), or nullptr.
  const std::string *get(const char *name) const;
  void set(const std::string &name, const std::string &value);
  // More of the value of the last parameter (a form value in pieces).
  void append(const std::string &name, const std::string &value);
};

// A part of a multipart body that carries a file: an uploaded table, held
// in memory while small and in a file of the work directory beyond that.
struct tap_spool {
  std::string name;  // the part's name, which UPLOAD refers to as param:NAME
  int fd = -1;
  unsigned long long bytes = 0;
  int on_disk = 0;
  ~tap_spool();
};

struct tap_request {
  const srv_conf *conf = nullptr;
  int started = 0;
  MHD_PostProcessor *pp = nullptr;
  tap_params params;
  std::vector<std::shared_ptr<tap_spool>> files;
  unsigned long long body_bytes = 0, value_bytes = 0;
  int unreadable = 0;  // a body in no form encoding
  std::string refusal; // why the body is refused, once it is
  int refusal_status = 0;
  // An async job's WAIT: the connection sleeps until the job moves on or
  // the time has passed.
  std::shared_ptr<uws_job> waiting_for;
  MHD_Connection *wait_con = nullptr;
  ~tap_request();
};

// 1 for a path under /tap.
int tap_route(const std::string &path);
// The most bytes of a body the route of url takes with method, or 0.
size_t tap_body_limit(const srv_conf &c, const char *url, const char *method);
MHD_Result tap_answer(const srv_conf &c, MHD_Connection *con, const char *url, const char *method,
                      const char *upload, size_t *upload_size, req_state *st);
// The work directory and the job threads; 0 with a message when the work
// directory cannot be made.  tap_stop ends the jobs and removes their files.
int tap_start(srv_conf *c, std::string *err);
void tap_stop();

// ---- uploads (upload.cpp) ---------------------------------------------------
// Appends bytes to a part, moving it to the work directory when it grows
// past what is held in memory.  0 with a message.
int spool_write(const srv_conf &c, tap_spool *s, const char *data, size_t n, std::string *err);
// The tables UPLOAD names ("t,param:t;u,param:u"), read from the request's
// file parts (or form values) with the table layer's VOTable reader.  0
// with the client's message (a URL is refused: the server fetches nothing).
int read_uploads(const srv_conf &c, const tap_request &r, std::vector<tap_table> *out,
                 std::string *err);

// ---- answers (output.cpp) ---------------------------------------------------
enum tap_format { tf_votable, tf_binary2, tf_csv, tf_tsv };
// RESPONSEFORMAT / FORMAT: the short names and the MIME types clients send.
int tap_format_of(const std::string &v, int *fmt);
const char *tap_mime(int fmt);
// A sink that writes the rows in format fmt into w->out, flushing through
// w->flush when it holds w->flush_at bytes; the head at begin, the tail at
// finish, which says OVERFLOW, the damaged warning or the error.
struct tap_writer : tap_sink {
  tap_writer(srv_writer *w, int fmt) : w_(w), fmt_(fmt) {}
  int begin(const std::vector<tap_column> &cols) override;
  int row(const tap_cell *cells, size_t n) override;
  // error: why the rows stop short, or nullptr for a whole answer.
  void finish(const tap_result &res, const std::string *error);
  int begun() const { return begun_; }
  int flushed() const { return flushed_; }
  int flush_if_full();
  int bad = 0;  // a value TSV cannot carry
 private:
  srv_writer *w_;
  int fmt_;
  int begun_ = 0, flushed_ = 0;
  // The thread's cached head of these columns (output.cpp).
  const std::vector<vot_field> *fields_ = nullptr;
  const std::vector<int> *latin1_ = nullptr;
  std::string text_;
  std::vector<size_t> ends_;
  std::vector<std::string_view> views_;
  vot_b2 b2_;
};
// TAP's error document: a VOTable whose QUERY_STATUS is ERROR.
std::string tap_error_doc(const std::string &message);

// ---- a query's run, shared by /sync and the jobs (sync.cpp) -------------------
struct tap_run_args {
  std::string query;
  int fmt = tf_votable;
  long long maxrec = 0;
  double timeout = 10;
  std::shared_ptr<std::vector<tap_table>> uploads;
  const std::atomic<int> *cancel = nullptr;
};
// The request's TAP parameters checked (REQUEST, LANG, QUERY, FORMAT,
// MAXREC, UPLOAD, read here): 0 with the client's message.
int tap_check(const srv_conf &c, const tap_request &r, tap_run_args *a, std::string *err);
// Runs a through w: the HTTP status of the answer (200, or 400 / 500 with
// the error document in w->out when it failed before its head); w->ok
// when the whole answer is written; *why the reason of a failure.
// The most rows MAXREC may ask for.
long long tap_hard_maxrec(const srv_conf &c);
int tap_execute(const srv_conf &c, const tap_run_args &a, srv_writer *w, std::string *why);
MHD_Result tap_sync(const srv_conf &c, MHD_Connection *con, tap_request &r, req_state *st);

// ---- UWS jobs (uws.cpp) -----------------------------------------------------
// rest: the path after /tap/async ("", "/ID", "/ID/phase", ...).
MHD_Result tap_async(const srv_conf &c, MHD_Connection *con, const std::string &rest,
                     const char *method, tap_request &r);
// The work directory (made when missing, 0700; a directory of the server's
// own under /tmp when none is given) and the job threads.
int uws_start(srv_conf *c, std::string *err);
// A request that waited on a job is gone.
void tap_wait_gone(tap_request *r);
void uws_stop();

// ---- VOSI and TAP_SCHEMA (vosi.cpp, schema.cpp) -------------------------------
// A table of the service as TAP_SCHEMA and VOSI describe it.
struct tap_meta_table {
  std::string schema, name, type, desc;
  std::vector<tap_column> cols;
};
// The catalogue table first, then TAP_SCHEMA's five.
const std::vector<tap_meta_table> &tap_meta(const srv_conf &c);
// A column's name as a query writes it: delimited ("region") when it is a
// reserved word.
std::string tap_query_name(const std::string &column);
// A foreign key between two of them (of one column).
struct tap_key {
  std::string id, from_table, target_table, from_column, target_column, desc;
};
const std::vector<tap_key> &tap_keys();
std::string tap_tables_doc(const srv_conf &c);
std::string tap_capabilities_doc(const srv_conf &c);
std::string tap_availability_doc(const srv_conf &c);
// The TAP_SCHEMA tables, made once from the catalogue's column list.
const std::vector<tap_table> &tap_schema_tables(const srv_conf &c);

#endif
