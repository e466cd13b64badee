// One search: tav run as a child process, never through a shell, with
// every argument a number that the request checks produced.  Its output is
// read whole (within a size bound and a time limit) and parsed line by line
// before anything is answered, so a failing search yields a reason and
// never a half-written table.
#include "serve.h"
#include "tavtools.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t max_out = 4 << 20;  // 1000 star lines take about 110 kB
constexpr size_t max_err = 4096;

std::string fmt(const char *f, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, f, v);
  return buf;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Reads both pipes until tav closes them, the deadline passes or a bound is
// exceeded; returns 1 when both reached their end in time.
int drain(int out_fd, int err_fd, double deadline, std::string *out, std::string *err,
          std::string *why) {
  pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_n = 2;
  char buf[65536];
  while (open_n) {
    double left = deadline - now();
    if (left <= 0) {
      *why = "timeout";
      return 0;
    }
    int r = poll(p, 2, static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *why = std::string("poll: ") + strerror(errno);
      return 0;
    }
    for (int i = 0; i < 2; i++) {
      if (p[i].fd < 0 || !p[i].revents) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        p[i].fd = -1;
        open_n--;
        continue;
      }
      std::string *to = i ? err : out;
      if (to->size() + n > (i ? max_err : max_out)) {
        *why = "the search printed more than expected";
        return 0;
      }
      to->append(buf, n);
    }
  }
  return 1;
}

// The stars of tav's output: the header, the "#" position line, the star
// lines and the empty line that ends the query; anything else is a fault.
int parse_output(const std::string &text, conv_query *q, std::string *err) {
  q->number = 1;
  q->has_header = 0;
  q->truncated = 0;
  q->limit = 0;
  conv_layout last = {0, -1, 0};
  size_t at = 0;
  int lineno = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    lineno++;
    if (line.empty()) continue;
    if (is_header_line(line.c_str())) {
      if (!parse_header(line, &q->hdr)) break;
      q->has_header = 1;
    } else if (line[0] == '#' && q->has_header && q->rows.empty() && q->c_ra.empty()) {
      int sexa;
      if (!parse_centre(line, &q->c_ra, &q->c_dec, &sexa, err)) return 0;
    } else if (line[0] >= '0' && line[0] <= '9' && q->has_header) {
      conv_row row;
      row.line = lineno;
      if (!parse_star(line, &q->hdr, &last, &row, err)) return 0;
      q->rows.push_back(row);
    } else {
      *err = "unexpected line " + std::to_string(lineno);
      return 0;
    }
  }
  if (!q->has_header) {
    *err = "no column header";
    return 0;
  }
  return 1;
}

// Writes each line of tav's standard error to the server's, and counts the
// region files it could not read (tav goes on past them).
int log_messages(const std::string &text) {
  int damaged = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty() || line.compare(0, 4, "----") == 0) continue;
    fprintf(stderr, "tavserve: %s\n", line.c_str());
    if (line.find(".TAV: ") != std::string::npos) damaged++;
  }
  return damaged;
}

}  // namespace

std::vector<std::string> tav_argv(const srv_conf &c, const srv_search &s) {
  // -h: header and position line, so the layout is known; -e+: plate and
  // epoch both; one star more than asked tells an overflow.
  std::vector<std::string> v = {c.tav, "-h", "-e+", "-s",
                                std::to_string(s.sort_col * s.sort_dir), "-n",
                                std::to_string(s.limit + 1)};
  if (s.has_mag) {
    v.push_back("-m");
    v.push_back(fmt("%.4f", s.mag_lo));
    v.push_back(fmt("%.4f", s.mag_hi));
  }
  if (s.by_id) {
    char id[32];
    snprintf(id, sizeof id, "%d-%d", s.reg, s.num);
    v.push_back("-g");
    v.push_back(id);
  } else {
    // Fixed-point only: tav's readers cut a word at its first letter, so
    // an exponent must never appear.  -c comes last because it gathers
    // every word up to the next option.
    v.push_back("-r");
    v.push_back(fmt("%.9f", s.r_amin));
    v.push_back("-c");
    v.push_back(fmt("%.9f", s.ra));
    v.push_back(fmt("%+.9f", s.dec));
  }
  return v;
}

int run_search(const srv_conf &c, const srv_search &s, srv_result *r, std::string *err) {
  r->q = conv_query();
  r->overflow = 0;
  if (s.limit == 0 && !s.by_id) {
    // MAXREC=0 asks for the table's columns alone.
    r->q.has_header = 1;
    return 1;
  }
  std::vector<std::string> args = tav_argv(c, s);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::string e1 = "TAVDAT=" + c.cat, e2 = "TAVBIN=" + c.tables, e3 = "LC_ALL=C";
  char *envp[] = {&e1[0], &e2[0], &e3[0], nullptr};

  int po[2], pe[2];
  if (pipe2(po, O_CLOEXEC) < 0) {
    *err = std::string("pipe: ") + strerror(errno);
    return 0;
  }
  if (pipe2(pe, O_CLOEXEC) < 0) {
    *err = std::string("pipe: ") + strerror(errno);
    close(po[0]);
    close(po[1]);
    return 0;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, po[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pe[1], 2);
  // The server blocks its stop signals and ignores SIGPIPE; tav gets the
  // defaults back.
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t none, def;
  sigemptyset(&none);
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &def);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = posix_spawn(&pid, c.tav.c_str(), &fa, &at, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  close(po[1]);
  close(pe[1]);
  if (rc != 0) {
    close(po[0]);
    close(pe[0]);
    *err = std::string("the search program could not be started: ") + strerror(rc);
    return 0;
  }

  std::string out, errtext, why;
  int done = drain(po[0], pe[0], now() + c.timeout, &out, &errtext, &why);
  close(po[0]);
  close(pe[0]);
  if (!done) kill(pid, SIGKILL);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!done) {
    *err = why == "timeout"
               ? "the search took longer than " + std::to_string(c.timeout) + " s"
               : why;
    return 0;
  }
  if (WIFSIGNALED(st)) {
    *err = "the search ended abnormally (signal " + std::to_string(WTERMSIG(st)) + ")";
    return 0;
  }
  // tav's messages name catalogue files: they go to the server's log, and
  // the client gets a reason without them.
  int damaged = log_messages(errtext);
  if (WEXITSTATUS(st) != 0) {
    *err = "the search failed; the reason is in the server's log";
    return 0;
  }
  std::string perr;
  if (!parse_output(out, &r->q, &perr)) {
    *err = "the search output could not be read: " + perr;
    return 0;
  }
  if (static_cast<int>(r->q.rows.size()) > s.limit) {
    r->q.rows.resize(s.limit);
    r->overflow = 1;
  }
  r->damaged = damaged;
  r->q.truncated = r->overflow;
  r->q.limit = s.limit;
  return 1;
}
