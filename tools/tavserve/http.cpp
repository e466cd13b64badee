// Requests: the routes, their methods, and the answers.  The HTTP protocol
// itself (parsing, limits, timeouts, keep-alive) is libmicrohttpd's; this
// file sees a method, a path and the decoded query arguments.  A request
// never names a file: the paths are matched as whole texts.
#include "http.h"
#include "tap/tap.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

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

MHD_Result answer(MHD_Connection *con, int status, const char *type, std::string body) {
  return send_text(con, status, type, std::move(body));
}

const char vot_type[] = "text/xml; charset=utf-8";
const char text_type[] = "text/plain; charset=utf-8";

// The most bytes of an answer built whole in a worker of the event loop;
// a search that writes more (a dense field the estimate missed) moves to
// the threads of large searches and is streamed from there.
constexpr size_t whole_cap = 4 << 20;

int too_big(srv_writer *w) {
  *static_cast<int *>(w->user) = 1;
  return 1;
}

MHD_Result queue_large(MHD_Connection *con, const srv_conf &c, const srv_search &s, int fmt,
                       const srv_args *page) {
  req_state *st = guard_request(con);
  std::shared_ptr<srv_job> j = st ? pool_submit(c, con, s, fmt, page) : nullptr;
  if (!j) {
    log_limited(101, "refused a large search: the queue is full");
    return send_busy(con, c.queue_wait);
  }
  st->job = j;
  return MHD_YES;
}

MHD_Result search_answer(MHD_Connection *con, const srv_conf &c, const srv_search &s, int fmt) {
  if (is_heavy(c, s)) return queue_large(con, c, s, fmt, nullptr);
  int cut = 0;
  srv_writer w;
  w.flush_at = whole_cap;
  w.flush = too_big;
  w.user = &cut;
  run_answer(c, s, fmt, &w);
  if (cut) return queue_large(con, c, s, fmt, nullptr);
  int status;
  const char *type = fmt_type(fmt);
  // Nothing is sent yet: a plain table that failed half-way is refused
  // whole; a VOTable carries the ERROR in its tail.
  if (!w.started || (!w.ok && fmt != out_votable)) {
    w.started = 0;
    failed_answer(s, fmt, w, &status, &type, &w.out);
  } else {
    status = 200;
  }
  return send_text(con, status, type, std::move(w.out), w.info.damaged);
}

// The checks of a request head that libmicrohttpd lets through: a header
// name with a blank (as "Content-Length : 5", which it would not read as
// the length), two Content-Length headers, a transfer coding other than
// chunked, and a body where the route takes none.  Each would let the
// rest of the bytes be read as another request, or leave the client
// waiting; the answer closes the connection.
struct head_scan {
  int bad_name = 0;
  int lengths = 0;
  int codings = 0;
  std::string length, coding;
};

MHD_Result scan_header(void *cls, MHD_ValueKind, const char *key, size_t key_n,
                       const char *value, size_t value_n) {
  auto *h = static_cast<head_scan *>(cls);
  std::string k(key ? key : "", key ? key_n : 0);
  for (char ch : k)
    if (ch <= ' ' || ch >= 0x7f || strchr("\"(),/:;<=>?@[\\]{}", ch)) h->bad_name = 1;
  if (k.empty()) h->bad_name = 1;
  if (!strcasecmp(k.c_str(), "Content-Length")) {
    h->lengths++;
    h->length.assign(value ? value : "", value ? value_n : 0);
  } else if (!strcasecmp(k.c_str(), "Transfer-Encoding")) {
    h->codings++;
    h->coding.assign(value ? value : "", value ? value_n : 0);
  }
  return MHD_YES;
}

// A route that takes a request body, and the most bytes it takes; 0: none
// does (every route of the service answers GET and HEAD).
size_t body_limit(const srv_conf &c, const char *url, const char *method) {
  return tap_body_limit(c, url, method);
}

