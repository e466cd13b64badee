// Reads a built catalogue back the way the search does and checks it:
//   tavmake_check DIR [--host-order] [--table FILE] [--truth FILE] [--stars N]
// the region tables (order, index, the sky tiled band by band), every
// region file (header, star numbers, stars inside their region), and
// optionally that every row of the import table comes back within its
// packing precision, that the truth file matches the decoded stars exactly,
// and the total number of stars.
#include "tavmake.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

// Each check reports through fail and carries on, so one run shows many mismatches, and main turns
// the count into the exit status. check_tables reads the region entries into regs, check_region
// decodes each region's file into the shared list all, and check_table and check_truth then
// compare their files with that list. The order matters: make_layout must have filled cells before
// check_tables looks up bands, and all must be complete before either comparison.
static int failures = 0;

static void fail(const std::string &what) {
  // The count goes on after the first 20 messages, so the total main prints covers the failures
  // not shown.
  if (failures++ < 20) fprintf(stderr, "FAIL: %s\n", what.c_str());
}

static std::vector<unsigned char> slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // After this failure the result is empty, so callers go on with a size of 0.
  if (!in) fail(path + ": cannot be read");
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

static int32_t get32(const unsigned char *p, int host_order) {
  if (host_order) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  // High byte first: 00 00 01 02 gives 258. The casts keep a first byte of 0x80 or more from
  // overflowing a signed int in the shift.
  return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 |
                   (uint32_t)p[2] << 8 | (uint32_t)p[3]);
}

// A star as read back, with how far a table row may lie from it. The tolerances are kept per star
// because they come from its region's header; used is set once a row has claimed it.
struct decoded {
  tavrec rec;
  double ra_tol, dec_tol, pose_tol, mag_tol;
  int used;
};

static std::vector<decoded> all;

static std::string cat_dir;

static void check_region(const tavreg &g) {
  char path[path_max];
  if (!region_path(path, cat_dir.c_str(), g.rnum)) return fail("no path for a region");
  std::vector<unsigned char> f = slurp(path);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return fail(std::string(path) + ": missing");
  tavhdr h;
  tavhbuf hb;
  const char *buf = get_header(fd, &h, &hb);
  close(fd);
  if (!buf) return fail(std::string(path) + ": header refused");
  std::string p = path;
  if (h.region != g.rnum) fail(p + ": wrong region number in header");
  if ((f.size() - h.hlen) % rec_size) fail(p + ": trailing bytes");
  int n = (int)((f.size() - h.hlen) / rec_size);
  // The spare field of a region's entry carries its star count.
  if (n != g.spare) fail(p + ": star count differs from regions.bin");
  int wraps = g.ra_max > full_circle;
  for (int i = 0; i < n; i++) {
    decoded d;
    memset(&d, 0, sizeof d);
    decode_c(&f[h.hlen + (size_t)i * rec_size], &h, &d.rec);
    const tavrec &s = d.rec;
    if (s.num != i + 1) fail(p + ": star numbers not 1, 2, ...");
    double u = s.ra * units_deg;
    // A region across RA 0 has bounds running past 360 degrees. In one from 359 to 361, a star at
    // RA 0.5 is tested as 360.5.
    if (wraps && u < g.ra_min) u = (s.ra + 360) * units_deg;
    double v = (s.dec + 90) * units_deg;
    if (u < g.ra_min || u > g.ra_max || v < g.dec_min || v > g.dec_max)
      fail(p + ": star " + std::to_string(s.num) + " outside its region");
    // Put as a negation so that a NaN fails too; the bounds test above lets one through.
    if (!(s.ra >= 0 && s.ra < 360)) fail(p + ": ra out of range");
    if (band_index(s.band) < 0) fail(p + ": no band code");
    // Positions may be off by a whole packing step, errors and magnitudes by half a step, as
    // rounding to nearest gives. The small additions absorb floating-point error. A mag_scale of
    // 100 allows 0.00502.
    d.ra_tol = 1 / h.ra_scale + 1e-12;
    d.dec_tol = 1 / h.dec_scale + 1e-12;
    d.pose_tol = 0.5 / h.pose_scale + 1e-5;
    d.mag_tol = 0.5 / h.mag_scale + 2e-5;
    all.push_back(d);
  }
}

