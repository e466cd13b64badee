// Requests: the routes, their methods, and the answers.  The HTTP protocol
// itself (parsing, limits, timeouts, keep-alive) is libmicrohttpd's; this
// file sees a method, a path and the decoded query arguments.  A request
// never names a file: the paths are matched as whole texts.
#include "http.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> in_flight{0};
int marker;  // the per-request pointer that counts a request as begun

MHD_Result collect(void *cls, MHD_ValueKind, const char *key, const char *value) {
  auto *a = static_cast<srv_args *>(cls);
  // A bounded number of arguments; the memory limit bounds their size.
  if (a->size() < 64) a->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

MHD_Result answer(MHD_Connection *con, int status, const char *type, const std::string &body) {
  MHD_Response *r = MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(r, "Allow", "GET, HEAD");
  MHD_Result ok = MHD_queue_response(con, status, r);
  MHD_destroy_response(r);
  return ok;
}

const char vot_type[] = "text/xml; charset=utf-8";

// The base address for the capabilities record: the Host the client used
// when it looks like a host name, else the address the server listens on.
std::string base_url(MHD_Connection *con, const srv_conf &c) {
  const char *h = MHD_lookup_connection_value(con, MHD_HEADER_KIND, "Host");
  std::string host = h ? h : "";
  int good = !host.empty() && host.size() < 256;
  for (char ch : host)
    if (!isalnum(static_cast<unsigned char>(ch)) && !strchr(".-:[]", ch)) good = 0;
  if (!good) host = c.bind + ":" + std::to_string(c.port);
  return "http://" + host + "/";
}

MHD_Result search_answer(MHD_Connection *con, const srv_conf &c, const srv_args &a,
                         const std::string *id) {
  srv_search s;
  srv_result r;
  int fmt = fmt_votable;
  std::string err;
  int ok = id ? id_params(c, *id, a, &s, &fmt, &err) : scs_params(c, a, &s, &fmt, &err);
  if (ok && fmt == fmt_metadata) return answer(con, 200, vot_type, vot_metadata(3));
  if (ok) ok = run_search(c, s, &r, &err);
  std::string body;
  if (ok && fmt != fmt_votable) {
    body = table_text(r, fmt == fmt_csv ? ',' : '\t');
    if (body.empty()) {
      ok = 0;
      err = "a value of the result cannot be written as TSV";
    }
  }
  if (!ok) {
    // Cone-search clients read the reason from a VOTable sent with 200; the
    // plain tables have no such place, and take a 400 with the reason.
    if (fmt == fmt_csv || fmt == fmt_tsv)
      return answer(con, 400, "text/plain; charset=utf-8", "ERROR: " + err + "\n");
    return answer(con, 200, vot_type, vot_error(err));
  }
  if (fmt == fmt_csv) return answer(con, 200, "text/csv; charset=utf-8", body);
  if (fmt == fmt_tsv) return answer(con, 200, "text/tab-separated-values; charset=utf-8", body);
  return answer(con, 200, vot_type, vot_result(s, r));
}

int readable(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

}  // namespace

MHD_Result on_request(void *cls, MHD_Connection *con, const char *url, const char *method,
                      const char *, const char *, size_t *upload_size, void **req) {
  const srv_conf &c = *static_cast<const srv_conf *>(cls);
  if (!*req) {
    *req = &marker;
    in_flight++;
    // Refused before any body is read: the connection closes after it.
    if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0)
      return answer(con, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8",
                    "only GET and HEAD are answered\n");
    return MHD_YES;
  }
  // A GET with a body: the body is dropped.
  if (*upload_size) {
    *upload_size = 0;
    return MHD_YES;
  }
  std::string path = url ? url : "";
  srv_args a;
  MHD_get_connection_values(con, MHD_GET_ARGUMENT_KIND, collect, &a);

  if (path == "/") {
    int status;
    std::string page = web_page(c, a, &status);
    return answer(con, status, "text/html; charset=utf-8", page);
  }
  if (path == "/scs" || path == "/scs/") return search_answer(con, c, a, nullptr);
  if (path.compare(0, 6, "/star/") == 0 && path.size() < 32 &&
      path.find_first_not_of("0123456789-", 6) == std::string::npos) {
    std::string id = path.substr(6);
    return search_answer(con, c, a, &id);
  }
  if (path == "/capabilities")
    return answer(con, 200, vot_type, capabilities(base_url(con, c), c));
  if (path == "/health") {
    int up = readable(c.tables + "/regions.bin") && readable(c.tables + "/regions.ind") &&
             access(c.tav.c_str(), X_OK) == 0;
    return answer(con, up ? 200 : 503, "text/plain; charset=utf-8",
                  up ? "ok\n" : "catalogue tables or search program missing\n");
  }
  return answer(con, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", "not found\n");
}

void on_completed(void *, MHD_Connection *, void **req, MHD_RequestTerminationCode) {
  if (*req == &marker) {
    in_flight--;
    *req = nullptr;
  }
}

int requests_in_flight() { return in_flight.load(); }