// 0 when the head may go on, else the status of its refusal and why.
int head_problem(const srv_conf &c, MHD_Connection *con, const char *url, const char *method,
                 const char **why) {
  head_scan h;
  MHD_get_connection_values_n(con, MHD_HEADER_KIND, scan_header, &h);
  if (h.bad_name) {
    *why = "a header name holds a blank or a character that names cannot have\n";
    return 400;
  }
  if (h.lengths > 1) {
    *why = "the request has more than one Content-Length\n";
    return 400;
  }
  std::string coding = h.coding;
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.pop_back();
  if (h.codings > 1 || (h.codings && strcasecmp(coding.c_str(), "chunked") != 0)) {
    *why = "the request's transfer coding is not supported (only chunked is)\n";
    return 501;
  }
  if (h.codings && h.lengths) {
    *why = "the request has both Content-Length and Transfer-Encoding\n";
    return 400;
  }
  int has_body = h.codings || (h.lengths && h.length.find_first_not_of("0 \t") != std::string::npos);
  if (!has_body) return 0;
  size_t most = body_limit(c, url, method);
  if (!most) {
    *why = !strcmp(method, "GET") || !strcmp(method, "HEAD")
               ? "a GET or HEAD request carries no body\n"
               : "only GET and HEAD are answered\n";
    return !strcmp(method, "GET") || !strcmp(method, "HEAD") ? 400 : 405;
  }
  if (h.lengths && (h.length.size() > 18 || strtoull(h.length.c_str(), nullptr, 10) > most)) {
    *why = "the request's body is too large\n";
    return 413;
  }
  // The body must come whole in time, however slowly its bytes trickle.
  guard_body(con, c.body_timeout);
  return 0;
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
                      const char *, const char *upload, size_t *upload_size, void **req) {
  const srv_conf &c = *static_cast<const srv_conf *>(cls);
  auto *st = static_cast<req_state *>(*req);
  if (!st) return MHD_NO;
  if (st->refused) return MHD_NO;
  if (!st->begun) {
    st->begun = 1;
    in_flight++;
    guard_head_done(con);
    const char *why = nullptr;
    int status = head_problem(c, con, url ? url : "", method, &why);
    if (!status && strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0 &&
        !tap_route(url ? url : "")) {
      status = MHD_HTTP_METHOD_NOT_ALLOWED;
      why = "only GET and HEAD are answered\n";
    }
    if (status) {
      // Answered before any body is read, and the connection closed, so
      // that nothing after this head is read as a request.
      st->refused = 1;
      if (status != MHD_HTTP_METHOD_NOT_ALLOWED)
        log_limited(102, "refused a request head: %.*s", static_cast<int>(strlen(why) - 1), why);
      return send_text(con, status, text_type, why, 0, 1);
    }
    return MHD_YES;
  }
  if (st->job) return pool_answer(con, st->job);
  if (tap_route(url ? url : "")) return tap_answer(c, con, url, method, upload, upload_size, st);
  // No route takes a body (the head was refused otherwise).
  if (*upload_size) {
    *upload_size = 0;
    return MHD_YES;
  }
  std::string path = url ? url : "";
  arg_list l;
  l.a.reserve(8);
  MHD_get_connection_values_n(con, MHD_GET_ARGUMENT_KIND, collect, &l);
  if (l.too_many) return answer(con, MHD_HTTP_BAD_REQUEST, text_type, "too many parameters\n");
  if (l.nul) return answer(con, MHD_HTTP_BAD_REQUEST, text_type, "a parameter holds a NUL character\n");
  const srv_args &a = l.a;

  if (path == "/") {
    srv_search s;
    if (page_search(c, a, &s) && is_heavy(c, s)) return queue_large(con, c, s, out_votable, &a);
    int status, damaged = 0;
    std::string page = web_page(c, a, &status, &damaged);
    return send_text(con, status, "text/html; charset=utf-8", std::move(page), damaged);
  }
  if (path == "/scs" || path == "/scs/" || path.compare(0, 6, "/star/") == 0) {
    srv_search s;
    int fmt = out_votable, ok;
    std::string err;
    if (path[1] == 's' && path[2] == 'c') {
      ok = scs_params(c, a, &s, &fmt, &err);
    } else {
      std::string id = path.substr(6);
      int reg, num, sources = tav_has_source_ids(c.catalogue);
      int tav_form = id.size() <= 16 && tav_parse_star_id(id.c_str(), &reg, &num) == TAV_OK;
      if (tav_form && sources && id.find('-') == std::string::npos) {
        // Ten digits: the imported table's identifier when it has it.
        tav_form = !source_known(c, id);
      }
      if (tav_form || (!sources && !id.empty() && id.size() < 26 &&
                       id.find_first_not_of("0123456789-") == std::string::npos))
        ok = id_params(c, id, a, &s, &fmt, &err);
      else if (sources)
        ok = source_params(c, id, a, &s, &fmt, &err);
      else
        return answer(con, MHD_HTTP_NOT_FOUND, text_type, "not found\n");
    }
    if (ok && fmt == out_metadata) return answer(con, 200, vot_type, vot_metadata(3));
    if (!ok) {
      srv_writer w;
      w.err = err;
      int status;
      const char *type;
      failed_answer(s, fmt, w, &status, &type, &w.out);
      return send_text(con, status, type, std::move(w.out));
    }
    return search_answer(con, c, s, fmt);
  }
  if (path == "/capabilities") return answer(con, 200, vot_type, capabilities(base_url(c), c));
  if (path == "/health") {
    // The handle's own state: its tables were loaded whole at the start.
    int up = tav_catalogue_status(c.catalogue) == TAV_OK;
    return answer(con, up ? 200 : 503, text_type, up ? "ok\n" : "the catalogue could not be opened\n");
  }
  return answer(con, MHD_HTTP_NOT_FOUND, text_type, "not found\n");
}