static void check_tables(const std::string &dir, int host_order,
                         std::vector<tavreg> &regs) {
  std::vector<unsigned char> bin = slurp(dir + "/regions.bin");
  std::vector<unsigned char> ind = slurp(dir + "/regions.ind");
  if (bin.size() != (size_t)n_regions * 24) fail("regions.bin size");
  // An entry is six 32-bit integers; an incomplete one at the end is not read.
  for (size_t at = 0; at + 24 <= bin.size(); at += 24) {
    const unsigned char *q = &bin[at];
    tavreg g = {get32(q, host_order),      get32(q + 4, host_order),
                get32(q + 8, host_order),  get32(q + 12, host_order),
                get32(q + 16, host_order), get32(q + 20, host_order)};
    regs.push_back(g);
  }
  // Rounded up, so a partly filled last chunk has its index entry too: chunks of 100 would need 96
  // for 9537 regions.
  size_t chunks = (regs.size() + chunk_recs - 1) / chunk_recs;
  if (ind.size() != chunks * 4) fail("regions.ind size");
  for (size_t i = 0; i < chunks && 4 * i + 4 <= ind.size(); i++) {
    int32_t e = get32(&ind[4 * i], host_order);
    if (i == 0 && e != 0) fail("regions.ind entry 0 is not 0");
    if (i > 0 && e < get32(&ind[4 * i - 4], host_order))
      fail("regions.ind decreases");
    // An index entry is a lower bound for the declination at which its chunk's first region
    // begins.
    if (e > regs[i * chunk_recs].dec_min)
      fail("regions.ind entry above its chunk");
  }
  std::vector<int> seen(n_regions + 1, 0);
  int64_t width[24] = {0}, wrapping[24] = {0};
  int south = 0, north = 0;
  for (size_t i = 0; i < regs.size(); i++) {
    const tavreg &g = regs[i];
    // The range tests come first, so seen is indexed only by valid numbers. With the size check
    // above, no repeats also means no region is absent. The continue keeps a bad number away from
    // cells.
    if (g.rnum < 1 || g.rnum > n_regions || seen[g.rnum]++) {
      fail("region numbers not 1..9537 once each");
      continue;
    }
    if (i && g.dec_min < regs[i - 1].dec_min) fail("regions.bin not sorted");
    if (g.ra_min >= g.ra_max || g.dec_min >= g.dec_max) fail("empty region");
    int b = cells[g.rnum - 1].band;
    // Summed in 64 bits, since a wrong table could add up to more than an int32_t holds.
    width[b] += g.ra_max - g.ra_min;
    if (g.ra_max > full_circle) wrapping[b]++;
    // On this scale 0 is the south pole and half_circle the north.
    south += g.dec_min == 0;
    north += g.dec_max == half_circle;
  }
  for (int b = 0; b < 24; b++) {
    if (width[b] != full_circle) fail(std::string(band_dir[b]) + " does not tile the circle");
    if (wrapping[b] != 1) fail(std::string(band_dir[b]) + " has no region across RA 0");
  }
  if (south != 48 || north != 48) fail("polar regions do not reach the poles");
}

static void check_table(const char *table) {
  std::vector<row> rows;
  // read_rows returns the number of bad rows, so a single one ends this check.
  if (read_rows(table, rows) != 0) return fail("the table does not read");
  if (rows.size() != all.size()) fail("star count differs from the table");
  for (const row &r : rows) {
    int found = 0;
    // Stars hold the epoch as years from 2000, 0 when missing: "1989.500" becomes -10.5.
    float epoch = r.epoch[0] == '-' ? 0.0f : (float)(strtod(r.epoch, nullptr) - 2000);
    for (decoded &d : all) {
      const tavrec &s = d.rec;
      double dra = fabs(s.ra - r.ra);
      // The shorter way round the circle: 359.999999 against 0.000002 differs by 0.000003, not
      // 359.999997.
      dra = std::min(dra, 360 - dra);
      if (d.used || dra > d.ra_tol || fabs(s.dec - r.dec) > d.dec_tol ||
          fabs(s.pos_e - r.pos_e) > d.pose_tol ||
          fabs(s.mag - r.mag) > d.mag_tol ||
          fabs(s.mag_e - r.mag_e) > d.mag_tol || s.band != r.band ||
          s.cls != r.cls || s.mu != r.mu || strcmp(s.plate, r.plate) ||
          s.epoch != epoch)
        continue;
      // A claimed star is passed over by later rows, so two identical rows need two stars.
      d.used = found = 1;
      break;
    }
    if (!found) fail("row of line " + std::to_string(r.line) + " not found");
  }
}

