// The request handler that main hands to libmicrohttpd.
#ifndef TAVSERVE_HTTP_H
#define TAVSERVE_HTTP_H

#include <microhttpd.h>

#include "serve.h"

MHD_Result on_request(void *cls, MHD_Connection *con, const char *url, const char *method,
                      const char *version, const char *upload, size_t *upload_size, void **req);
void on_completed(void *cls, MHD_Connection *con, void **req, MHD_RequestTerminationCode code);
// Requests begun and not yet completed; the stop waits for 0.
int requests_in_flight();

#endif
