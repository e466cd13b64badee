// tavserve: the command line, the start of the HTTP server and its stop.
// The stop signals (SIGINT, SIGTERM and SIGHUP alike) are blocked in every
// thread and taken by main alone with sigwait; on one, the server stops
// accepting, lets the requests in flight finish, and ends with status 0.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "http.h"
#include "tap/tap.h"
#include "tavtools.h"

namespace {

// Set at the stop: a connection that comes while the requests begun get
// their answers is closed at once.  (Quiescing the listening socket
// instead races the pool's threads over their epoll sets, which
// libmicrohttpd answers with an abort.)
std::atomic<int> stopping{0};

// Passed to MHD_start_daemon as the accept policy: MHD_NO closes the new connection and MHD_YES
// admits it. Connections already open are not touched, so their requests can still finish.
MHD_Result on_accept(void *, const sockaddr *, socklen_t) {
  // Relaxed order is enough, since the flag announces no other data: a thread that sees it late
  // merely admits one more connection.
  return stopping.load(std::memory_order_relaxed) ? MHD_NO : MHD_YES;
}

// The ranges and defaults here are written by hand. The ranges are enforced by the checks in main,
// so a changed limit has to be changed in both places, as 1 to 256 for --workers.
const char usage_text[] =
    "usage: tavserve --catalogue DIR [options]\n"
    "Serves the TAV catalogue in DIR over HTTP: a cone-search service at /scs,\n"
    "identifier look-ups at /star/REGION-NUMBER and a search page at /.\n"
    "\n"
    "  --catalogue DIR     the catalogue directory (region files; regions.bin and\n"
    "                      regions.ind in DIR or in DIR/bin)\n"
    "  --bind ADDR         the address to listen on (default 127.0.0.1)\n"
    "  --port N            the port (default 8080; 0 picks a free one)\n"
    "  --max-records N     most stars in one answer, 1 to 1000000 (default 10000)\n"
    "  --max-radius DEG    largest search radius in degrees (default 10)\n"
    "  --workers N         threads, and so searches at once, 1 to 256 (default 4)\n"
    "  --timeout SEC       longest time a search may run (default 10)\n"
    "  --cache SIZE        memory for decoded region files, as 512M or 2G (default:\n"
    "                      four times the region files' size, at most 1G)\n"
    "  --idle-timeout SEC  a silent connection is closed after SEC (default 10)\n"
    "  --head-timeout SEC  a request head must arrive whole within SEC (default 5)\n"
    "  --max-connections N connections at once, 16 to 65536 (default 1024)\n"
    "  --per-address N     connections at once from one address (default 32)\n"
    "  --body-timeout SEC  a request body must arrive whole within SEC (default 5)\n"
    "  --max-body SIZE     the largest request body a route that takes one accepts\n"
    "                      (default 1M; the TAP routes take --max-upload instead)\n"
    "  --heavy-workers N   threads for large searches, 1 to 256 (default: half of\n"
    "                      --workers, at least 1)\n"
    "  --queue N           large searches waiting for a thread, 0 to 65536 (default 32)\n"
    "  --queue-wait SEC    the longest a large search waits before 503 (default 5)\n"
    "  --public-url URL    the address clients use, for /capabilities\n"
    "                      (default: http://BIND:PORT/)\n"
    "TAP (ADQL queries at /tap/sync and /tap/async):\n"
    "  --work-dir DIR      where async jobs keep their results (made if missing;\n"
    "                      default: a directory of the server's own under /tmp)\n"
    "  --work-max SIZE     the most bytes of results kept at once (default 1G)\n"
    "  --max-upload SIZE   the most bytes of tables one request uploads (default 64M)\n"
    "  --max-upload-rows N the most rows of the uploaded tables (default 1000000)\n"
    "  --job-lifetime SEC  how long an async job is kept (default 86400)\n"
    "  --max-jobs N        async jobs kept at once, 1 to 100000 (default 100)\n"
    "  --job-workers N     async jobs running at once, 1 to 64 (default 2)\n"
    "  --job-timeout SEC   the longest an async job may run (default 600)\n"
    "  --help              this text\n"
    "  --version           the version\n";

// The options that take a value; --help and --version take none and are handled before this list
// is consulted. A new option needs an entry here as well as a branch in main: without the entry it
// is refused as unknown before its branch is reached.
const char *const options[] = {"--catalogue",  "--bind",         "--port",
                               "--max-records", "--max-radius",  "--workers",
                               "--timeout",    "--idle-timeout", "--head-timeout",
                               "--max-connections", "--per-address", "--public-url",
                               "--cache", "--body-timeout", "--max-body", "--heavy-workers",
                               "--queue", "--queue-wait", "--work-dir", "--work-max",
                               "--max-upload", "--max-upload-rows", "--job-lifetime",
                               "--max-jobs", "--job-workers", "--job-timeout"};

// Compares whole names, so an abbreviation such as --max is unknown.
int known_option(const std::string &a) {
  for (const char *o : options)
    if (a == o) return 1;
  return 0;
}

// Written as it is into documents, so only the characters of a plain URL.
int public_url_ok(const std::string &u) {
  // The empty test has to come before back(), which is undefined on an empty string. The closing
  // slash is required so that a path can be appended directly.
  if (u.size() > 200 || u.empty() || u.back() != '/') return 0;
  if (u.compare(0, 7, "http://") != 0 && u.compare(0, 8, "https://") != 0) return 0;
  // Quotes, angle brackets, ampersands and question marks are all refused, which is why the
  // address needs no escaping later. The cast keeps bytes above 127 from reaching isalnum as
  // negative values, where its behaviour is undefined.
  for (char ch : u)
    if (!isalnum(static_cast<unsigned char>(ch)) && !strchr(":/.-_~[]%", ch)) return 0;
  return 1;
}

// A directory the server can list, with something in it.
std::string dir_problem(const std::string &p) {
  // The answer is the reason as text, or an empty string when the directory will do. Opening can
  // fail although is_dir succeeded: stat needs no read permission on the directory itself, listing
  // it does.
  DIR *d = opendir(p.c_str());
  if (!d) return strerror(errno);
  int n = 0;
  // Every directory lists itself and its parent, so these two entries do not count as content.
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
  closedir(d);
  return n ? std::string() : "the directory is empty";
}

// The result is meant to be returned from main as the exit status.
int usage_error(const std::string &msg) {
  return tool_usage("tavserve", msg, "Try 'tavserve --help'.\n");
}

// Reads a whole decimal number from lo to hi, both included. Returns 1 with the number in *v, or 0
// with *v left as it was, so callers must not use it after a failure.
int get_count(const char *s, long lo, long hi, long *v) {
  if (!*s) return 0;
  char *end;
  // strtol reports overflow only through errno and leaves it alone on success, so a value from an
  // earlier call has to be cleared first.
  errno = 0;
  long n = strtol(s, &end, 10);
  // *end catches trailing characters, as in "10x". Signs and a leading space are refused by hand
  // because strtol accepts them: "+5" would otherwise pass as 5.
  if (*end || errno || n < lo || n > hi || *s == '+' || *s == '-' || *s == ' ') return 0;
  *v = n;
  return 1;
}

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// examined gives 0.
int is_dir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int is_file(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The bytes of the region files in the band directories (N0000 ... S8230).
unsigned long long region_bytes(const std::string &cat) {
  // The sum only sizes the default cache, so whatever cannot be opened or examined is left out
  // rather than reported. A catalogue without band directories gives 0.
  unsigned long long sum = 0;
  DIR *d = opendir(cat.c_str());
  if (!d) return 0;
  while (dirent *e = readdir(d)) {
    const char *n = e->d_name;
    // Only the first letter and the length of five are tested, which passes N0000 and S8230 and
    // skips regions.bin and bin.
    if ((n[0] != 'N' && n[0] != 'S') || strlen(n) != 5) continue;
    std::string band = cat + "/" + n;
    DIR *b = opendir(band.c_str());
    if (!b) continue;
    while (dirent *f = readdir(b)) {
      struct stat st;
      std::string p = band + "/" + f->d_name;
      // Counts regular files directly inside the band directory. The entries for the directory and
      // its parent fail S_ISREG, and subdirectories are not descended into.
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += st.st_size;
    }
    closedir(b);
  }
  closedir(d);
  return sum;
}

}  // namespace

// Works in stages, each relying on the one before: options, address, catalogue, signal mask,
// descriptor limit, TAP, HTTP daemon, then the wait for a signal and the stop. A failure after the
// options ends with status 1, once what was already started has been undone.
int main(int argc, char **argv) {
  // Descriptors 0 to 2 must be open before anything else is opened.
  std_fds();
  // Shared by pointer with the daemon's callbacks and so with its threads. It lives until main
  // returns, after those threads have been stopped, and its settings are to be complete before the
  // daemon starts.
  srv_conf c;
  // cache_set records that --cache was given, so that an explicit 0 is not replaced by the
  // computed default.
  int have_cat = 0, cache_set = 0;
  // Arguments are taken in order and the first problem ends the run; a repeated option overrides
  // its earlier value.
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i], val;
    if (a == "--help") {
      fputs(usage_text, stdout);
      // The flush makes a failed write visible, such as a full disk, and turns it into status 1.
      return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    }
    if (a == "--version") {
      puts("tavserve " TAVSERVE_VERSION);
      return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    }
    if (a.compare(0, 2, "--") != 0) return usage_error("unexpected argument '" + a + "'");
    // Both "--port=8081" and "--port 8081" are accepted. In the first, eq is 6, so the name is
    // "--port" and the value "8081". Without an equals sign eq is npos, and substr(0, npos) is the
    // whole argument. The name is checked before the value is fetched, so a misspelt last option
    // is called unknown rather than short of a value.
    size_t eq = a.find('=');
    if (!known_option(a.substr(0, eq))) return usage_error("unknown option " + a.substr(0, eq));
    if (eq != std::string::npos) {
      val = a.substr(eq + 1);
      a.erase(eq);
    } else {
      if (i + 1 >= argc) return usage_error(a + " needs a value");
      // Steps over the value, so the loop does not read it as an option; a value may therefore
      // begin with dashes.
      val = argv[++i];
    }
    long n;
    double d;
    if (a == "--catalogue") {
      c.cat = val;
      have_cat = 1;
    } else if (a == "--bind") {
      c.bind = val;
    } else if (a == "--cache") {
      uint64_t b;
      // The comparison with SIZE_MAX matters where size_t is narrower than 64 bits: the cast below
      // would cut the value.
      if (tav_parse_size(val.c_str(), &b) != TAV_OK || b > SIZE_MAX)
        return usage_error("--cache must be a size, as 0, 512M or 2G");
      c.cache_bytes = static_cast<size_t>(b);
      cache_set = 1;
    } else if (a == "--port") {
      if (!get_count(val.c_str(), 0, 65535, &n)) return usage_error("--port must be 0 to 65535");
      c.port = static_cast<int>(n);
    } else if (a == "--max-records") {
      if (!get_count(val.c_str(), 1, 1000000, &n))
        return usage_error("--max-records must be 1 to 1000000");
      c.max_records = static_cast<int>(n);
    } else if (a == "--workers") {
      if (!get_count(val.c_str(), 1, 256, &n)) return usage_error("--workers must be 1 to 256");
      c.workers = static_cast<int>(n);
    } else if (a == "--timeout") {
      if (!get_count(val.c_str(), 1, 3600, &n)) return usage_error("--timeout must be 1 to 3600");
      c.timeout = static_cast<int>(n);
    } else if (a == "--idle-timeout") {
      if (!get_count(val.c_str(), 1, 3600, &n))
        return usage_error("--idle-timeout must be 1 to 3600");
      c.idle = static_cast<int>(n);
    } else if (a == "--head-timeout") {
      if (!get_count(val.c_str(), 1, 3600, &n))
        return usage_error("--head-timeout must be 1 to 3600");
      c.head_timeout = static_cast<int>(n);
    } else if (a == "--max-connections") {
      if (!get_count(val.c_str(), 16, 65536, &n))
        return usage_error("--max-connections must be 16 to 65536");
      c.max_conn = static_cast<int>(n);
    } else if (a == "--per-address") {
      if (!get_count(val.c_str(), 1, 65536, &n))
        return usage_error("--per-address must be 1 to 65536");
      c.per_address = static_cast<int>(n);
    } else if (a == "--max-body") {
      uint64_t b;
      if (tav_parse_size(val.c_str(), &b) != TAV_OK || b > (1ull << 40))
        return usage_error("--max-body must be a size, as 64K or 16M");
      c.max_body = static_cast<size_t>(b);
    } else if (a == "--body-timeout") {
      if (!get_count(val.c_str(), 1, 3600, &n))
        return usage_error("--body-timeout must be 1 to 3600");
      c.body_timeout = static_cast<int>(n);
    } else if (a == "--heavy-workers") {
      if (!get_count(val.c_str(), 1, 256, &n))
        return usage_error("--heavy-workers must be 1 to 256");
      c.heavy_workers = static_cast<int>(n);
    } else if (a == "--queue") {
      if (!get_count(val.c_str(), 0, 65536, &n)) return usage_error("--queue must be 0 to 65536");
      c.queue_max = static_cast<int>(n);
    } else if (a == "--queue-wait") {
      if (!get_count(val.c_str(), 1, 3600, &n))
        return usage_error("--queue-wait must be 1 to 3600");
      c.queue_wait = static_cast<int>(n);
    } else if (a == "--work-dir") {
      if (val.empty()) return usage_error("--work-dir needs a directory");
      c.work_dir = val;
    } else if (a == "--work-max" || a == "--max-upload") {
      uint64_t b;
      // The bound of 2^50 serves both options and zero is refused for both. --max-upload then gets
      // the tighter bound of 2^34 bytes, which is 16G.
      if (tav_parse_size(val.c_str(), &b) != TAV_OK || b == 0 || b > (1ull << 50))
        return usage_error(a + " must be a size, as 64M or 2G");
      if (a == "--work-max") c.work_max = b;
      else if (b > (1ull << 34)) return usage_error("--max-upload must be at most 16G");
      else c.max_upload = static_cast<size_t>(b);
    } else if (a == "--max-upload-rows") {
      if (!get_count(val.c_str(), 1, 1000000000, &n))
        return usage_error("--max-upload-rows must be 1 to 1000000000");
      c.max_upload_rows = n;
    } else if (a == "--job-lifetime") {
      // 31 days of 86400 seconds make the 2678400 named in the message.
      if (!get_count(val.c_str(), 1, 31 * 86400, &n))
        return usage_error("--job-lifetime must be 1 to 2678400 seconds");
      c.job_lifetime = static_cast<int>(n);
    } else if (a == "--max-jobs") {
      if (!get_count(val.c_str(), 1, 100000, &n)) return usage_error("--max-jobs must be 1 to 100000");
      c.max_jobs = static_cast<int>(n);
    } else if (a == "--job-workers") {
      if (!get_count(val.c_str(), 1, 64, &n)) return usage_error("--job-workers must be 1 to 64");
      c.job_workers = static_cast<int>(n);
    } else if (a == "--job-timeout") {
      if (!get_count(val.c_str(), 1, 86400, &n))
        return usage_error("--job-timeout must be 1 to 86400");
      c.job_timeout = static_cast<int>(n);
    } else if (a == "--public-url") {
      if (!public_url_ok(val))
        return usage_error("--public-url must be an http:// or https:// address ending in /");
      c.public_url = val;
    } else if (a == "--max-radius") {
      // Written as !(d > 0) so that a NaN is refused too: d <= 0 would be false for it, and so
      // would d > 180.
      if (!get_num(val, &d) || !(d > 0) || d > 180)
        return usage_error("--max-radius must be above 0 and at most 180");
      c.max_radius = d;
    } else {
      // Catches a name that was added to the options list without a branch here.
      return usage_error("unknown option " + a);
    }
  }
  if (!have_cat || c.cat.empty()) return usage_error("--catalogue DIR is required");

  // Zeroed so that the fields not set below, such as the IPv6 scope and flow label, are 0.
  sockaddr_in v4 = {};
  sockaddr_in6 v6 = {};
  int ipv6 = 0;
  // inet_pton reads numeric addresses only and returns 1 on success. No name is looked up, so
  // "localhost" falls through both tests to the usage error.
  if (inet_pton(AF_INET, c.bind.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(c.port));
  } else if (inet_pton(AF_INET6, c.bind.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(c.port));
    ipv6 = 1;
  } else {
    return usage_error("--bind must be a numeric IPv4 or IPv6 address");
  }

  while (c.cat.size() > 1 && c.cat.back() == '/') c.cat.pop_back();
  if (!is_dir(c.cat)) {
    fprintf(stderr, "tavserve: %s: not a directory\n", c.cat.c_str());
    return 1;
  }
  std::string why = dir_problem(c.cat);
  if (!why.empty()) {
    fprintf(stderr, "tavserve: %s: %s\n", c.cat.c_str(), why.c_str());
    return 1;
  }
  // tavmake writes the region tables into the catalogue directory itself;
  // tav's own default is its bin directory.
  c.tables = is_file(c.cat + "/regions.bin") ? c.cat : c.cat + "/bin";
  // Decoded regions take more room than their files; the bound keeps a
  // whole-sky catalogue from taking the machine's memory by default.
  c.region_bytes = region_bytes(c.cat);
  // The limit is 1 GiB: 100 MiB of region files give 400 MiB of cache, while 300 MiB would give
  // 1200 and are held to 1024.
  if (!cache_set) c.cache_bytes = static_cast<size_t>(
      std::min<unsigned long long>(4 * c.region_bytes, 1ull << 30));
  // Zero stands for "not given", as the option itself accepts nothing below 1. Four workers give 2
  // heavy ones, five also give 2, and one gives 1.
  if (!c.heavy_workers) c.heavy_workers = c.workers > 1 ? c.workers / 2 : 1;
  tav_options opt;
  tav_options_init(&opt);
  // Points into c rather than at a temporary, so the string outlives the catalogue opened with it.
  opt.tables_dir = c.tables.c_str();
  opt.cache_bytes = c.cache_bytes;
  tav_catalogue *cat = nullptr;
  if (tav_open(c.cat.c_str(), &opt, &cat) != TAV_OK) {
    // A failed open may still hand back a catalogue that carries the message, so it is asked for
    // the text first and closed afterwards.
    fprintf(stderr, "tavserve: %s\n",
            cat ? tav_catalogue_errmsg(cat) : "no memory to open the catalogue");
    tav_close(cat);
    return 1;
  }
  c.catalogue = cat;

  // Blocked before any thread starts, so that every thread inherits it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Writing to a connection the client has closed would otherwise kill the process; with the
  // signal ignored the write fails with EPIPE. The same holds for the line printed to standard
  // output below.
  signal(SIGPIPE, SIG_IGN);

  // Each connection is a descriptor: room for the limit and the files.
  rlimit rl;
  // A process may raise its soft limit as far as the hard one without privilege. The result of
  // setrlimit is not tested, because the limit is read again below and that value decides.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  // 64 descriptors are kept beyond the connections for everything else: the default of 1024
  // connections needs a limit of 1088. Stopping here is clearer than having accepts fail later
  // under load.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
      rl.rlim_cur < static_cast<rlim_t>(c.max_conn) + 64) {
    fprintf(stderr, "tavserve: --max-connections %d needs %d descriptors; the limit is %ld\n",
            c.max_conn, c.max_conn + 64, static_cast<long>(rl.rlim_cur));
    tav_close(cat);
    return 1;
  }

  const sockaddr *sa = ipv6 ? reinterpret_cast<const sockaddr *>(&v6)
                            : reinterpret_cast<const sockaddr *>(&v4);
  // epoll where there is one: select cannot watch more than 1024 sockets.
  // The error log only for on_mhd_log, which prints nothing.  Each
  // connection's memory holds a request head (the target is at most 8192
  // bytes) and the answer's head; libmicrohttpd clears it for every
  // request, so it is kept small.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME |
                   MHD_USE_ERROR_LOG | (ipv6 ? MHD_USE_IPv6 : 0);
  // The work directory of TAP's jobs, before the first request.
  std::string tap_err;
  // Comes before MHD_start_daemon because the daemon's threads may call on_request as soon as they
  // exist.
  if (!tap_start(&c, &tap_err)) {
    fprintf(stderr, "tavserve: %s\n", tap_err.c_str());
    tav_close(cat);
    return 1;
  }
  // The address in sa carries its own port and takes precedence over the port argument. The option
  // list is variadic: each value must have the exact type libmicrohttpd reads, hence the casts,
  // and MHD_OPTION_END must close it.
  MHD_Daemon *d = MHD_start_daemon(
      flags, static_cast<uint16_t>(c.port), on_accept, nullptr, on_request, &c,
      MHD_OPTION_SOCK_ADDR, sa, MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(c.workers),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(c.idle),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(16 * 1024),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(c.max_conn),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(c.per_address),
      MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr, MHD_OPTION_NOTIFY_CONNECTION,
      on_connection, &c, MHD_OPTION_URI_LOG_CALLBACK, on_uri, nullptr, MHD_OPTION_EXTERNAL_LOGGER,
      on_mhd_log, nullptr, MHD_OPTION_END);
  // Only TAP and the catalogue exist at this point, so only they are undone; the pool and the
  // guard start further down.
  if (!d) {
    fprintf(stderr, "tavserve: cannot listen on %s port %d: %s\n", c.bind.c_str(), c.port,
            strerror(errno));
    tap_stop();
    tav_close(cat);
    return 1;
  }
  pool_start(c);
  guard_start(c);
  // With --port 0 the system picks the port, and the daemon is asked which one it got; c.port is
  // the fallback if it cannot say.
  const MHD_DaemonInfo *info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
  // The workers read the port for their documents' links: it is set once,
  // apart from the configuration they share.
  int port = info && info->port ? info->port : c.port;
  set_listen_port(port);
  std::string host = ipv6 ? "[" + c.bind + "]" : c.bind;
  printf("serving %s at http://%s:%d/\n", c.cat.c_str(), host.c_str(), port);
  // Standard output is fully buffered when it is a pipe or a file, so without the flush a program
  // waiting for this line would not see it. If it cannot be written, the server stops in the same
  // order as at a signal, but without waiting for requests.
  if (fflush(stdout) != 0) {
    fprintf(stderr, "tavserve: standard output: %s\n", strerror(errno));
    tap_stop();
    pool_stop();
    MHD_stop_daemon(d);
    guard_stop();
    tav_close(cat);
    return 1;
  }

  int sig = 0;
  // sigwait returns a nonzero error number on failure, and the wait is then repeated. Which of the
  // three signals came makes no difference.
  while (sigwait(&stop, &sig) != 0) {
  }
  // No new connections; the requests begun get their answers.  The wait
  // is bounded by the longest a search and its reply may take; then the
  // large searches still running are stopped (their connections resumed,
  // as the daemon's stop requires).
  stopping.store(1, std::memory_order_relaxed);
  timespec t0;
  // The monotonic clock does not jump when the system time is set, which could otherwise cut the
  // wait short or stretch it.
  clock_gettime(CLOCK_MONOTONIC, &t0);
  // Looks every 20 ms. Only whole seconds are compared, so with a timeout of 10 the wait is given
  // up when the difference reaches 13, some 12 to 13 seconds after the signal.
  for (;;) {
    if (requests_in_flight() == 0) break;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (t.tv_sec - t0.tv_sec > c.timeout + 2) break;
    usleep(20000);
  }
  // The order matters: TAP and the pool stop first so that no connection is still suspended when
  // the daemon stops, and the guard ends after the daemon. The catalogue is closed last because
  // searches read from it.
  tap_stop();
  pool_stop();
  MHD_stop_daemon(d);
  guard_stop();
  // The argument 1 writes the held counts even if their second has not passed; there is no later
  // tick to do it.
  log_flush(1);
  tav_close(cat);
  return 0;
}
