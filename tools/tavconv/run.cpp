// Running the search itself: `tavconv --to FORMAT -- tav ARGS...`.  Sorted
// output is cut to -n rows (30 by default) without a notice, so a result of
// exactly -n rows may be complete or cut.  Asked for one row more than its
// -n, tav answers the question: a query that brings the extra row was cut,
// and the extra row is dropped again.
//
// The -n is found by walking the arguments as tav does (which words each
// option takes), and the new "-n N+1" goes where a turn of tav's argument
// loop begins, so that no other option takes it as its word or loses one.
#include "tavconv.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Unix tav prints at most this many stars per query, whatever -n says.
constexpr int tav_max_out = 1000;

// tav's integer reading: leading blanks, a sign, digits; 0 otherwise.
// Clamped where tav's own conversion would overflow.
long long int_value(const char *s) {
  while (std::isspace(static_cast<unsigned char>(*s))) s++;
  int neg = *s == '-';
  if (*s == '-' || *s == '+') s++;
  long long v = 0;
  while (*s >= '0' && *s <= '9' && v < INT_MAX) v = v * 10 + (*s++ - '0');
  return neg ? -v : v;
}

// What -m takes: a word that begins with a digit, or a signed number.
int magnitude_word(const char *s) {
  if (*s == '-' || *s == '+') s++;
  if (*s == '.') s++;
  return *s >= '0' && *s <= '9';
}

struct tav_plan {
  int positional;  // the first argument is a position: tav takes no option then
  int help;        // a help page is asked for: run it as it is
  int sorted;
  long long n;     // the last -n's value, 0 when none
  int insert_at;   // where a turn of tav's argument loop begins after the last -n
};

tav_plan plan_args(int argc, char *const *argv) {
  tav_plan p = {0, 0, 0, 0, 1};
  int sort_col = 0;
  for (int i = 1; i < argc; i++) {
    const char *w = argv[i];
    char opt = w[0] == '-' && w[1] && std::strchr("cefghHmnprsv?", w[1]) ? w[1] : 0;
    if (!opt) {
      if (i == 1) p.positional = 1;  // otherwise tav refuses the word
      break;
    }
    auto has_next = [&] { return i + 1 < argc; };
    switch (opt) {
      case 'c':
        while (has_next() && !(argv[i + 1][0] == '-' && std::isalpha(static_cast<unsigned char>(argv[i + 1][1]))))
          i++;
        break;
      case 'r':
        while (has_next() && argv[i + 1][0] != '-') i++;
        break;
      case 'f':
      case 'p':
        if (has_next()) i++;
        break;
      case 'n':
        if (has_next()) {
          p.n = int_value(argv[++i]);
          p.insert_at = i + 1;
        }
        break;
      case 'g':
        if (has_next() && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') i++;
        break;
      case 'm':
        for (int k = 0; k < 2 && has_next() && magnitude_word(argv[i + 1]); k++) i++;
        break;
      case 's':
        if (has_next() && int_value(argv[i + 1]) != 0)
          sort_col = static_cast<int>(int_value(argv[++i]));
        else
          sort_col = 11;
        break;
      case 'h':
        if (std::strcmp(w, "-help") == 0) p.help = 1;
        break;
      case 'H':
      case '?':
        p.help = 1;
        break;
      default:  // -e, -v: no word
        break;
    }
  }
  p.sorted = sort_col != 0;
  return p;
}

}  // namespace

int conv_run(int argc, char *const *argv, FILE *out) {
  tav_plan p = plan_args(argc, argv);
  std::vector<std::string> words(argv, argv + argc);
  if (p.positional || p.help) {
    // A positional query is unsorted and takes no -n: tav's own notice
    // tells every cut.
    conv_cut = {0, 0, p.positional ? 0 : -1};
  } else {
    long long n = p.n > 0 ? p.n : p.sorted ? 30 : 1500;
    if (n > tav_max_out) n = tav_max_out;
    conv_cut = {static_cast<int>(n), 1, p.sorted};
    words.insert(words.begin() + p.insert_at, {"-n", std::to_string(n + 1)});
  }
  std::vector<char *> args;
  for (std::string &w : words) args.push_back(&w[0]);
  args.push_back(nullptr);

  // data: tav's standard output; report: the errno of a failed exec.
  int data[2], report[2];
  if (pipe2(data, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    fprintf(stderr, "tavconv: pipe: %s\n", std::strerror(errno));
    return 1;
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "tavconv: fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (pid == 0) {
    if (dup2(data[1], 1) >= 0) execvp(args[0], args.data());
    int e = errno;
    ssize_t w = write(report[1], &e, sizeof e);
    (void)w;
    _exit(127);
  }
  close(data[1]);
  close(report[1]);
  int e = 0;
  ssize_t got;
  while ((got = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof e)) {
    close(data[0]);
    waitpid(pid, nullptr, 0);
    fprintf(stderr, "tavconv: cannot run %s: %s\n", argv[0], std::strerror(e));
    return 1;
  }

  FILE *in = fdopen(data[0], "r");
  if (!in) {
    close(data[0]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fprintf(stderr, "tavconv: %s\n", std::strerror(errno));
    return 1;
  }
  int status = convert(in, argv[0], out);
  std::fclose(in);
  // After a failure the rest of the search is not wanted; it may be waiting
  // for queries on the terminal.
  if (status != 0) kill(pid, SIGTERM);
  int ws;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (status != 0) return status;
  if (WIFEXITED(ws) && WEXITSTATUS(ws) != 0) {
    fprintf(stderr, "tavconv: %s ended with status %d\n", argv[0], WEXITSTATUS(ws));
    return 1;
  }
  if (WIFSIGNALED(ws)) {
    fprintf(stderr, "tavconv: %s was killed by signal %d\n", argv[0], WTERMSIG(ws));
    return 1;
  }
  return 0;
}
