// The request handler that main hands to libmicrohttpd.
#ifndef TAVSERVE_HTTP_H
#define TAVSERVE_HTTP_H

#include <cstdarg>
#include <functional>
#include <memory>

#include <microhttpd.h>

#include "serve.h"

struct srv_job;
struct tap_request;

// What is known of a request from its first line on: set by on_uri, kept
// with the connection (so nothing is left over when a request ends early).
struct req_state {
  int begun = 0;     // on_request has seen it
  int refused = 0;   // answered already (from on_uri, or for its head)
  int seen = 0;      // its request line has come
  std::shared_ptr<srv_job> job;  // a large search on its thread, or none
  std::shared_ptr<tap_request> tap;  // a request of /tap, its body and state
};

MHD_Result on_request(void *cls, MHD_Connection *con, const char *url, const char *method,
                      const char *version, const char *upload, size_t *upload_size, void **req);
void on_completed(void *cls, MHD_Connection *con, void **req, MHD_RequestTerminationCode code);
// The first line of a request: refuses a target too long or with too many
// parameters before libmicrohttpd parses it; returns the request's state.
void *on_uri(void *cls, const char *uri, MHD_Connection *con);

// Answers of every route: the body copied or taken over, the headers every
// answer has, the warning of a search that could not read some region
// files, Connection: close when asked.
MHD_Result send_text(MHD_Connection *con, int status, const char *type, std::string body,
                     int damaged = 0, int close = 0);
// 503 with Retry-After: the large searches' queue is full, or the search
// waited its time in it.
MHD_Result send_busy(MHD_Connection *con, int seconds);
// 405: body, and the methods the route answers in Allow.
MHD_Result send_not_allowed(MHD_Connection *con, const char *allow, std::string body);
// Adds the headers every answer has (and the warning) to r.
void common_headers(MHD_Response *r, int damaged);
const char *fmt_type(int fmt);
// The service's base address for documents that link to it: the configured
// public address, else the one the server listens on (never the Host).
std::string base_url(const srv_conf &c);
// The port the server listens on, once known (--port 0 picks it).
void set_listen_port(int port);
// The answer of a search that ended before its head was written: the
// reason as the format carries it, or 404 for an identifier not found.
void failed_answer(const srv_search &s, int fmt, const srv_writer &w, int *status,
                   const char **type, std::string *body);

// guard.cpp: deadlines for request heads and bodies, room for new clients.
void guard_start(const srv_conf &c);
void guard_stop();
void on_connection(void *cls, MHD_Connection *con, void **ctx, MHD_ConnectionNotificationCode code);
void guard_head_done(MHD_Connection *con);
// A body is coming: it must arrive whole within seconds.
void guard_body(MHD_Connection *con, int seconds);
void guard_answered(MHD_Connection *con);
// The connection's request slot, or nullptr for an unknown connection.
req_state *guard_request(MHD_Connection *con);
// Notes the time of a connection's request line.
void guard_line(MHD_Connection *con);
// The connection of this worker thread whose request head has come whole
// and has not reached on_request, or nullptr.
MHD_Connection *guard_parsed_head();
// libmicrohttpd's messages: the refusals of a request head that it would
// answer itself are answered here first.
void on_mhd_log(void *cls, const char *fmt, va_list ap);
// Requests begun and not yet completed; the stop waits for 0.
int requests_in_flight();

// stream.cpp: the threads of large searches, their bounded queue, and
// answers streamed from them.
void pool_start(const srv_conf &c);
// The queued get 503, the running are stopped at their next row, the
// threads end.  Before the daemon stops: no connection stays suspended.
void pool_stop();
// Queued searches past their wait get 503 (from the guard's tick).
void pool_tick();
// A large search (or, with page, the page of a large search) for con:
// queued, and the connection suspended until its answer can start;
// nullptr when the queue is full.
std::shared_ptr<srv_job> pool_submit(const srv_conf &c, MHD_Connection *con, const srv_search &s,
                                     int fmt, const srv_args *page);
// Another kind of answer on the same threads and window (TAP's): fn writes
// it through w, whose flush streams it from its first piece on as a 200 of
// type; an answer fn ends before its first flush goes out whole, with the
// status fn returns and the type it sets.  fmt: out_votable when a failure
// after the head is said in the document, else the stream ends cut.
using pool_fn = std::function<int(srv_writer *w, const char **type)>;
std::shared_ptr<srv_job> pool_submit_fn(const srv_conf &c, MHD_Connection *con, pool_fn fn,
                                        const char *type, int fmt);
// On the connection's next call: its answer, streamed (or 503, or the
// reason of a search that failed before its first row).
MHD_Result pool_answer(MHD_Connection *con, const std::shared_ptr<srv_job> &j);
// The request ended: nobody takes the job's answer any more.
void pool_detach(const std::shared_ptr<srv_job> &j);

#endif
