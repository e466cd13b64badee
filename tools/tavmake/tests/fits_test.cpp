// FITS import end to end: writes FITS tables with CFITSIO, imports them with
// tavmake and finds every star again with tav.
//   tavmake_fits_test TAVMAKE TAV CHECK WORKDIR [--no-limit]
#include <fitsio.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

static int failures = 0;
static std::string work, tavmake, tav, check;

static void fail(const std::string &what) {
  failures++;
  fprintf(stderr, "FAIL: %s\n", what.c_str());
}

static std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command; its exit status, standard output and error.
static int run(const std::string &cmd, std::string &out, std::string &err) {
  std::string e = work + "/stderr.txt";
  FILE *p = popen((cmd + " 2>'" + e + "'").c_str(), "r");
  if (!p) return -1;
  out.clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  err = slurp(e);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

static void expect_run(const std::string &cmd, int rc, std::string &out,
                       std::string &err) {
  int got = run(cmd, out, err);
  if (got != rc)
    fail(cmd + ": exit " + std::to_string(got) + ", expected " +
         std::to_string(rc) + "\n" + out + err);
}

// A column of the table to be written: its name, form and values.
struct column {
  const char *name;
  const char *form;  // "1D", "1E", "1I", "1B", "4A", "1L"
  std::vector<double> num;
  std::vector<std::string> str;
  std::vector<char> log;
  std::vector<LONGLONG> big = {};  // 64-bit integers, beyond a double's 53 bits
};

// A binary table, or an ASCII table (forms such as "D25.17", "A8").
static void write_fits(const std::string &path, std::vector<column> cols,
                       int ascii = 0) {
  fitsfile *f = nullptr;
  int status = 0;
  std::vector<char *> names, forms;
  for (column &c : cols) {
    names.push_back(const_cast<char *>(c.name));
    forms.push_back(const_cast<char *>(c.form));
  }
  fits_create_file(&f, ("!" + path).c_str(), &status);
  char ext[] = "STARS";
  fits_create_tbl(f, ascii ? ASCII_TBL : BINARY_TBL, 0, (int)cols.size(), names.data(),
                  forms.data(), nullptr, ext, &status);
  for (size_t i = 0; i < cols.size(); i++) {
    column &c = cols[i];
    int k = (int)i + 1;
    if (!c.str.empty()) {
      std::vector<char *> p;
      for (std::string &s : c.str) p.push_back(&s[0]);
      fits_write_col(f, TSTRING, k, 1, 1, (LONGLONG)p.size(), p.data(),
                     &status);
    } else if (!c.big.empty()) {
      fits_write_col(f, TLONGLONG, k, 1, 1, (LONGLONG)c.big.size(),
                     c.big.data(), &status);
    } else if (!c.log.empty()) {
      fits_write_col(f, TLOGICAL, k, 1, 1, (LONGLONG)c.log.size(),
                     c.log.data(), &status);
    } else {
      // NaN is the null of a floating-point column.
      fits_write_col(f, TDOUBLE, k, 1, 1, (LONGLONG)c.num.size(), c.num.data(),
                     &status);
    }
  }
  fits_close_file(f, &status);
  if (status) {
    char text[FLEN_STATUS];
    fits_get_errstatus(status, text);
    fprintf(stderr, "%s: %s\n", path.c_str(), text);
    exit(1);
  }
}

struct fstar {
  double ra, dec, pos_e, mag, mag_e;
  int band, cls;
  const char *plate;
  double epoch;  // NaN: missing
  char mu;
};

// Near RA 0 on both sides, near both poles, a missing epoch, and fields
// away from their defaults.
static const fstar stars[] = {
    {359.999999, 0.3, 0.25, 12.34, 0.05, 0, 0, "+017", 1989.5, 0},
    {0.000002, -0.2, 0.1, 10.0, 0.1, 1, 3, "+056", 1990.25, 1},
    {123.4, 89.95, 0.5, 8.2, 0.05, 16, 7, "P1", 1955.5, 1},
    {250.0, -89.99, 1.0, 14.1, 0.3, 4, 0, "S01", 1999.999, 0},
    {200.5, -45.25, 4.25, 25.5, 0.99, 1, 0, "M1", NAN, 0},
    {77.7, 22.2, 0.337, 16.017, 0.127, 18, 3, "ABCD", 1988.25, 1},
};
constexpr int nstars = sizeof stars / sizeof stars[0];

// The truth file of tavmake, one line per star.
struct tline {
  int reg, num;
  double ra, dec;
  float pos_e, mag, mag_e;
  int band, cls;
  std::string plate, epoch, mu;
};

static std::vector<tline> read_truth(const std::string &path) {
  std::vector<tline> v;
  std::istringstream in(slurp(path));
  std::string ra, dec, pe, m, me;
  tline t;
  while (in >> t.reg >> t.num >> ra >> dec >> pe >> m >> me >> t.band >>
         t.cls >> t.plate >> t.epoch >> t.mu) {
    t.ra = strtod(ra.c_str(), nullptr);
    t.dec = strtod(dec.c_str(), nullptr);
    t.pos_e = strtof(pe.c_str(), nullptr);
    t.mag = strtof(m.c_str(), nullptr);
    t.mag_e = strtof(me.c_str(), nullptr);
    v.push_back(t);
  }
  return v;
}

// The line tav prints for the star in format 4.
static std::string format4(const tline &t) {
  std::string plate = t.plate == "-" ? "" : t.plate;
  for (char &c : plate)
    if (c == '_') c = ' ';
  char b[256];
  snprintf(b, sizeof b, "%05d%05d %09.5lf %+09.5lf %5.1f %5.2f %4.2f %2d %1d %s %1c",
           t.reg, t.num, t.ra, t.dec, (double)t.pos_e, (double)t.mag,
           (double)t.mag_e, t.band, t.cls, plate.c_str(), t.mu[0]);
  return b;
}

// Every star of the table, searched on a 3 arcsec cone around the position
// written to the table, is found alone and printed as tavmake decoded it.
static void search_all(const std::string &cat, const std::vector<tline> &truth,
                       const std::vector<std::pair<double, double>> &pos) {
  std::set<std::string> want;
  for (const tline &t : truth) want.insert(format4(t));
  std::string env = "TAVDAT='" + cat + "' TAVBIN='" + cat + "' '" + tav + "'";
  for (auto &p : pos) {
    char q[128];
    snprintf(q, sizeof q, " -p 4 -n 10 -m 0 30 -r 0.05 -c %.7f %+.7f", p.first, p.second);
    std::string out, err;
    expect_run(env + q, 0, out, err);
    size_t nl = out.find('\n');
    std::string line = out.substr(0, nl);
    if (nl == std::string::npos || nl + 1 != out.size() || !err.empty())
      fail(std::string(q) + ": not one star:\n" + out + err);
    else if (!want.erase(line))
      fail(std::string(q) + ": found\n" + line + "\nnot one of the stars:\n" +
           [&] {
             std::string s;
             for (const tline &t : truth) s += format4(t) + "\n";
             return s;
           }());
  }
  if (!want.empty()) fail(std::to_string(want.size()) + " stars not found");
}

static void round_trip() {
  column src{"SOURCE", "1K", {}, {}, {}}, ra{"RA_ICRS", "1D", {}, {}, {}},
      de{"DE_ICRS", "1D", {}, {}, {}}, pe{"ePos", "1E", {}, {}, {}},
      g{"Gmag", "1E", {}, {}, {}}, eg{"e_Gmag", "1E", {}, {}, {}},
      band{"Band", "1I", {}, {}, {}}, cl{"Cl", "1B", {}, {}, {}},
      pl{"Plate", "4A", {}, {}, {}}, ep{"Epoch", "1D", {}, {}, {}},
      mu{"Mult", "1L", {}, {}, {}};
  std::ofstream txt(work + "/stars.txt");
  std::vector<std::pair<double, double>> pos;
  for (const fstar &s : stars) {
    src.num.push_back(1000 + (double)pos.size());
    ra.num.push_back(s.ra);
    de.num.push_back(s.dec);
    pe.num.push_back(s.pos_e);
    g.num.push_back(s.mag);
    eg.num.push_back(s.mag_e);
    band.num.push_back(s.band);
    cl.num.push_back(s.cls);
    pl.str.push_back(s.plate);
    ep.num.push_back(s.epoch);
    mu.log.push_back(s.mu);
    pos.push_back({s.ra, s.dec});
    // The same stars as a text table, for tavmake_check; the floats as the
    // FITS file holds them.
    char b[300], e[32] = "-";
    if (!std::isnan(s.epoch)) snprintf(e, sizeof e, "%.17g", s.epoch);
    snprintf(b, sizeof b, "%.17g %.17g %.9g %.9g %.9g %d %d %s %s %c\n", s.ra,
             s.dec, (double)(float)s.pos_e, (double)(float)s.mag,
             (double)(float)s.mag_e, s.band, s.cls, s.plate, e,
             s.mu ? 'T' : 'F');
    txt << b;
  }
  txt.close();
  // Compressed: known by its name alone.
  std::string file = work + "/stars.fits.gz", cat = work + "/cat";
  write_fits(file, {src, ra, de, pe, g, eg, band, cl, pl, ep, mu});
  std::string out, err;
  expect_run("'" + tavmake + "' import '" + cat + "' '" + file +
                 "' --columns ra=ra_icrs,dec=DE_ICRS,mag=GMAG,mag_e=e_Gmag "
                 "--columns pos_e=ePos,band=Band,class=Cl,plate=Plate,"
                 "epoch=Epoch,mu=Mult --truth '" + work + "/truth.txt'",
             0, out, err);
  expect_run("'" + check + "' '" + cat + "' --table '" + work +
                 "/stars.txt' --truth '" + work + "/truth.txt'",
             0, out, err);
  std::vector<tline> truth = read_truth(work + "/truth.txt");
  if ((int)truth.size() != nstars)
    fail(std::to_string(truth.size()) + " stars in the truth file");
  search_all(cat, truth, pos);
}

// Columns left unnamed: RA, DEC and MAG by their default names in any case,
// the other fields at their defaults even where a column of their key's
// name exists; the file, an ASCII table, is known by its first bytes.
static void defaults() {
  std::string file = work + "/plain.dat", cat = work + "/plain";
  write_fits(file, {{"mag", "E15.7", {11.5, 9.25}, {}, {}},
                    {"Dec", "D25.17", {-89.9, 45.5}, {}, {}},
                    {"ra", "D25.17", {359.9999, 10.25}, {}, {}},
                    {"plate", "A8", {}, {"AB", " Q7  "}, {}}},
             1);
  std::string out, err;
  expect_run("'" + tavmake + "' import '" + cat + "' '" + file +
                 "' --truth '" + work + "/plain.txt'",
             0, out, err);
  std::vector<tline> truth = read_truth(work + "/plain.txt");
  if (truth.size() != 2) return fail("defaults: not 2 stars");
  for (const tline &t : truth)
    if (t.pos_e != 0 || t.mag_e != 0 || t.band != 0 || t.cls != 0 ||
        t.plate != "____" || t.epoch != "0" || t.mu != "F")
      fail("defaults: star " + format4(t));
  search_all(cat, truth, {{359.9999, -89.9}, {10.25, 45.5}});

  expect_run("'" + tavmake + "' import '" + cat + "2' '" + file +
                 "' --columns plate=plate --truth '" + work + "/plain2.txt'",
             0, out, err);
  std::string plates;
  for (const tline &t : read_truth(work + "/plain2.txt")) plates += t.plate + " ";
  if (plates != "__Q7 __AB ") fail("ASCII table: plates " + plates);
}

// Bad values are reported by row number with the column's own name, and no
// catalogue is written; a column that is not there is named.
static void errors() {
  std::string file = work + "/bad.fits", cat = work + "/bad";
  write_fits(file, {{"RA", "1D", {10, 10, 10, 10, 10, 360.5}, {}, {}},
                    {"DEC", "1D", {5, 95, 5, 5, 5, 5}, {}, {}},
                    {"MAG", "1E", {12, 12, NAN, 12, 12, 12}, {}, {}},
                    {"PL", "6A", {}, {"A", "B", "C", "TOOLON", "", "E"}, {}}});
  std::string out, err;
  expect_run("'" + tavmake + "' import '" + cat + "' '" + file +
                 "' --columns plate=pl",
             1, out, err);
  std::string want =
      file + ":2: DEC '95' is not a number from -90 to +90\n" + file +
      ":3: MAG '' is not a number from -100 to 100 (--mag-missing sets one)\n" + file +
      ":4: pl 'TOOLON' is not 0 to 4 printable characters (no '_')\n" + file +
      ":6: RA '360.5' is not a number from 0 to 360\n"
      "tavmake: " + file + ": 4 bad rows, no catalogue written\n";
  if (err != want) fail("bad rows:\n" + err + "expected\n" + want);
  if (!slurp(cat + "/regions.bin").empty()) fail("bad rows: catalogue written");

  expect_run("'" + tavmake + "' import '" + cat + "' '" + file +
                 "' --columns epoch=EPOCH",
             1, out, err);
  want = "tavmake: " + file + ": no column 'EPOCH' (for epoch)\n";
  if (err != want) fail("missing column:\n" + err + "expected\n" + want);

  // Hexadecimal numbers in string cells are no numbers; a table of no
  // rows builds no catalogue.
  file = work + "/hex.fits";
  write_fits(file, {{"RA", "8A", {}, {"0x10", "0x1p4", "16"}, {}},
                    {"DEC", "1D", {5, 5, 5}, {}, {}}, {"MAG", "1D", {12, 12, 12}, {}, {}}});
  expect_run("'" + tavmake + "' import '" + cat + "' '" + file + "'", 1, out, err);
  want = file + ":1: RA '0x10' is not a number from 0 to 360\n" + file +
         ":2: RA '0x1p4' is not a number from 0 to 360\n"
         "tavmake: " + file + ": 2 bad rows, no catalogue written\n";
  if (err != want) fail("hexadecimal cells:\n" + err + "expected\n" + want);
  file = work + "/none.fits";
  write_fits(file, {{"RA", "1D", {}, {}, {}}, {"DEC", "1D", {}, {}, {}},
                    {"MAG", "1D", {}, {}, {}}});
  expect_run("'" + tavmake + "' import '" + cat + "' '" + file + "' --skip-invalid", 1,
             out, err);
  want = "tavmake: no stars in " + file + "\n";
  if (err != want) fail("no rows:\n" + err + "expected\n" + want);
  if (!slurp(cat + "/regions.bin").empty()) fail("hex, no rows: catalogue written");
}

// A table whose NAXIS2 was lowered (rows in the fill of its last block,
// or whole blocks more than the header says) is refused, not cut short;
// one whose NAXIS2 was raised within its last block would read the zero
// fill as a star at 0, 0, and is refused too.
static void lowered_naxis2() {
  std::vector<double> ra, dec, mag;
  for (int i = 0; i < 200; i++) {
    ra.push_back(10 + i * 0.01);
    dec.push_back(20);
    mag.push_back(12);
  }
  std::string file = work + "/rows.fits";
  write_fits(file, {{"RA", "1D", ra, {}, {}}, {"DEC", "1D", dec, {}, {}},
                    {"MAG", "1D", mag, {}, {}}});
  std::string bytes = slurp(file);
  // 120 rows of 24 bytes end on a block boundary.
  for (int keep : {199, 120, 201}) {
    std::string b = bytes;
    size_t at = b.find("NAXIS2  =");
    char card[81];
    snprintf(card, sizeof card, "%-80s", ("NAXIS2  = " + std::string(20 - std::to_string(keep).size(), ' ') + std::to_string(keep)).c_str());
    b.replace(at, 80, card);
    std::string bad = work + "/low" + std::to_string(keep) + ".fits";
    std::ofstream(bad, std::ios::binary) << b;
    std::string out, err;
    expect_run("'" + tavmake + "' import '" + work + "/low' '" + bad + "' -q", 1,
               out, err);
    std::string want = "tavmake: " + bad + ": the table holds more " +
                       (keep == 199 ? "rows" : "data") +
                       " than its header says (NAXIS2)\n";
    if (keep == 201)
      want = "tavmake: " + bad + ": the table ends in 1 row of zero bytes, the "
             "fill of its last block: NAXIS2 counts more rows than it holds\n";
    if (err != want) fail("lowered NAXIS2:\n" + err + "expected\n" + want);
  }
  std::string out, err;
  expect_run("'" + tavmake + "' import '" + work + "/rows' '" + file + "' -q", 0,
             out, err);

  // With a heap after the rows, a raised NAXIS2 puts THEAP inside them.
  std::string heap = work + "/heap.fits";
  fitsfile *f = nullptr;
  int status = 0;
  char *names[] = {(char *)"RA", (char *)"DEC", (char *)"MAG", (char *)"V"};
  char *forms[] = {(char *)"1D", (char *)"1D", (char *)"1D", (char *)"1PJ"};
  fits_create_file(&f, ("!" + heap).c_str(), &status);
  fits_create_tbl(f, BINARY_TBL, 0, 4, names, forms, nullptr, nullptr, &status);
  int v[3] = {1, 2, 3};
  for (int i = 0; i < 100; i++) {
    fits_write_col(f, TDOUBLE, 1, i + 1, 1, 1, &ra[i], &status);
    fits_write_col(f, TDOUBLE, 2, i + 1, 1, 1, &dec[i], &status);
    fits_write_col(f, TDOUBLE, 3, i + 1, 1, 1, &mag[i], &status);
    fits_write_col(f, TINT, 4, i + 1, 1, 3, v, &status);
  }
  fits_write_key_lng(f, "THEAP", 100 * 32, "", &status);
  fits_close_file(f, &status);
  if (status) return fail("cannot write heap.fits");
  expect_run("'" + tavmake + "' import '" + work + "/heap' '" + heap + "' -q", 0,
             out, err);
  std::string b = slurp(heap);
  b.replace(b.find("NAXIS2  ="), 30, "NAXIS2  =                  101");
  std::ofstream(heap, std::ios::binary) << b;
  expect_run("'" + tavmake + "' import '" + work + "/heap2' '" + heap + "' -q", 1,
             out, err);
  std::string want = "tavmake: " + heap + ": the table has its heap (THEAP 3200) "
                     "outside the 1200 bytes after its rows: NAXIS2 or PCOUNT is wrong\n";
  if (err != want) fail("raised NAXIS2 before a heap:\n" + err + "expected\n" + want);
}

// ids.tsv beside the catalogue: region, star number, row and the value of
// the --id-column as read: 64-bit integers in full, strings without their
// padding (leading blanks are text), other
// numbers as integers when whole; a null cell empty. A TNULL magnitude and
// a NaN one take --mag-missing.
static void source_map() {
  std::string file = work + "/ids.fits";
  write_fits(file, {{"SOURCE_ID", "1K", {}, {}, {}, {4295806720123456789LL, -7, 99, 5}},
                    {"RA", "1D", {45.5, 10, 10.25, 200}, {}, {}},
                    {"DEC", "1D", {0.5, -20, -20, 30}, {}, {}},
                    {"MAG", "1J", {12, -999, 14, 15}, {}, {}},
                    {"E_MAG", "1E", {0.01, 0.02, NAN, 0.03}, {}, {}},
                    {"NAME", "8A", {}, {" A 1  ", "B", "", "D"}, {}}});
  fitsfile *f = nullptr;
  int status = 0;
  fits_open_file(&f, file.c_str(), READWRITE, &status);
  fits_movabs_hdu(f, 2, nullptr, &status);
  fits_write_key_lng(f, "TNULL4", -999, "", &status);
  fits_write_key_lng(f, "TNULL1", 99, "", &status);
  fits_close_file(f, &status);
  if (status) return fail("cannot mark the nulls of ids.fits");
  std::string out, err, cmd = "'" + tavmake + "' import '" + work + "/ids";
  expect_run(cmd + "' '" + file + "' -q --columns mag_e=E_MAG --id-column source_id", 1,
             out, err);
  std::string want = file + ":2: MAG '' is not a number from -100 to 100 (--mag-missing sets one)\n" +
                     file + ":3: E_MAG '' is not a number from 0 to 100 (--mag-missing sets one)\n"
                     "tavmake: " + file + ": 2 bad rows, no catalogue written\n";
  if (err != want) fail("masked magnitudes:\n" + err + "expected\n" + want);
  struct {
    const char *opt, *ids;
  } cases[] = {
      {"--id-column source_id",
       "76\t1\t1\t4295806720123456789\n2549\t1\t4\t5\n5854\t1\t2\t-7\n5854\t2\t3\t\n"},
      {"--id-column NAME",
       "76\t1\t1\t A 1\n2549\t1\t4\tD\n5854\t1\t2\tB\n5854\t2\t3\t\n"},
      {"--id-column 2",
       "76\t1\t1\t45.5\n2549\t1\t4\t200\n5854\t1\t2\t10\n5854\t2\t3\t10.25\n"},
  };
  int k = 0;
  for (auto &c : cases) {
    std::string cat = work + "/ids" + std::to_string(k++);
    expect_run("'" + tavmake + "' import '" + cat + "' '" + file +
                   "' -q --columns mag_e=E_MAG --mag-missing 20,0 " + c.opt +
                   " --truth '" + cat + ".truth'",
               0, out, err);
    std::string ids = slurp(cat + "/ids.tsv");
    std::string want_ids = std::string("region\tnumber\trow\tsource_id\n") + c.ids;
    if (ids != want_ids) fail(std::string(c.opt) + ": ids.tsv\n" + ids + "expected\n" + want_ids);
  }
  std::string truth = slurp(work + "/ids0.truth");
  if (truth.find(" 20 0.0199999996 ") == std::string::npos ||
      truth.find(" 14 0 ") == std::string::npos)
    fail("--mag-missing 20,0 not stored:\n" + truth);
}

// A small gzip file that inflates to far more than its header promises (a
// table of 100 rows, then 1 GB of zeros in 100 members) is refused at the
// end of the promise, in an address space that inflating it whole would
// exceed.
static void gzip_bomb(int limit) {
  std::vector<double> ra, dec, mag;
  for (int i = 0; i < 100; i++) {
    ra.push_back(10 + i * 0.01);
    dec.push_back(20);
    mag.push_back(12);
  }
  std::string plain = work + "/bomb.fits", file = work + "/bomb.fits.gz";
  write_fits(plain, {{"RA", "1D", ra, {}, {}}, {"DEC", "1D", dec, {}, {}},
                     {"MAG", "1D", mag, {}, {}}});
  std::string table = slurp(plain);
  std::vector<unsigned char> zeros(10 << 20, 0);
  auto member = [](const void *data, size_t n) {
    std::vector<unsigned char> out(compressBound((uLong)n) + 64);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    z.next_in = (Bytef *)data;
    z.avail_in = (uInt)n;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  std::vector<unsigned char> head = member(table.data(), table.size());
  std::vector<unsigned char> tail = member(zeros.data(), zeros.size());
  FILE *o = fopen(file.c_str(), "wb");
  fwrite(head.data(), 1, head.size(), o);
  for (int i = 0; i < 100; i++) fwrite(tail.data(), 1, tail.size(), o);
  fclose(o);
  std::string out, err;
  std::string run_it = (limit ? "ulimit -v 400000; '" : "'") + tavmake +
                       "' import '" + work + "/bomb' '" + file + "' -q";
  expect_run(run_it, 1, out, err);
  std::string want = "tavmake: " + file + ": the table holds more data than its "
                     "header says (NAXIS2)\n";
  if (err != want) fail("gzip bomb:\n" + err + "expected\n" + want);
  // The same table, compressed alone, imports.
  o = fopen(file.c_str(), "wb");
  fwrite(head.data(), 1, head.size(), o);
  fclose(o);
  expect_run(run_it, 0, out, err);
  // A header that promises more rows than the file holds, or than a
  // catalogue holds (then before inflating the rest).
  for (const char *naxis2 : {"1000", "200000000"}) {
    int many = strlen(naxis2) > 4;
    std::string t = table;
    t.replace(t.find("NAXIS2  ="), 30, "NAXIS2  = " + std::string(20 - strlen(naxis2), ' ') + naxis2);
    head = member(t.data(), t.size());
    o = fopen(file.c_str(), "wb");
    fwrite(head.data(), 1, head.size(), o);
    for (int i = 0; many && i < 100; i++) fwrite(tail.data(), 1, tail.size(), o);
    fclose(o);
    expect_run((limit ? "ulimit -v 400000; '" : "'") + tavmake + "' import '" + work +
                   "/bomb2' '" + file + "' -q",
               1, out, err);
    want = "tavmake: " + file + (many ? ": 200000000 rows, more than a catalogue holds\n"
                                      : ": the table is shorter than its header says (NAXIS2)\n");
    if (err != want) fail("NAXIS2 " + std::string(naxis2) + " in a gzip file:\n" + err + "expected\n" + want);
  }
}

int main(int argc, char **argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: tavmake_fits_test TAVMAKE TAV CHECK WORKDIR [--no-limit]\n");
    return 2;
  }
  tavmake = argv[1];
  tav = argv[2];
  check = argv[3];
  work = argv[4];
  if (system(("rm -rf '" + work + "' && mkdir -p '" + work + "'").c_str()))
    return fprintf(stderr, "cannot make %s\n", work.c_str()), 1;
  round_trip();
  defaults();
  errors();
  lowered_naxis2();
  source_map();
  // The sanitizers' shadow memory needs more address space than the limit.
  gzip_bomb(argc == 5);
  if (failures) return 1;
  return system(("rm -rf '" + work + "'").c_str()) ? 1 : 0;
}
