/*
 * Keeps the state that the fuzz targets share: the list of scratch directories and the one
 * context, ctx. A table target silences output and makes its directory once, then writes each
 * input to a file there for the code under test to open. Failed set-up calls abort instead of
 * returning an error.
 */
#include "fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> dirs;

int rm_one(const char *p, const struct stat *, int, struct FTW *) {
  return remove(p);
}

void rm_dirs() {
  // FTW_DEPTH visits a directory after its contents, so remove finds it empty; FTW_PHYS keeps the
  // walk from following symbolic links.
  for (const auto &d : dirs) nftw(d.c_str(), rm_one, 16, FTW_DEPTH | FTW_PHYS);
}

// Unsigned shifts make negatives well defined: -2 is stored as ff ff ff fe.
void be(unsigned char *p, int32_t v) {
  uint32_t u = (uint32_t)v;
  p[0] = (unsigned char)(u >> 24);
  p[1] = (unsigned char)(u >> 16);
  p[2] = (unsigned char)(u >> 8);
  p[3] = (unsigned char)u;
}

}  // namespace

std::string scratch_dir(const char *tag) {
  // TMPDIR first: a target that dies leaves its directory there, where the
  // fuzz step removes it.
  const char *tmp = getenv("TMPDIR");
  const char *base = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string t = std::string(base) + "/tavfuzz-" + tag + "-XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror("mkdtemp");
    abort();
  }
  // Registered once, after dirs is constructed, so the handler runs before dirs is destroyed.
  if (dirs.empty()) atexit(rm_dirs);
  dirs.push_back(buf.data());
  return buf.data();
}

void put_file(const std::string &path, const void *data, size_t n) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    abort();
  }
  if (n && fwrite(data, 1, n, f) != n) abort();
  fclose(f);
}

void put_tables(const std::string &dir, const int32_t (*recs)[6], int nrec,
                const int32_t *ind, int nind) {
  // A record is six 4-byte fields: field 2 of record 1 starts at byte 32.
  std::vector<unsigned char> b(24 * (size_t)nrec), i(4 * (size_t)nind);
  for (int r = 0; r < nrec; r++)
    for (int k = 0; k < 6; k++) be(&b[24 * r + 4 * k], recs[r][k]);
  for (int k = 0; k < nind; k++) be(&i[4 * k], ind[k]);
  put_file(dir + "/regions.bin", b.data(), b.size());
  put_file(dir + "/regions.ind", i.data(), i.size());
}

tavctx ctx;

void reset_state() {
  ctx.set = settings();
  ctx.qry = query();
  // Closes a file left open by the last input, but never stdin itself.
  if (ctx.input && ctx.input != stdin) fclose(ctx.input);
  ctx.input = stdin;
  ctx.input_name = "stdin";
}

void unload_tables() { close_catalogue(&ctx); }

void sink_output() {
  if (getenv("TAV_FUZZ_SHOW_OUTPUT")) return;
  if (!freopen("/dev/null", "w", stdout)) abort();
  // The stream, not the descriptor: libFuzzer keeps its own stream on
  // descriptor 2 and the sanitizers write to the descriptor directly.
  FILE *null = fopen("/dev/null", "w");
  if (!null) abort();
  stderr = null;
}
