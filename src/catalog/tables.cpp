// The region tables: regions.bin (kept open, read a chunk of 100 records
// at a time) and regions.ind (loaded whole at start-up).
//
// The tables are stored most significant byte first.  The Unix build reads
// them as such on any host, decoding every value explicitly; the Windows
// build takes them as host integers and converts them when its order test
// finds them in the other order.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tav.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

int reg_fd = -1;
int32_t *reg_index = nullptr;
int reg_n = 0;
int swap_mode = 0;

int32_t be32(const unsigned char *p) {
  uint32_t v = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 |
               (uint32_t)p[2] << 8 | (uint32_t)p[3];
  return (int32_t)v;
}

int host_swap(int32_t *a, int count) {
  const uint32_t probe = 0x00010203;
  unsigned char b[4];
  std::memcpy(b, &probe, 4);
  unsigned char *p = reinterpret_cast<unsigned char *>(a);
  if (b[0] == 0 && b[1] == 1 && b[2] == 2) return 0;
  if (b[0] == 1 && b[1] == 0 && b[2] == 3) {
    for (long i = 0; i < (long)count * 4; i += 2) {
      unsigned char t = p[i];
      p[i] = p[i + 1];
      p[i + 1] = t;
    }
    if (set.verbose) std::fprintf(stderr, "....HW-swapped %d integers\n", count);
    return 1;
  }
  if (b[0] == 3 && b[1] == 2 && b[2] == 1) {
    for (long i = 0; i < (long)count * 4; i += 4) {
      unsigned char t = p[i];
      p[i] = p[i + 3];
      p[i + 3] = t;
      t = p[i + 1];
      p[i + 1] = p[i + 2];
      p[i + 2] = t;
    }
    if (set.verbose) std::fprintf(stderr, "....FW-swapped %d integers\n", count);
    return 2;
  }
  std::fprintf(stderr, "****Irrationnal Byte Swap %02x%02x%02X%02x\n", b[0], b[1],
               b[2], b[3]);
  return 1;
}

static std::string table_path(const char *bin_dir, const char *name) {
  std::string p = bin_dir;
  if (!tav_windows) p += "/";
  return p + name;
}

int load_tables(const char *bin_dir) {
  std::string bin = table_path(bin_dir, "regions.bin");
  reg_fd = open_data(bin.c_str());
  if (reg_fd < 0) return 1;
  std::string ind = table_path(bin_dir, "regions.ind");
  int fd = open_data(ind.c_str());
  if (fd < 0) return 1;
  int64_t size = file_size(fd);
  if (size < 0) {
    std::perror(ind.c_str());
    close(fd);
    return 1;
  }
  // One entry per 100 regions: a catalogue needs a few kilobytes at most,
  // and a huge file would only cost memory and time to read.
  if (size > index_max) {
    std::fprintf(stderr,
                 "****Region index %s is %" PRId64 " bytes, more than any catalogue needs (at most %d)\n",
                 ind.c_str(), size, index_max);
    close(fd);
    return 1;
  }
  unsigned char *raw = (unsigned char *)std::calloc((size_t)size + 4, 1);
  if (!raw) {
    std::fprintf(stderr, "****Not enough memory for %s\n", ind.c_str());
    close(fd);
    return 1;
  }
  long got = (long)read_full(fd, raw, size);
  if (got < 0) {
    std::perror(ind.c_str());
    std::free(raw);
    close(fd);
    return 1;
  }
  close(fd);
  // Only the entries that arrived are used: a file that shrank while it
  // was read must not leave unread memory in the index.
  reg_n = (int)(got / 4);
  if (reg_n < 3) {
    std::fprintf(stderr, "****Region index %s holds %d entries, at least 3 needed\n",
                 ind.c_str(), reg_n);
    std::free(raw);
    return 1;
  }
  reg_index = (int32_t *)std::calloc((size_t)reg_n, sizeof(int32_t));
  if (!reg_index) {
    std::fprintf(stderr, "****Not enough memory for %s\n", ind.c_str());
    std::free(raw);
    return 1;
  }
  for (int i = 0; i < reg_n; i++) {
    if (tav_windows) std::memcpy(&reg_index[i], raw + 4 * i, 4);
    else reg_index[i] = be32(raw + 4 * i);
  }
  std::free(raw);
  reg_index[0] = 0;
  if (tav_windows && (reg_index[1] < reg_index[0] || reg_index[1] > reg_index[2]))
    swap_mode = host_swap(reg_index, reg_n);
  return 0;
}

int read_chunk(tavreg *recs) {
  static unsigned char buf[chunk_recs * sizeof(tavreg)];
  long r = read(reg_fd, buf, sizeof buf);
  if (r < 1) return 0;
  int k = (int)(r / (long)sizeof(tavreg));
  if (tav_windows) {
    std::memcpy(recs, buf, (size_t)r - (size_t)r % 4);
    if (swap_mode) host_swap(reinterpret_cast<int32_t *>(recs), (int)(r / 4));
    return k;
  }
  for (int i = 0; i < k; i++) {
    const unsigned char *p = buf + 24 * i;
    recs[i].rnum = be32(p);
    recs[i].spare = be32(p + 4);
    recs[i].ra_min = be32(p + 8);
    recs[i].ra_max = be32(p + 12);
    recs[i].dec_min = be32(p + 16);
    recs[i].dec_max = be32(p + 20);
  }
  return k;
}

void seek_chunk(int k) { lseek(reg_fd, (long)2400 * k, SEEK_SET); }

void close_tables() {
  if (reg_fd >= 0) close(reg_fd);
  reg_fd = -1;
}
