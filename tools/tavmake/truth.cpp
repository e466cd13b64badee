// The truth file: every star of a built catalogue as the search decodes
// it, read back through region_path, get_header and decode_c. One line per
// star, regions in number order, stars in file order:
//   reg num ra dec pos_e mag mag_e band cls plate epoch mu
// doubles with %.17g, floats with %.9g (both read back exactly); plate is
// the decoded text with each blank written as '_', or "-" when empty.
//
// A regular file (or a link to one) is written beside itself under a
// temporary name and renamed into place once the catalogue is, so a failed
// run leaves it as it was. Anything else (a device, a pipe, a terminal, a
// link such as /proc/self/fd/1) is written straight into and never removed.
#include "tavmake.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char *what, const char *why) {
  fprintf(stderr, "tavmake: %s: %s\n", what, why);
  return -1;
}

int truth_prepare(outdir &o, const char *truth) {
  o.truth = truth;
  o.truth_direct = 0;
  struct stat st;
  if (lstat(truth, &st) != 0) {
    if (errno != ENOENT) return fail(truth, strerror(errno));
  } else {
    int link = S_ISLNK(st.st_mode);
    if (link && stat(truth, &st) != 0) {
      // A link to nothing: writing through it creates what it names.
      o.truth_direct = 1;
      return 0;
    }
    if (S_ISDIR(st.st_mode)) return fail(truth, "is a directory");
    if (!S_ISREG(st.st_mode)) {
      o.truth_direct = 1;
      return 0;
    }
    if (link) {
      char *real = realpath(truth, nullptr);
      if (!real) return fail(truth, strerror(errno));
      o.truth = real;
      free(real);
    }
  }
  size_t k = o.truth.find_last_of('/');
  std::string parent = k == std::string::npos ? "." : k == 0 ? "/" : o.truth.substr(0, k);
  if (access(parent.c_str(), W_OK | X_OK) != 0)
    return fail(parent.c_str(), (std::string("cannot write ") + truth + " there: " +
                                 strerror(errno)).c_str());
  return 0;
}

// The open truth file: the temporary one, or the named file itself.
static FILE *open_truth(outdir &o) {
  int fd;
  if (o.truth_direct) {
    // O_NONBLOCK: a pipe with no reader fails at once instead of waiting.
    fd = open(o.truth.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK |
                                   O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  } else {
    std::string t = o.truth + ".tmp-XXXXXX";
    std::vector<char> name(t.begin(), t.end());
    name.push_back('\0');
    fd = mkstemp(name.data());
    if (fd >= 0) {
      o.truth_tmp = name.data();
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
  }
  if (fd < 0) {
    fail(o.truth.c_str(), strerror(errno));
    return nullptr;
  }
  FILE *out = fdopen(fd, "w");
  if (!out) {
    fail(o.truth.c_str(), strerror(errno));
    close(fd);
  }
  return out;
}

int truth_commit(outdir &o) {
  if (o.truth_tmp.empty()) return 0;
  if (rename(o.truth_tmp.c_str(), o.truth.c_str()) != 0) {
    int rc = fail(o.truth.c_str(), strerror(errno));
    truth_abort(o);
    return rc;
  }
  o.truth_tmp.clear();
  return 0;
}

void truth_abort(outdir &o) {
  if (!o.truth_tmp.empty()) unlink(o.truth_tmp.c_str());
  o.truth_tmp.clear();
}

int write_truth(outdir &o) {
  FILE *out = open_truth(o);
  if (!out) return -1;
  const char *truth = o.truth.c_str();
  const std::string &dir = o.tmp;
  static char obuf[1 << 20];
  setvbuf(out, obuf, _IOFBF, sizeof obuf);
  std::vector<unsigned char> data;
  int rc = 0;
  for (int r = 1; r <= n_regions && rc == 0; r++) {
    char path[path_max];
    if (!region_path(path, dir.c_str(), r)) {
      rc = -1;
      break;
    }
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
      rc = fail(path, strerror(errno));
      break;
    }
    tavhdr h;
    tavhbuf hb;
    if (!get_header(fd, &h, &hb)) {
      close(fd);
      rc = fail(path, hb.fault ? hb.fault : "no header");
      break;
    }
    data.clear();
    unsigned char buf[1 << 16];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + got);
    close(fd);
    if (got < 0) {
      rc = fail(path, strerror(errno));
      break;
    }
    for (size_t at = 0; at + rec_size <= data.size(); at += rec_size) {
      tavrec s;
      memset(&s, 0, sizeof s);
      decode_c(&data[at], &h, &s);
      char plate[5];
      for (int i = 0; i < 5; i++) plate[i] = s.plate[i] == ' ' ? '_' : s.plate[i];
      fprintf(out, "%d %d %.17g %.17g %.9g %.9g %.9g %d %d %s %.9g %c\n", s.reg,
              s.num, s.ra, s.dec, (double)s.pos_e, (double)s.mag,
              (double)s.mag_e, s.band, s.cls, plate[0] ? plate : "-",
              (double)s.epoch, s.mu);
    }
  }
  if ((fflush(out) != 0 || ferror(out)) && rc == 0)
    rc = fail(truth, strerror(errno));
  if (fclose(out) != 0 && rc == 0) rc = fail(truth, strerror(errno));
  return rc;
}
