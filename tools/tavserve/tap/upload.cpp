// Uploaded tables: the file parts of a multipart body, spooled as they
// arrive (in memory up to a few megabytes, then in an unlinked file of the
// work directory), and the tables UPLOAD names read from them with the
// table layer's VOTable reader (TABLEDATA, BINARY, BINARY2).  Only inline
// uploads: a URL is refused, for the server fetches nothing.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tap.h"

namespace {

// Bytes of a part held in memory before it moves to the work directory.
constexpr unsigned long long in_memory = 4ull << 20;

int write_all(int fd, const char *p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 1;
}

int name_ok(const std::string &n) {
  if (n.empty() || n.size() > 64 || !isalpha(static_cast<unsigned char>(n[0]))) return 0;
  for (char ch : n)
    if (!isalnum(static_cast<unsigned char>(ch)) && ch != '_') return 0;
  return 1;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A form value that carries the table's text (a client that sends the
// part without a file name): held in a spool like a file.
int spool_value(const srv_conf &c, const std::string &text, tap_spool *s, std::string *err) {
  return spool_write(c, s, text.data(), text.size(), err);
}

int read_table(const srv_conf &c, const std::string &name, int fd, tap_table *t,
               std::string *err) {
  tab_options o;
  o.max_rows = c.max_upload_rows;
  o.max_rows_what = "the service's upload limit";
  std::string e;
  std::unique_ptr<tab_reader> r = open_votable(tab_fd_path(fd).c_str(), &e, o);
  if (!r) {
    *err = "upload '" + name + "' is not a VOTable the service reads: " + e;
    return 0;
  }
  t->name = name;
  t->cols = r->cols;
  t->rows.clear(t->cols.size());
  tab_rows block;
  for (;;) {
    long line = 0;
    int k = r->next(65536, &block, &e, &line);
    if (k < 0) {
      *err = "upload '" + name + "': " + (line ? "line " + std::to_string(line) + ": " : "") + e;
      return 0;
    }
    if (k == 0) break;
    for (size_t i = 0; i < block.size(); i++) {
      for (size_t j = 0; j < block.ncols; j++) t->rows.put(block.cell(i, j));
      t->rows.end_row(block.line[i]);
    }
  }
  return 1;
}

}  // namespace

tap_spool::~tap_spool() {
  if (fd >= 0) close(fd);
}

int spool_write(const srv_conf &c, tap_spool *s, const char *data, size_t n, std::string *err) {
  if (s->fd < 0) {
    s->fd = memfd_create("tap-upload", MFD_CLOEXEC);
    if (s->fd < 0) {
      *err = "the service cannot hold the upload";
      return 0;
    }
  }
  if (!s->on_disk && s->bytes + n > in_memory) {
    // Into the work directory, unlinked at once: nothing stays behind.
    std::string tmpl = c.work_dir + "/upload-XXXXXX";
    int fd = mkostemp(&tmpl[0], O_CLOEXEC);
    if (fd < 0) {
      log_limited(110, "cannot spool an upload in the work directory: %s", strerror(errno));
      *err = "the service cannot hold the upload (the reason is in the server's log)";
      return 0;
    }
    unlink(tmpl.c_str());
    char buf[65536];
    int ok = lseek(s->fd, 0, SEEK_SET) == 0;
    for (ssize_t k; ok && (k = read(s->fd, buf, sizeof buf)) > 0;) ok = write_all(fd, buf, k);
    close(s->fd);
    s->fd = fd;
    s->on_disk = 1;
    if (!ok) {
      *err = "the service cannot hold the upload";
      return 0;
    }
  }
  if (!write_all(s->fd, data, n)) {
    log_limited(110, "cannot spool an upload: %s", strerror(errno));
    *err = "the service cannot hold the upload (the reason is in the server's log)";
    return 0;
  }
  s->bytes += n;
  return 1;
}

int read_uploads(const srv_conf &c, const tap_request &r, std::vector<tap_table> *out,
                 std::string *err) {
  out->clear();
  const std::string *up = r.params.get("UPLOAD");
  if (!up) return 1;
  // One UPLOAD may list several tables, and several UPLOADs may be sent.
  std::string all;
  for (auto &p : r.params.v)
    if (p.first == "UPLOAD") all += (all.empty() ? "" : ";") + p.second;
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    std::string item = trim(all.substr(at, end - at));
    at = end + 1;
    if (item.empty()) continue;
    size_t comma = item.find(',');
    if (comma == std::string::npos) {
      *err = "UPLOAD must be NAME,param:PART (e.g. UPLOAD=t,param:t), not '" +
             item.substr(0, 100) + "'";
      return 0;
    }
    std::string name = trim(item.substr(0, comma)), uri = trim(item.substr(comma + 1));
    if (!name_ok(name)) {
      *err = "the upload name '" + name.substr(0, 64) +
             "' is not a table name (a letter, then letters, digits or _)";
      return 0;
    }
    for (const tap_table &t : *out)
      if (!strcasecmp(t.name.c_str(), name.c_str())) {
        *err = "the upload name '" + name + "' is given twice";
        return 0;
      }
    if (uri.compare(0, 6, "param:") != 0) {
      *err = "upload '" + name + "': only inline uploads are taken (param:PART in a " +
             "multipart request); the service fetches nothing from the network";
      return 0;
    }
    std::string part = uri.substr(6);
    const tap_spool *file = nullptr;
    for (auto &f : r.files)
      if (f->name == part) file = f.get();
    tap_spool value_spool;
    if (!file) {
      std::string key = part;
      for (char &ch : key) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      const std::string *v = r.params.get(key.c_str());
      if (!v) {
        *err = "upload '" + name + "': the request has no part '" + part.substr(0, 64) + "'";
        return 0;
      }
      if (!spool_value(c, *v, &value_spool, err)) return 0;
      file = &value_spool;
    }
    tap_table t;
    if (!read_table(c, name, file->fd, &t, err)) return 0;
    out->push_back(std::move(t));
  }
  return 1;
}