namespace {

void free_text(void *cls) { delete static_cast<std::string *>(cls); }

}  // namespace

namespace {
std::atomic<int> listen_port{0};
}  // namespace

void set_listen_port(int port) { listen_port = port; }

// Never the client's Host, which anyone can set.
std::string base_url(const srv_conf &c) {
  if (!c.public_url.empty()) return c.public_url;
  std::string host = c.bind.find(':') != std::string::npos ? "[" + c.bind + "]" : c.bind;
  int port = listen_port.load();
  return "http://" + host + ":" + std::to_string(port ? port : c.port) + "/";
}

void common_headers(MHD_Response *r, int damaged) {
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  // The plain tables have no place for it in their text.
  if (damaged) MHD_add_response_header(r, "TAV-Warning", damaged_text);
}

// A response that owns its body, with the type and the headers of every
// answer; NULL without memory.
static MHD_Response *text_response(std::string body, const char *type, int damaged) {
  auto *hold = new std::string(std::move(body));
  MHD_Response *r = MHD_create_response_from_buffer_with_free_callback_cls(
      hold->size(), hold->data(), free_text, hold);
  if (!r) {
    delete hold;
    return nullptr;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  common_headers(r, damaged);
  return r;
}

MHD_Result send_text(MHD_Connection *con, int status, const char *type, std::string body,
                     int damaged, int close) {
  MHD_Response *r = text_response(std::move(body), type, damaged);
  if (!r) return MHD_NO;
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(r, "Allow", "GET, HEAD");
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result ok = MHD_queue_response(con, status, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result send_not_allowed(MHD_Connection *con, const char *allow, std::string body) {
  MHD_Response *r = text_response(std::move(body), text_type, 0);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Allow", allow);
  MHD_Result ok = MHD_queue_response(con, MHD_HTTP_METHOD_NOT_ALLOWED, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result send_busy(MHD_Connection *con, int seconds) {
  std::string body = "the service is busy with large searches: try again in " +
                     std::to_string(seconds) + " s\n";
  MHD_Response *r = text_response(std::move(body), text_type, 0);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Retry-After", std::to_string(seconds).c_str());
  MHD_Result ok = MHD_queue_response(con, MHD_HTTP_SERVICE_UNAVAILABLE, r);
  MHD_destroy_response(r);
  return ok;
}

const char *fmt_type(int fmt) {
  return fmt == out_csv   ? "text/csv; charset=utf-8"
         : fmt == out_tsv ? "text/tab-separated-values; charset=utf-8"
                          : vot_type;
}

void failed_answer(const srv_search &s, int fmt, const srv_writer &w, int *status,
                   const char **type, std::string *body) {
  int plain = fmt == out_csv || fmt == out_tsv;
  std::string why = w.err;
  *status = plain ? 400 : 200;
  if (w.not_found) {
    // The identifier was well formed; the catalogue has no such star.
    why = "no such star " + (!s.source.empty() ? s.source
                                               : std::to_string(s.reg) + "-" + std::to_string(s.num));
    *status = 404;
  }
  // Cone-search clients read the reason from a VOTable sent with 200; the
  // plain tables have no such place, and take a 400 with the reason.
  *type = plain ? text_type : vot_type;
  *body = plain ? "ERROR: " + why + "\n" : vot_error(why);
}

void on_completed(void *, MHD_Connection *con, void **req, MHD_RequestTerminationCode) {
  auto *st = static_cast<req_state *>(*req);
  if (!st) return;
  if (st->begun) in_flight--;
  if (st->job) pool_detach(st->job);
  st->job.reset();
  st->tap.reset();
  st->begun = 0;
  st->seen = 0;
  *req = nullptr;
  guard_answered(con);
}

int requests_in_flight() { return in_flight.load(); }
