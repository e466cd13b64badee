// The floor of the benchmark: a program that does nothing but start and
// read the bytes a search must read, in the block sizes the search uses.
//
//   bench_floor FILE...      reads each file whole, 12000 bytes at a time
//   bench_floor -l LIST      LIST holds one read per line, "PATH" (a whole
//                            file, in 12000-byte reads as tav reads it) or
//                            "PATH LEN" (the first LEN bytes, 2400 at a
//                            time, on a descriptor kept open); the list is
//                            loaded first and only the pass is timed, on
//                            stdout
//   bench_floor -L LIST      the same, each whole file in one read
//   bench_floor -w DIR LIST  writes files DIR/0 ... of the sizes in LIST
//                            (one size a line), 12000 bytes at a time
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

static unsigned char buf[1 << 20];
static long whole_block = 12000;  // -L: one read per file

static long read_file(const char *path, long limit, int block) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  long total = 0;
  for (;;) {
    long want = block;
    if (limit >= 0 && limit - total < want) want = limit - total;
    if (want <= 0) break;
    long r = read(fd, buf, (size_t)want);
    if (r < 0) {
      std::perror(path);
      std::exit(1);
    }
    if (r == 0) break;
    total += r;
  }
  close(fd);
  return total;
}

struct item {
  std::string path;
  long len;  // -1: the whole file
};

static double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

static std::vector<item> load_list(const char *name) {
  std::vector<item> v;
  FILE *f = std::fopen(name, "r");
  if (!f) {
    std::perror(name);
    std::exit(1);
  }
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    line[std::strcspn(line, "\n")] = 0;
    if (!line[0]) continue;
    char *sp = std::strrchr(line, ' ');
    long len = -1;
    if (sp) {
      len = std::atol(sp + 1);
      *sp = 0;
    }
    v.push_back({line, len});
  }
  std::fclose(f);
  return v;
}

// One pass over the listed reads.  A ranged read stands for the scan of
// regions.bin: it keeps its descriptor open and seeks back to 0 each time.
static int pass(const std::vector<item> &v) {
  std::string open_path;
  int keep = -1;
  long total = 0;
  for (const item &it : v) {
    if (it.len < 0) {
      total += read_file(it.path.c_str(), -1, (int)whole_block);
      continue;
    }
    if (keep < 0 || open_path != it.path) {
      if (keep >= 0) close(keep);
      keep = open(it.path.c_str(), O_RDONLY);
      if (keep < 0) {
        std::perror(it.path.c_str());
        return 1;
      }
      open_path = it.path;
    }
    lseek(keep, 0, SEEK_SET);
    for (long got = 0; got < it.len;) {
      long r = read(keep, buf, 2400);
      if (r <= 0) break;
      got += r;
      total += r;
    }
  }
  if (keep >= 0) close(keep);
  return total > 0 ? 0 : 1;
}

static int write_files(const char *dir, const char *list) {
  FILE *f = std::fopen(list, "r");
  if (!f) {
    std::perror(list);
    return 1;
  }
  std::memset(buf, 0x5a, 12000);
  long size;
  int i = 0;
  while (std::fscanf(f, "%ld", &size) == 1) {
    std::string p = std::string(dir) + "/" + std::to_string(i++);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      std::perror(p.c_str());
      return 1;
    }
    for (long done = 0; done < size;) {
      long n = size - done < 12000 ? size - done : 12000;
      if (write(fd, buf, (size_t)n) != n) {
        std::perror(p.c_str());
        return 1;
      }
      done += n;
    }
    close(fd);
  }
  std::fclose(f);
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 3 && (std::strcmp(argv[1], "-l") == 0 || std::strcmp(argv[1], "-L") == 0)) {
    if (argv[1][1] == 'L') whole_block = sizeof buf;
    std::vector<item> v = load_list(argv[2]);
    double t0 = now();
    int rc = pass(v);
    std::printf("%.6f\n", now() - t0);
    return rc;
  }
  if (argc >= 4 && std::strcmp(argv[1], "-w") == 0) return write_files(argv[2], argv[3]);
  for (int i = 1; i < argc; i++) read_file(argv[i], -1, 12000);
  return 0;
}
