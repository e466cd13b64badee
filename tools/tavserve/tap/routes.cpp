// The routes under /tap and the reading of a request's parameters: the
// query string and the form body (URL-encoded or multipart, through
// libmicrohttpd's post processor), whose file parts are spooled as they
// come.  Every body is bounded (the uploads by --max-upload, the other
// values by a fixed size) and must arrive within the body timeout.
#include <cctype>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "tap.h"

namespace {

const char text_type[] = "text/plain; charset=utf-8";
const char xml_type[] = "text/xml; charset=utf-8";

// Bytes of the values that are not files (QUERY and the rest), together.
constexpr unsigned long long max_values = 4ull << 20;

std::string upper(std::string s) {
  for (char &ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  return s;
}

MHD_Result collect(void *cls, MHD_ValueKind, const char *key, size_t key_n, const char *value,
                   size_t value_n) {
  auto *r = static_cast<tap_request *>(cls);
  std::string k(key ? key : "", key ? key_n : 0), v(value ? value : "", value ? value_n : 0);
  if (k.find('\0') != std::string::npos || v.find('\0') != std::string::npos) {
    r->refusal = "a parameter holds a NUL character";
    r->refusal_status = 400;
    return MHD_NO;
  }
  r->params.set(k, v);
  return MHD_YES;
}

void refuse(tap_request *r, int status, const std::string &why) {
  if (r->refusal.empty()) {
    r->refusal = why;
    r->refusal_status = status;
  }
}

// Each piece of the form body: a file part goes to its spool, any other
// value to the parameters.  off is 0 at the first piece of a part.
MHD_Result on_part(void *cls, MHD_ValueKind, const char *key, const char *filename,
                   const char *, const char *, const char *data, uint64_t off, size_t size) {
  auto *r = static_cast<tap_request *>(cls);
  const srv_conf &c = *r->conf;
  if (!r->refusal.empty()) return MHD_NO;
  std::string k = key ? key : "";
  if (filename) {
    if (off == 0 || r->files.empty() || r->files.back()->name != k) {
      if (r->files.size() >= 16) {
        refuse(r, 400, "more than 16 files in one request");
        return MHD_NO;
      }
      auto s = std::make_shared<tap_spool>();
      s->name = k;
      r->files.push_back(s);
    }
    tap_spool &s = *r->files.back();
    unsigned long long total = 0;
    for (auto &f : r->files) total += f->bytes;
    if (total + size > c.max_upload) {
      refuse(r, 413,
             "the uploaded tables are larger than the service takes (" +
                 std::to_string(c.max_upload) + " bytes)");
      return MHD_NO;
    }
    std::string err;
    if (size && !spool_write(c, &s, data, size, &err)) {
      refuse(r, 500, err);
      return MHD_NO;
    }
    return MHD_YES;
  }
  r->value_bytes += size;
  if (r->value_bytes > max_values) {
    refuse(r, 413, "the request's parameters are larger than " + std::to_string(max_values) +
                       " bytes");
    return MHD_NO;
  }
  std::string v(data ? data : "", data ? size : 0);
  if (v.find('\0') != std::string::npos) {
    refuse(r, 400, "a parameter holds a NUL character");
    return MHD_NO;
  }
  if (off == 0) r->params.set(k, v);
  else r->params.append(k, v);
  return MHD_YES;
}

int is_get(const char *m) { return !strcmp(m, "GET") || !strcmp(m, "HEAD"); }

// A VOSI document: GET and HEAD only.
MHD_Result vosi(MHD_Connection *con, const char *method, std::string doc) {
  if (!is_get(method))
    return send_not_allowed(con, "GET, HEAD", "only GET and HEAD are answered here\n");
  return send_text(con, 200, xml_type, std::move(doc));
}

}  // namespace

const std::string *tap_params::get(const char *name) const {
  for (size_t i = v.size(); i-- > 0;)
    if (v[i].first == name) return &v[i].second;
  return nullptr;
}

void tap_params::set(const std::string &name, const std::string &value) {
  v.emplace_back(upper(name), value);
}

void tap_params::append(const std::string &name, const std::string &value) {
  std::string k = upper(name);
  if (!v.empty() && v.back().first == k) v.back().second += value;
  else v.emplace_back(k, value);
}

tap_request::~tap_request() {
  if (pp) MHD_destroy_post_processor(pp);
  tap_wait_gone(this);
}

int tap_route(const std::string &path) {
  return path == "/tap" || path.compare(0, 5, "/tap/") == 0;
}

size_t tap_body_limit(const srv_conf &c, const char *url, const char *method) {
  std::string p = url ? url : "";
  if (strcmp(method, "POST") != 0) return 0;
  if (p != "/tap/sync" && p.compare(0, 10, "/tap/async") != 0) return 0;
  // The uploads, the values, and the multipart frame around them.
  return c.max_upload + max_values + (64 << 10);
}

MHD_Result tap_answer(const srv_conf &c, MHD_Connection *con, const char *url, const char *method,
                      const char *upload, size_t *upload_size, req_state *st) {
  if (!st->tap) {
    st->tap = std::make_shared<tap_request>();
    st->tap->conf = &c;
  }
  tap_request &r = *st->tap;
  if (!r.started) {
    r.started = 1;
    MHD_get_connection_values_n(con, MHD_GET_ARGUMENT_KIND, collect, &r);
    if (!strcmp(method, "POST")) r.pp = MHD_create_post_processor(con, 64 * 1024, on_part, &r);
  }
  if (*upload_size) {
    // The body's bytes: through the post processor while it is taken,
    // then dropped (the refusal is sent once the body is in).
    r.body_bytes += *upload_size;
    // A chunked body has no length to refuse at its head.
    if (r.body_bytes > tap_body_limit(c, url, method))
      refuse(&r, 413, "the request's body is larger than the service takes");
    if (!r.pp) r.unreadable = 1;
    else if (r.refusal.empty() && MHD_post_process(r.pp, upload, *upload_size) != MHD_YES)
      refuse(&r, 400, "the request's form body cannot be read");
    *upload_size = 0;
    return MHD_YES;
  }
  if (r.pp) {
    MHD_destroy_post_processor(r.pp);
    r.pp = nullptr;
  }
  if (r.unreadable && r.refusal.empty())
    refuse(&r, 415,
           "a body must be a form: application/x-www-form-urlencoded or multipart/form-data");
  if (!r.refusal.empty())
    return send_text(con, r.refusal_status, xml_type, tap_error_doc(r.refusal), 0, 1);

  std::string path = url ? url : "";
  if (path == "/tap/sync") {
    if (!is_get(method) && strcmp(method, "POST") != 0)
      return send_not_allowed(con, "GET, HEAD, POST", "only GET and POST are answered here\n");
    return tap_sync(c, con, r, st);
  }
  if (path == "/tap/async" || path.compare(0, 11, "/tap/async/") == 0)
    return tap_async(c, con, path.substr(10), method, r);
  if (path == "/tap/tables") return vosi(con, method, tap_tables_doc(c));
  if (path == "/tap/capabilities") return vosi(con, method, tap_capabilities_doc(c));
  if (path == "/tap/availability") return vosi(con, method, tap_availability_doc(c));
  if (path == "/tap" || path == "/tap/") {
    if (!is_get(method))
      return send_not_allowed(con, "GET, HEAD", "only GET and HEAD are answered here\n");
    return send_text(con, 200, text_type,
                     "TAP service: " + base_url(c) +
                         "tap (sync, async, tables, capabilities, availability)\n");
  }
  return send_text(con, 404, text_type, "not found\n");
}

int tap_start(srv_conf *c, std::string *err) { return uws_start(c, err); }

void tap_stop() { uws_stop(); }
