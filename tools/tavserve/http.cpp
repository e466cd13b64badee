// Requests: the routes, their methods, and the answers.  The HTTP protocol
// itself (parsing, limits, timeouts, keep-alive) is libmicrohttpd's; this
// file sees a method, a path and the decoded query arguments.  A request
// never names a file: the paths are matched as whole texts.
#include "http.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> in_flight{0};

// The longest request target answered, and the most parameters kept.
constexpr size_t max_uri = 8192;
constexpr size_t max_params = 64;

struct arg_list {
  srv_args a;
  int nul = 0;       // a parameter with a NUL in its name or value
  int too_many = 0;
};

MHD_Result collect(void *cls, MHD_ValueKind, const char *key, size_t key_n, const char *value,
                   size_t value_n) {
  auto *l = static_cast<arg_list *>(cls);
  std::string k(key ? key : "", key ? key_n : 0), v(value ? value : "", value ? value_n : 0);
  if (k.find('\0') != std::string::npos || v.find('\0') != std::string::npos) l->nul = 1;
  if (l->a.size() >= max_params) {
    l->too_many = 1;
    return MHD_NO;
  }
  l->a.emplace_back(std::move(k), std::move(v));
  return MHD_YES;
}

// An answer written straight to the socket, which is then shut for
// writing: for a request line that libmicrohttpd would keep parsing
// without the memory to answer it.  Nothing else has been sent on the
// connection at this point.
void refuse_now(MHD_Connection *con, int status, const char *reason, const char *body) {
  const MHD_ConnectionInfo *i = MHD_get_connection_info(con, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (!i) return;
  char buf[512];
  int n = snprintf(buf, sizeof buf,
                   "HTTP/1.1 %d %s\r\nConnection: close\r\nContent-Type: text/plain; "
                   "charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nContent-Length: %zu\r\n"
                   "\r\n%s",
                   status, reason, strlen(body), body);
  ssize_t w = send(i->connect_fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)w;
  shutdown(i->connect_fd, SHUT_WR);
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

// The base address for the capabilities record: the configured public
// address, else the one the server listens on; never the client's Host,
// which anyone can set.
std::string base_url(const srv_conf &c) {
  if (!c.public_url.empty()) return c.public_url;
  std::string host = c.bind.find(':') != std::string::npos ? "[" + c.bind + "]" : c.bind;
  return "http://" + host + ":" + std::to_string(c.port) + "/";
}

MHD_Result search_answer(MHD_Connection *con, const srv_conf &c, const srv_args &a,
                         const std::string *id, int by_source = 0) {
  srv_search s;
  srv_result r;
  int fmt = fmt_votable;
  std::string err;
  int ok = !id ? scs_params(c, a, &s, &fmt, &err)
           : by_source ? source_params(c, *id, a, &s, &fmt, &err)
                       : id_params(c, *id, a, &s, &fmt, &err);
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
  if (id && r.q.rows.empty()) {
    // The identifier was well formed; the catalogue has no such star.
    std::string why = by_source ? "no such star " + s.source
                                : "no such star " + std::to_string(s.reg) + "-" + std::to_string(s.num);
    if (fmt == fmt_csv || fmt == fmt_tsv)
      return answer(con, 404, "text/plain; charset=utf-8", "ERROR: " + why + "\n");
    return answer(con, 404, vot_type, vot_error(why));
  }
  if (fmt == fmt_csv) return answer(con, 200, "text/csv; charset=utf-8", body);
  if (fmt == fmt_tsv) return answer(con, 200, "text/tab-separated-values; charset=utf-8", body);
  return answer(con, 200, vot_type, vot_result(s, r));
}

}  // namespace

void *on_uri(void *, const char *uri, MHD_Connection *con) {
  req_state *st = guard_request(con);
  if (!st) return nullptr;
  *st = req_state();
  st->seen = 1;
  guard_line(con);
  size_t n = strlen(uri), params = 0;
  const char *q = strchr(uri, '?');
  if (q)
    for (const char *p = q; *p; p++)
      if (*p == '&' || *p == '?') params++;
  if (n > max_uri) {
    st->refused = 1;
    refuse_now(con, 414, "URI Too Long", "the request address is too long\n");
  } else if (params > max_params) {
    st->refused = 1;
    refuse_now(con, 400, "Bad Request", "too many parameters\n");
  }
  return st;
}

// libmicrohttpd 0.9.75 writes the status line and header of its answer to
// a bad Content-Length twice.  It logs the refusal just before, in the
// thread that serves the connection: the answer is sent from here, and the
// socket shut for writing, so that the client gets one status line.
void on_mhd_log(void *, const char *fmt, va_list) {
  if (!strstr(fmt, "Content-Length")) return;
  int large = strstr(fmt, "Too large") != nullptr;
  if (!large && !strstr(fmt, "Failed to parse")) return;
  MHD_Connection *con = guard_parsed_head();
  if (!con) return;
  if (req_state *st = guard_request(con)) st->refused = 1;
  if (large)
    refuse_now(con, 413, "Content Too Large", "the request's Content-Length is too large\n");
  else
    refuse_now(con, 400, "Bad Request", "the request's Content-Length is not a number\n");
}

MHD_Result on_request(void *cls, MHD_Connection *con, const char *url, const char *method,
                      const char *, const char *, size_t *upload_size, void **req) {
  const srv_conf &c = *static_cast<const srv_conf *>(cls);
  auto *st = static_cast<req_state *>(*req);
  if (!st) return MHD_NO;
  if (st->refused) return MHD_NO;
  if (!st->begun) {
    st->begun = 1;
    in_flight++;
    guard_head_done(con);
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
  arg_list l;
  MHD_get_connection_values_n(con, MHD_GET_ARGUMENT_KIND, collect, &l);
  if (l.too_many)
    return answer(con, MHD_HTTP_BAD_REQUEST, "text/plain; charset=utf-8", "too many parameters\n");
  if (l.nul)
    return answer(con, MHD_HTTP_BAD_REQUEST, "text/plain; charset=utf-8",
                  "a parameter holds a NUL character\n");
  const srv_args &a = l.a;

  if (path == "/") {
    int status;
    std::string page = web_page(c, a, &status);
    return answer(con, status, "text/html; charset=utf-8", page);
  }
  if (path == "/scs" || path == "/scs/") return search_answer(con, c, a, nullptr);
  if (path.compare(0, 6, "/star/") == 0) {
    std::string id = path.substr(6);
    // A TAV identifier, or with a source map the imported table's own.
    if (tav_id_form(id) || (id.size() < 26 && id.find_first_not_of("0123456789-") == std::string::npos &&
                            !tav_has_source_ids(c.catalogue)))
      return search_answer(con, c, a, &id);
    if (tav_has_source_ids(c.catalogue)) return search_answer(con, c, a, &id, 1);
  }
  if (path == "/capabilities")
    return answer(con, 200, vot_type, capabilities(base_url(c), c));
  if (path == "/health") {
    // The handle's own state: its tables were loaded whole at the start.
    int up = tav_catalogue_status(c.catalogue) == TAV_OK;
    return answer(con, up ? 200 : 503, "text/plain; charset=utf-8",
                  up ? "ok\n" : "the catalogue could not be opened\n");
  }
  return answer(con, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", "not found\n");
}

void on_completed(void *, MHD_Connection *con, void **req, MHD_RequestTerminationCode) {
  auto *st = static_cast<req_state *>(*req);
  if (!st) return;
  if (st->begun) in_flight--;
  st->begun = 0;
  st->seen = 0;
  *req = nullptr;
  guard_answered(con);
}

int requests_in_flight() { return in_flight.load(); }
