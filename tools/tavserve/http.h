// The request handler that main hands to libmicrohttpd.
#ifndef TAVSERVE_HTTP_H
#define TAVSERVE_HTTP_H

#include <cstdarg>

#include <microhttpd.h>

#include "serve.h"

// What is known of a request from its first line on: set by on_uri, kept
// with the connection (so nothing is left over when a request ends early).
struct req_state {
  int begun = 0;     // on_request has seen it
  int refused = 0;   // answered already (from on_uri, or for its head)
  int seen = 0;      // its request line has come
};

MHD_Result on_request(void *cls, MHD_Connection *con, const char *url, const char *method,
                      const char *version, const char *upload, size_t *upload_size, void **req);
void on_completed(void *cls, MHD_Connection *con, void **req, MHD_RequestTerminationCode code);
// The first line of a request: refuses a target too long or with too many
// parameters before libmicrohttpd parses it; returns the request's state.
void *on_uri(void *cls, const char *uri, MHD_Connection *con);

// guard.cpp: deadlines for request heads, and room for new clients.
void guard_start(const srv_conf &c);
void guard_stop();
void on_connection(void *cls, MHD_Connection *con, void **ctx, MHD_ConnectionNotificationCode code);
void guard_head_done(MHD_Connection *con);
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

#endif