static void check_truth(const char *truth) {
  std::vector<const tavrec *> order;
  for (const decoded &d : all) order.push_back(&d.rec);
  // all follows the order of regions.bin, which goes by declination, while the truth file goes by
  // region and star number. Only pointers are sorted; they stay valid because nothing is added to
  // all any more.
  std::sort(order.begin(), order.end(), [](const tavrec *a, const tavrec *b) {
    return a->reg != b->reg ? a->reg < b->reg : a->num < b->num;
  });
  std::ifstream in(truth);
  if (!in) return fail(std::string(truth) + ": cannot be read");
  std::string line;
  size_t k = 0;
  while (std::getline(in, line)) {
    if (k >= order.size()) {
      fail("truth file has more stars");
      break;
    }
    const tavrec &s = *order[k++];
    std::istringstream w(line);
    std::string f[12], extra;
    for (auto &x : f) w >> x;
    // An empty last field means too few, a further word too many. k has already moved on, so the
    // next line still meets its own star.
    if (f[11].empty() || (w >> extra)) {
      fail("truth line " + std::to_string(k) + " has not 12 fields");
      continue;
    }
    // Fields are split at blanks, so the file writes a blank in a plate code as '_' and an empty
    // code as "-": "__Q7" stands for two blanks and Q7.
    std::string plate = f[9] == "-" ? "" : f[9];
    std::replace(plate.begin(), plate.end(), '_', ' ');
    // Numbers must match exactly, without tolerance. strtof reads the float fields straight to
    // float, avoiding a second rounding through double.
    int same = atoi(f[0].c_str()) == s.reg && atoi(f[1].c_str()) == s.num &&
               strtod(f[2].c_str(), nullptr) == s.ra &&
               strtod(f[3].c_str(), nullptr) == s.dec &&
               strtof(f[4].c_str(), nullptr) == s.pos_e &&
               strtof(f[5].c_str(), nullptr) == s.mag &&
               strtof(f[6].c_str(), nullptr) == s.mag_e &&
               atoi(f[7].c_str()) == s.band && atoi(f[8].c_str()) == s.cls &&
               plate == s.plate && strtof(f[10].c_str(), nullptr) == s.epoch &&
               f[11].size() == 1 && f[11][0] == s.mu;
    if (!same) fail("truth line " + std::to_string(k) + " differs: " + line);
  }
  if (k != order.size()) fail("truth file has fewer stars");
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: tavmake_check DIR [--host-order] [--table FILE] "
                    "[--truth FILE] [--stars N]\n");
    return 2;
  }
  std::string dir = argv[1];
  int host_order = 0;
  const char *table = nullptr, *truth = nullptr;
  long long stars = -1;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    // An option that lacks its value falls through to the bad argument message and exit status 2,
    // which keeps usage errors apart from failed checks (1).
    if (a == "--host-order") host_order = 1;
    else if (a == "--table" && i + 1 < argc) table = argv[++i];
    else if (a == "--truth" && i + 1 < argc) truth = argv[++i];
    else if (a == "--stars" && i + 1 < argc) stars = atoll(argv[++i]);
    else return fprintf(stderr, "tavmake_check: bad argument %s\n", argv[i]), 2;
  }
  make_layout();
  cat_dir = dir;
  std::vector<tavreg> regs;
  check_tables(dir, host_order, regs);
  for (const tavreg &g : regs) check_region(g);
  if (table) check_table(table);
  if (truth) check_truth(truth);
  // -1 means no count was asked for, so --stars 0 does check for an empty catalogue.
  if (stars >= 0 && (long long)all.size() != stars)
    fail("catalogue holds " + std::to_string(all.size()) + " stars");
  if (failures) {
    fprintf(stderr, "%d failures\n", failures);
    return 1;
  }
  printf("ok: %zu regions, %zu stars\n", regs.size(), all.size());
  return 0;
}
