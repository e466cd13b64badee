// What the region files take: the cache a program takes by default (room
// for the whole catalogue, within a share of the machine's memory) and the
// bytes of the regions a cross-match's rows fall in.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tav/api.h"  // and, for Windows, <windows.h> (tav/lock.h)

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Physical memory in bytes, 0 when the system does not say.
uint64_t physical_memory() {
#ifdef _WIN32
  MEMORYSTATUSEX m;
  m.dwLength = sizeof m;
  return GlobalMemoryStatusEx(&m) ? static_cast<uint64_t>(m.ullTotalPhys) : 0;
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
#else
  return 0;
#endif
}

// The size of region rnum's file under dir, 0 when there is none.
uint64_t file_bytes(const char *dir, int rnum) {
  char path[path_max];
  if (!find_reg(path, dir, rnum)) return 0;
  int64_t n = regular_size(path);
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// The sizes of cat's region files, looked up once for the handle; nullptr
// without memory or when regions.bin cannot be read whole.
const std::vector<uint64_t> *sizes_of(const tav_catalogue *cat) {
  tavsizes &z = cat->sizes;
  if (z.done.load(std::memory_order_acquire)) return &z.bytes;
  tav_guard g(z.lock);
  if (z.done.load(std::memory_order_relaxed)) return &z.bytes;
  try {
    std::vector<uint64_t> v;
    std::unique_ptr<tavcursor> c(new tavcursor);
    const tavreg *recs;
    int n;
    while ((n = next_chunk(&cat->tables, c.get(), &recs)) > 0)
      for (int i = 0; i < n; i++) v.push_back(file_bytes(cat->dat_dir.c_str(), recs[i].rnum));
    if (static_cast<long>(v.size()) < cat->tables.n_records) return nullptr;
    z.bytes.swap(v);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  z.done.store(1, std::memory_order_release);
  return &z.bytes;
}

}  // namespace

uint64_t region_files_bytes(const tav_catalogue *cat, const std::vector<unsigned char> &touched) {
  const std::vector<uint64_t> *z = sizes_of(cat);
  uint64_t sum = 0;
  for (size_t r = 0; z && r < touched.size() && r < z->size(); r++)
    if (touched[r]) sum += (*z)[r];
  return sum;
}

int tav_default_cache_bytes(const char *dir, const char *tables_dir, size_t *bytes) {
  if (!bytes) return TAV_ERROR;
  *bytes = 0;
  tav_options o;
  tav_options_init(&o);
  o.tables_dir = tables_dir;
  o.flags = TAV_OPEN_NO_SOURCES;
  tav_catalogue *cat = nullptr;
  int st = tav_open(dir, &o, &cat);
  struct closer {
    tav_catalogue *c;
    ~closer() { tav_close(c); }
  } cl{cat};
  if (st != TAV_OK) return st;
  const std::vector<uint64_t> *z = sizes_of(cat);
  if (!z) return TAV_IO;
  uint64_t files = 0, regions = z->size();
  for (uint64_t b : *z) files += b;
  // The cache keeps a little beside each file's records (its header
  // decoded, the index of its declination strips): an eighth and 4 KiB a
  // region more than the files, so that a whole catalogue stays whole.
  uint64_t whole = files + files / 8 + regions * 4096;
  // A quarter of the memory, and of what a 32-bit process can address.
  uint64_t mem = physical_memory();
  uint64_t share = mem ? mem / 4 : uint64_t(1) << 30;
  if (share > SIZE_MAX / 4) share = SIZE_MAX / 4;
  *bytes = static_cast<size_t>(whole < share ? whole : share);
  return TAV_OK;
}
