// ADQL queries run on a small synthetic sky that tavmake writes: a cone
// gives the library's cone, an upload join the library's cross-match with
// every star in the radius (what tavmatch --all gives), and the other
// conditions, the limits, the order and the names of the result behave as
// SQL says.  Hostile texts get a refusal and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "query.h"

namespace {

// The sky, the open catalogue and its query are made once for the suite and shared by its tests.
// Both the direct library calls and the ADQL runs use tq, so the tests reset it before each
// library call of their own.
std::string dir;
tav_catalogue *cat = nullptr;
tav_query *tq = nullptr;

// A sink that keeps everything as text, for comparing whole answers.
struct keep : tap_sink {
  // The columns from begin; cells and text below are indexed the same way, by row and then by
  // column.
  std::vector<tap_column> cols;
  std::vector<std::vector<tap_cell>> cells;  // kinds and numbers
  // Holds the words of text cells, and an empty string for a cell of another kind, so the two
  // tables keep the same width.
  std::vector<std::vector<std::string>> text;
  // Counts the calls of begin: an answered query makes one even when it has no rows, a refused one
  // makes none.
  int begun = 0;
  // A negative value means the sink takes whatever comes.
  long stop_after = -1;
  int begin(const std::vector<tap_column> &c) override {
    begun++;
    cols = c;
    return 0;
  }
  int row(const tap_cell *c, size_t n) override {
    std::vector<tap_cell> r(c, c + n);
    std::vector<std::string> t;
    for (size_t k = 0; k < n; k++) {
      t.push_back(c[k].kind == tap_text ? std::string(c[k].s) : "");
      // The words were copied above; clearing s in the kept cell leaves no reference to text that
      // belongs to the caller of row.
      r[k].s = {};
    }
    cells.push_back(r);
    text.push_back(t);
    // A nonzero return asks the run to stop. The row is stored before the test, so stop_after = 3
    // leaves exactly three rows here.
    return stop_after >= 0 && static_cast<long>(cells.size()) >= stop_after;
  }
  int col(const char *name) const {
    for (size_t k = 0; k < cols.size(); k++)
      if (cols[k].name == name) return static_cast<int>(k);
    // The failure is recorded without leaving the test, and index 0 is returned so that the caller
    // still has a number to index with.
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
};

// One star as the library's callback gave it. The distance is in arcminutes, so the tests divide
// it by 60 before they compare it with ADQL's degrees.
struct star_rec {
  int reg, num;
  double dist, mag;
};
// The callback for tav_cone and tav_lookup: u is the vector to fill, and returning 0 asks for the
// next star.
int keep_star(void *u, const tav_star *s) {
  static_cast<std::vector<star_rec> *>(u)->push_back({s->region, s->number, s->dist, s->mag});
  return 0;
}
// Builds the identifier as the id column spells it: region 1, star 1 is "00001-00001", which is 11
// characters and the ending NUL.
std::string id_of(int reg, int num) {
  char buf[16];
  snprintf(buf, sizeof buf, "%05d-%05d", reg, num);
  return buf;
}

// An upload: columns by name and kind, rows of texts.
tap_table table_of(const std::string &name, std::vector<std::pair<std::string, tab_kind>> cols,
                   const std::vector<std::vector<std::string>> &rows) {
  tap_table t;
  t.name = name;
  for (auto &c : cols) {
    tab_column k;
    k.name = c.first;
    k.kind = c.second;
    t.cols.push_back(k);
  }
  // The rows are told their width before the first value goes in.
  t.rows.clear(cols.size());
  for (size_t r = 0; r < rows.size(); r++) {
    // Values go in as text, in column order, one for each column. An empty one is read back as
    // null, which the tests use for a missing position, radius or size.
    for (const std::string &v : rows[r]) t.rows.put(v);
    // Rows are numbered from 1.
    t.rows.end_row(static_cast<long>(r + 1));
  }
  return t;
}

// Gives each test the shared sky and its own tables. A test takes what it expects from the
// library, through cone or a direct call, runs the ADQL through run into a keep, and compares the
// two.
class Run : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps two runs at the same time from writing to one directory.
    dir = std::string(ADQL_TEST_DIR) + "/adql_unit_sky." + std::to_string(getpid());
    // A fixed seed gives the same stars on each run. The number of stars is checked again in
    // Aggregates, so the two have to change together.
    std::string cmd = std::string("rm -rf '") + dir + "' && '" + TAVMAKE_PATH + "' synth '" + dir +
                      "' --stars 200000 --seed 7 --quiet";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(tav_open(dir.c_str(), nullptr, &cat), TAV_OK);
    tq = tav_query_new(cat);
  }
  static void TearDownTestSuite() {
    // The query was made from the catalogue, so it goes first.
    tav_query_free(tq);
    tav_close(cat);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // A new fixture object is made for each test, so the tables one test adds are gone in the next.
  std::vector<tap_table> uploads, schema;
  // The context points at the fixture's own vectors and does not copy them, so it must not outlive
  // the test. The limit of 100000 rows is half the stars in the sky.
  tap_context ctx() {
    tap_context c;
    c.catalogue = cat;
    c.query = tq;
    c.uploads = &uploads;
    c.schema = &schema;
    c.maxrec = 100000;
    c.timeout = 60;
    return c;
  }
  // Runs one query and returns its status. Without res the result goes to a local one, and without
  // with the default context is used. The message is kept in last_error after each run, so a test
  // must read it before the next.
  int run(const std::string &adql, keep *k, tap_result *res = nullptr, tap_context *with = nullptr) {
    tap_result r;
    tap_error e;
    tap_context c = with ? *with : ctx();
    int st = tap_run(c, adql, k, res ? res : &r, &e);
    last_error = e.message;
    return st;
  }
  std::string last_error;
  // The library's own answer, to compare with. The radius is in arcminutes, so 90 here is 1.5 in a
  // CIRCLE.
  static std::vector<star_rec> cone(double ra, double dec, double r_amin) {
    std::vector<star_rec> v;
    tav_query_reset(tq);
    EXPECT_EQ(tav_cone(tq, ra, dec, r_amin, keep_star, &v), TAV_OK);
    return v;
  }
};

// The same stars as the library's cone, by every way of writing it, with
// the library's distance.
TEST_F(Run, ConeIsTheLibrarysCone) {
  std::vector<star_rec> want = cone(30, 20, 90);
  // An empty cone would make the comparisons below pass with nothing in them.
  ASSERT_GT(want.size(), 5u);
  std::map<std::string, double> dist;
  // Arcminutes to degrees, the unit that DISTANCE answers in.
  for (const star_rec &s : want) dist[id_of(s.reg, s.num)] = s.dist / 60;
  // Forms of one circle: CONTAINS on either side of the equals sign, the points of DISTANCE either
  // way round, the radius as a number or as 90/60. = 1.5, and DISTANCE as a bound with the
  // constant on the right or on the left.
  const char *forms[] = {
      "SELECT id, DISTANCE(POINT('ICRS', ra, dec), POINT('ICRS', 30, 20)) AS d FROM tav.main "
      "WHERE 1 = CONTAINS(POINT('ICRS', ra, dec), CIRCLE('ICRS', 30, 20, 1.5))",
      "select s.id, distance(point('', 30, 20), point('', s.ra, s.dec)) as d from TAV.MAIN as s "
      "where contains(point('J2000', s.ra, s.dec), circle('J2000', 30.0, 20.0, 90/60.)) = 1",
      "SELECT id, DISTANCE(POINT(ra, dec), POINT(30, 20)) AS d FROM tav.main "
      "WHERE DISTANCE(POINT(ra, dec), POINT(30, 20)) <= 1.5",
      // A constant point inside a circle about the star: the same stars.
      "SELECT id, DISTANCE(POINT(ra, dec), POINT(30, 20)) AS d FROM tav.main "
      "WHERE CONTAINS(POINT('ICRS', 30, 20), CIRCLE('ICRS', ra, dec, 1.5)) = 1",
      // A centre given as -330 is 30.
      "SELECT id, DISTANCE(POINT(ra, dec), POINT(-330, 20)) AS d FROM tav.main "
      "WHERE 1.5 >= DISTANCE(POINT(ra, dec), POINT(-330, 20))",
  };
  for (const char *adql : forms) {
    keep k;
    ASSERT_EQ(run(adql, &k), tap_ok) << adql << "\n" << last_error;
    ASSERT_EQ(k.cols.size(), 2u);
    EXPECT_EQ(k.cols[1].name, "d");
    EXPECT_EQ(k.cols[1].unit, "deg");
    std::map<std::string, double> got;
    for (size_t r = 0; r < k.cells.size(); r++) {
      EXPECT_EQ(k.cells[r][1].kind, tap_double);
      got[k.text[r][0]] = k.cells[r][1].d;
    }
    // The doubles are compared exactly, so the d column has to be the library's own distance to
    // the last bit; one worked out again by another formula could differ.
    EXPECT_EQ(got, dist) << adql;
  }
}

// The rest of WHERE filters the cone's stars, with SQL's nulls; the
// columns are the catalogue's, typed for the writer's number rules.
TEST_F(Run, FiltersAndCells) {
  std::vector<star_rec> all = cone(200, -40, 120);
  ASSERT_GT(all.size(), 20u);
  std::set<std::string> bright, dim_or_none;
  for (const star_rec &s : all) {
    // Magnitudes are stored in single precision. Narrowing first lets a star close to 8 or 14 fall
    // on the same side here as in the query.
    float m = static_cast<float>(s.mag);
    if (m >= 8 && m <= 14) bright.insert(id_of(s.reg, s.num));
  }
  keep k;
  // A circle of 2 degrees, the same as the 120 arcminutes of the cone above; the queries below add
  // their conditions to it.
  const char *circle = "CONTAINS(POINT('ICRS', ra, dec), CIRCLE('ICRS', 200, -40, 2)) = 1";
  ASSERT_EQ(run(std::string("SELECT * FROM tav.main WHERE ") + circle + " AND mag BETWEEN 8 AND 14", &k),
            tap_ok)
      << last_error;
  std::set<std::string> got;
  // The identifier is the first column of SELECT *, as the list of names below confirms.
  for (auto &r : k.text) got.insert(r[0]);
  EXPECT_EQ(got, bright);
  // The columns: those of the cone-search answer, types as the writer needs them.
  std::vector<std::string> names;
  for (auto &c : k.cols) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "region", "star", "ra", "dec", "pos_err", "mag",
                                             "mag_err", "band", "class", "plate", "epoch", "multiple"}));
  // The checks that follow read the first row, so there has to be one.
  ASSERT_FALSE(k.cells.empty());
  const std::vector<tap_cell> &c = k.cells[0];
  EXPECT_EQ(c[k.col("id")].kind, tap_text);
  EXPECT_EQ(c[k.col("region")].kind, tap_int);
  EXPECT_EQ(c[k.col("ra")].kind, tap_double);
  EXPECT_EQ(c[k.col("mag")].kind, tap_float);
  // Going to float and back changes nothing: the cell carries a single-precision value in a
  // double.
  EXPECT_EQ(c[k.col("mag")].d, static_cast<double>(static_cast<float>(c[k.col("mag")].d)));
  EXPECT_EQ(c[k.col("multiple")].kind, tap_bool);
  EXPECT_EQ(k.cols[k.col("plate")].latin1, 1);
  EXPECT_EQ(k.cols[k.col("ra")].ucd, "pos.eq.ra;meta.main");

  // Three-valued logic: NOT of a comparison with a null stays unknown, so
  // neither the comparison nor its negation keeps the row.
  size_t n_all, n_yes, n_no;
  keep a, y, n;
  ASSERT_EQ(run(std::string("SELECT id FROM tav.main WHERE ") + circle, &a), tap_ok);
  // A number plus NULL is null, and comparing a null gives unknown, so this must keep no row. The
  // next query puts NOT before the same comparison, and NOT of unknown is unknown too.
  ASSERT_EQ(run(std::string("SELECT id FROM tav.main WHERE ") + circle + " AND ra + NULL > 0", &y), tap_ok);
  ASSERT_EQ(run(std::string("SELECT id FROM tav.main WHERE ") + circle + " AND NOT ra + NULL > 0", &n),
            tap_ok);
  n_all = a.cells.size(), n_yes = y.cells.size(), n_no = n.cells.size();
  EXPECT_EQ(n_all, all.size());
  EXPECT_EQ(n_yes, 0u);
  EXPECT_EQ(n_no, 0u);
  keep o;
  // Unknown OR true is true. The stars all come back through the second condition, which shows
  // that the null side does not drop a row by itself.
  ASSERT_EQ(run(std::string("SELECT id FROM tav.main WHERE ") + circle + " AND (ra + NULL > 0 OR mag < 100)",
                &o),
            tap_ok);
  EXPECT_EQ(o.cells.size(), all.size());
  keep nul;
  // A division by zero gives a null in the cell and does not end the query with an error.
  ASSERT_EQ(run(std::string("SELECT ra + NULL AS x, region / 0 AS z FROM tav.main WHERE ") + circle, &nul),
            tap_ok);
  ASSERT_FALSE(nul.cells.empty());
  EXPECT_EQ(nul.cells[0][0].kind, tap_null);
  EXPECT_EQ(nul.cells[0][1].kind, tap_null);

  // An identifier in either spelling.
  std::string id = k.text[0][0];
  // The same identifier without its hyphen: "00001-00001" becomes "0000100001". Both spellings
  // must find the star, and the answer keeps the hyphen.
  std::string ten = id.substr(0, 5) + id.substr(6);
  for (const std::string &w : {id, ten}) {
    keep one;
    ASSERT_EQ(run(std::string("SELECT id FROM tav.main WHERE ") + circle + " AND id = '" + w + "'", &one),
              tap_ok);
    ASSERT_EQ(one.cells.size(), 1u) << w;
    EXPECT_EQ(one.text[0][0], id);
  }
  // Without a cone, an identifier or a region is a look-up.
  int reg = std::stoi(id.substr(0, 5));
  std::vector<star_rec> region;
  tav_query_reset(tq);
  // With star number 0 the library gives the whole region, which is what the condition on region
  // alone must give.
  ASSERT_EQ(tav_lookup(tq, reg, 0, keep_star, &region), TAV_OK);
  // The identifier may stand on either side of the equals sign, other conditions still filter what
  // the look-up finds, and a star number that the region does not have gives an empty answer and
  // no error.
  struct look {
    std::string adql;
    size_t rows;
  } looks[] = {
      {"SELECT id FROM tav.main WHERE id = '" + ten + "'", 1},
      {"SELECT id FROM tav.main WHERE '" + id + "' = id AND mag < 100", 1},
      {"SELECT id FROM tav.main WHERE region = " + std::to_string(reg), region.size()},
      {"SELECT \"region\" FROM tav.main WHERE \"region\" = " + std::to_string(reg), region.size()},
      {"SELECT id FROM tav.main WHERE id = '" + id.substr(0, 6) + "99999'", 0},
  };
  for (const look &x : looks) {
    keep one;
    ASSERT_EQ(run(x.adql, &one), tap_ok) << x.adql << "\n" << last_error;
    EXPECT_EQ(one.cells.size(), x.rows) << x.adql;
  }
}

// MAXREC cuts with OVERFLOW; TOP below it does not; ORDER BY sees every
// star before the best are given.
TEST_F(Run, LimitsAndOrder) {
  std::vector<star_rec> all = cone(100, 10, 120);
  // More stars than the limits of 10 below, so that those limits really cut something off.
  ASSERT_GT(all.size(), 30u);
  const std::string q = "FROM tav.main WHERE CONTAINS(POINT('ICRS', ra, dec), CIRCLE('ICRS', 100, 10, 2)) = 1";
  // Overflow says that MAXREC left rows out, not that it was reached: a limit equal to the number
  // of stars gives them all with overflow 0. TOP 5000 under a limit of 10 is cut by the limit and
  // gives 1, TOP 3 under the same limit is complete and gives 0. A limit of 0 gives the columns
  // alone, with overflow 0.
  struct lim {
    std::string adql;
    long long maxrec;
    size_t rows;
    int overflow;
  } cases[] = {
      {"SELECT TOP 10 id " + q, 100000, 10, 0},
      {"SELECT id " + q, 10, 10, 1},
      {"SELECT TOP 5000 id " + q, 10, 10, 1},
      {"SELECT id " + q, static_cast<long long>(all.size()), all.size(), 0},
      {"SELECT id " + q + " ORDER BY mag", 10, 10, 1},
      {"SELECT TOP 3 id " + q + " ORDER BY mag", 10, 3, 0},
      {"SELECT id " + q, 0, 0, 0},
      {"SELECT TOP 10 * FROM tav.main", 100000, 10, 0},
      {"SELECT * FROM tav.main", 7, 7, 1},
  };
  for (const lim &c : cases) {
    tap_context x = ctx();
    x.maxrec = c.maxrec;
    keep k;
    tap_result res;
    ASSERT_EQ(run(c.adql, &k, &res, &x), tap_ok) << c.adql << "\n" << last_error;
    // The columns are announced once for every one of these, also when the limit is 0 and no row
    // follows.
    EXPECT_EQ(k.begun, 1);
    EXPECT_EQ(k.cells.size(), c.rows) << c.adql << " maxrec " << c.maxrec;
    EXPECT_EQ(res.rows, static_cast<long long>(c.rows));
    EXPECT_EQ(res.overflow, c.overflow) << c.adql << " maxrec " << c.maxrec;
  }

  // The brightest five, and the faintest by position in the list, against
  // the library's stars sorted here (magnitudes as stored, in single).
  std::vector<float> mags;
  for (const star_rec &s : all) mags.push_back(static_cast<float>(s.mag));
  std::sort(mags.begin(), mags.end());
  for (int desc = 0; desc < 2; desc++) {
    keep k;
    // The key is given once by its position in the select list and once by its alias; both mean
    // the mag column.
    std::string adql = "SELECT TOP 5 id, mag AS m " + q + (desc ? " ORDER BY 2 DESC" : " ORDER BY m");
    ASSERT_EQ(run(adql, &k), tap_ok) << last_error;
    ASSERT_EQ(k.cells.size(), 5u);
    // Only magnitudes are compared, so stars of equal brightness may come in either order. For the
    // faintest, row 0 is matched with the last of the sorted list, row 1 with the one before it.
    for (size_t i = 0; i < 5; i++)
      EXPECT_EQ(k.cells[i][1].d, desc ? mags[mags.size() - 1 - i] : mags[i]) << adql << " row " << i;
  }
  // By distance: the library's distances, nearest first.
  std::vector<double> d;
  for (const star_rec &s : all) d.push_back(s.dist / 60);
  std::sort(d.begin(), d.end());
  keep k;
  ASSERT_EQ(run("SELECT TOP 4 DISTANCE(POINT(ra, dec), POINT(100, 10)) " + q + " ORDER BY 1", &k), tap_ok)
      << last_error;
  ASSERT_EQ(k.cells.size(), 4u);
  // A function without an alias gives the column its own name in lower case.
  EXPECT_EQ(k.cols[0].name, "distance");
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(k.cells[i][0].d, d[i]);
}

// An upload joined with the catalogue: every star within each row's
// radius, the library's cross-match pairs and separations; either order
// of the tables, ON or WHERE, CONTAINS or DISTANCE, a radius per row.
TEST_F(Run, UploadJoinIsTheCrossMatch) {
  // Each row tries something: "c" has no right ascension, "d" no radius, "e" has a circle that
  // crosses from 360 to 0 degrees, and the circle of "f", 1 degree at declination 89.9, takes in
  // the pole.
  std::vector<std::vector<std::string>> rows = {
      {"a", "30", "20", "0.3"},  {"b", "200.5", "-40.2", "0.5"}, {"c", "", "10", "0.5"},
      {"d", "100", "10", ""},    {"e", "359.99", "0", "0.2"},    {"f", "0", "89.9", "1"}};
  uploads.push_back(table_of("t", {{"name", k_text}, {"ra", k_double}, {"dec", k_double}, {"r", k_double}},
                             rows));
  uploads.back().cols[3].xtype = "timestamp";  // as the input said: handed on
  std::vector<double> ra, dec, radii;
  for (auto &r : rows) {
    // A missing coordinate becomes NaN, which is how a row without a position is given to the
    // library here.
    ra.push_back(r[1].empty() ? NAN : std::stod(r[1]));
    dec.push_back(std::stod(r[2]));
    // The upload has degrees and the library takes arcseconds: 0.5 becomes 1800.
    radii.push_back(r[3].empty() ? 0 : std::stod(r[3]) * 3600);
  }
  // The library's pairs, either with one radius for all rows or, when per_row is given, with one
  // for each.
  auto pairs = [&](const double *per_row, double radius) {
    tav_match_options mo;
    tav_match_options_init(&mo);
    // Every star within the radius is wanted, as SQL's join gives, and not only the best for each
    // row.
    mo.best = 0;
    mo.radius_arcsec = radius;
    mo.radii_arcsec = per_row;
    std::vector<std::string> v;
    tav_query_reset(tq);
    auto fn = [](void *u, const tav_match *m) {
      char b[12];
      char s[80];
      // 17 significant digits tell any two doubles apart, so equal strings mean equal separations.
      // The index is the row's place in ra and dec; got_pairs writes the same form from the ADQL
      // answer.
      snprintf(s, sizeof s, "%zu %s %.17g", m->index, tav_star_id(&m->star, b), m->sep_arcsec / 3600);
      static_cast<std::vector<std::string> *>(u)->push_back(s);
      return 0;
    };
    EXPECT_EQ(tav_crossmatch(tq, ra.data(), dec.data(), ra.size(), &mo, fn, &v), TAV_OK);
    return v;
  };
  // Row "d" has no radius: no star; row "c" no position.
  std::vector<double> per = radii;
  per[3] = 0;
  // Taking its position away drops row "d" from the match. This list is for the query that says
  // u.name <> 'd'.
  ra[3] = NAN;
  std::vector<std::string> want_fixed = pairs(nullptr, 0.4 * 3600);
  // With the position back, "d" takes part: a fixed radius needs nothing from its empty r.
  ra[3] = 100;
  std::vector<std::string> want_fixed_d = pairs(nullptr, 0.4 * 3600);
  // Away again for the radii by row, because a row with no radius must match nothing, not even a
  // star at distance 0.
  ra[3] = NAN;
  std::vector<std::string> want_per = pairs(per.data(), 0);
  ASSERT_GT(want_fixed_d.size(), 3u);
  ASSERT_GT(want_per.size(), 3u);

  // Turns the name in an answer back into the row's number, which is what the library's pairs
  // carry.
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < rows.size(); i++) index[rows[i][0]] = i;
  auto got_pairs = [&](const keep &k) {
    std::vector<std::string> v;
    // The columns are found by name, so the forms may write u.name or name.
    int n = k.col("name"), id = k.col("id"), d = k.col("d");
    for (size_t r = 0; r < k.cells.size(); r++) {
      char s[80];
      snprintf(s, sizeof s, "%zu %s %.17g", index[k.text[r][n]], k.text[r][id].c_str(), k.cells[r][d].d);
      v.push_back(s);
    }
    return v;
  };
  const char *dist = "DISTANCE(POINT('ICRS', s.ra, s.dec), POINT('ICRS', u.ra, u.dec)) AS d";
  // The vectors are compared in order, so each form must give the upload's rows in the library's
  // order, also when the catalogue stands first in FROM. An unqualified name is clear here, since
  // only the upload has that column.
  struct form {
    std::string adql;
    const std::vector<std::string> *want;
  } forms[] = {
      {std::string("SELECT u.name, s.id, ") + dist +
           " FROM TAP_UPLOAD.t AS u JOIN tav.main AS s ON 1 = CONTAINS(POINT('ICRS', s.ra, s.dec), "
           "CIRCLE('ICRS', u.ra, u.dec, 0.4))",
       &want_fixed_d},
      {std::string("SELECT name, s.id, ") + dist +
           " FROM tav.main AS s JOIN TAP_UPLOAD.t AS u ON CONTAINS(POINT('ICRS', s.ra, s.dec), "
           "CIRCLE('ICRS', u.ra, u.dec, 0.4)) = 1",
       &want_fixed_d},
      {std::string("SELECT name, s.id, ") + dist +
           " FROM tav.main AS s, TAP_UPLOAD.t AS u WHERE DISTANCE(POINT('ICRS', s.ra, s.dec), "
           "POINT('ICRS', u.ra, u.dec)) <= u.r",
       &want_per},
      {std::string("SELECT name, s.id, ") + dist +
           " FROM TAP_UPLOAD.t AS u JOIN tav.main AS s ON CONTAINS(POINT('ICRS', s.ra, s.dec), "
           "CIRCLE('ICRS', u.ra, u.dec, u.r)) = 1",
       &want_per},
      {std::string("SELECT name, s.id, ") + dist +
           " FROM TAP_UPLOAD.t AS u JOIN tav.main AS s ON CONTAINS(POINT('ICRS', s.ra, s.dec), "
           "CIRCLE('ICRS', u.ra, u.dec, 0.4)) = 1 WHERE u.name <> 'd'",
       &want_fixed},
  };
  for (const form &f : forms) {
    keep k;
    ASSERT_EQ(run(f.adql, &k), tap_ok) << f.adql << "\n" << last_error;
    EXPECT_EQ(got_pairs(k), *f.want) << f.adql;
  }

  // SELECT *: the catalogue keeps its names, the upload's clashing ones
  // are renamed by the house rule; a LEFT JOIN gives every upload row.
  keep k;
  ASSERT_EQ(run("SELECT * FROM TAP_UPLOAD.t AS u LEFT OUTER JOIN tav.main AS s ON "
                "1 = CONTAINS(POINT('ICRS', s.ra, s.dec), CIRCLE('ICRS', u.ra, u.dec, u.r))",
                &k),
            tap_ok)
      << last_error;
  std::vector<std::string> names;
  for (auto &c : k.cols) names.push_back(c.name);
  // The upload is first in FROM, so its four columns come first. Its ra and dec clash with the
  // catalogue's and become ra_1 and dec_1, while name and r stay.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"name", "ra_1", "dec_1", "r", "id", "region"}));
  // Index 7 is after the four upload columns and id, region and star: the catalogue's ra, not
  // renamed.
  EXPECT_EQ(names[7], "ra");
  EXPECT_EQ(k.cols[3].xtype, "timestamp");
  std::set<size_t> matched;
  // Reading stops at the first blank, so this takes the row's number from the front of the pair.
  for (const std::string &p : want_per) matched.insert(std::stoul(p));
  size_t alone = 0;
  for (size_t r = 0; r < k.cells.size(); r++)
    if (k.cells[r][k.col("id")].kind == tap_null) {
      alone++;
      // A row whose star side is null must have no pair in the library's answer.
      EXPECT_EQ(matched.count(index[k.text[r][0]]), 0u) << k.text[r][0];
    }
  // One row for each pair and one for each upload row without any. If 4 of the 6 rows had stars,
  // that would add 2.
  EXPECT_EQ(k.cells.size(), want_per.size() + rows.size() - matched.size());
  EXPECT_EQ(alone, rows.size() - matched.size());
}

// A large upload goes to the library in runs of rows: the answers are
// still those of one cross-match, in its order; a radius above the
// service's bound is refused before any row.
TEST_F(Run, UploadJoinInRuns) {
  std::vector<std::vector<std::string>> rows;
  std::vector<double> ra, dec;
  unsigned s = 11;
  for (int i = 0; i < 3000; i++) {
    // Unsigned arithmetic wraps, so the positions are the same on each run. The shift drops the
    // low bits, which vary least in a generator of this kind.
    s = s * 1103515245u + 12345u;
    // From 0 to 359.999 degrees in steps of a thousandth.
    double r = (s >> 8) % 360000 / 1000.0;
    s = s * 1103515245u + 12345u;
    // The sine of the declination is drawn evenly from -1 to 1, which spreads the rows evenly over
    // the sphere; drawing the declination itself would crowd them at the poles.
    double d = std::asin(((s >> 8) % 2000001 / 1000000.0) - 1) * 180 / M_PI;
    ra.push_back(r);
    dec.push_back(d);
    char a[32], b[32];
    // 17 digits, so that the upload's text reads back as exactly the doubles the library is given
    // below.
    snprintf(a, sizeof a, "%.17g", r);
    snprintf(b, sizeof b, "%.17g", d);
    rows.push_back({std::to_string(i), a, b});
  }
  uploads.push_back(table_of("big", {{"n", k_int}, {"ra", k_double}, {"dec", k_double}}, rows));
  tav_match_options mo;
  tav_match_options_init(&mo);
  mo.best = 0;
  mo.radius_arcsec = 0.5 * 3600;
  std::vector<std::string> want;
  tav_query_reset(tq);
  auto fn = [](void *u, const tav_match *m) {
    char b[12];
    static_cast<std::vector<std::string> *>(u)->push_back(std::to_string(m->index) + " " +
                                                          tav_star_id(&m->star, b));
    return 0;
  };
  ASSERT_EQ(tav_crossmatch(tq, ra.data(), dec.data(), ra.size(), &mo, fn, &want), TAV_OK);
  // More pairs than rows, so there is enough here for the order of several stars to a row to
  // matter.
  ASSERT_GT(want.size(), 3000u);
  keep k;
  ASSERT_EQ(run("SELECT u.n, s.id FROM TAP_UPLOAD.big AS u JOIN tav.main AS s ON "
                "1 = CONTAINS(POINT('ICRS', s.ra, s.dec), CIRCLE('ICRS', u.ra, u.dec, 0.5))",
                &k),
            tap_ok)
      << last_error;
  std::vector<std::string> got;
  for (size_t r = 0; r < k.cells.size(); r++) got.push_back(std::to_string(k.cells[r][0].i) + " " + k.text[r][1]);
  // Order counts: where one run of rows ends and the next begins must leave no gap, no repeat and
  // no change of order.
  EXPECT_EQ(got, want);

  // Through a cache far smaller than the rows' regions the library warns
  // that regions are read again: the answer is the same and whole.
  tav_options small;
  tav_options_init(&small);
  // 64 KiB.
  small.cache_bytes = 64 << 10;
  tav_catalogue *scat = nullptr;
  ASSERT_EQ(tav_open(dir.c_str(), &small, &scat), TAV_OK);
  tav_query *sq = tav_query_new(scat);
  tap_context sc = ctx();
  sc.catalogue = scat;
  sc.query = sq;
  keep sk;
  tap_result sres;
  EXPECT_EQ(run("SELECT u.n, s.id FROM TAP_UPLOAD.big AS u JOIN tav.main AS s ON "
                "1 = CONTAINS(POINT('ICRS', s.ra, s.dec), CIRCLE('ICRS', u.ra, u.dec, 0.5))",
                &sk, &sres, &sc),
            tap_ok)
      << last_error;
  // The library's warning about reading regions again must not be taken for damage in the
  // catalogue.
  EXPECT_EQ(sres.damaged, 0);
  EXPECT_EQ(sk.text, k.text);
  // The second query goes before its catalogue, as in the suite's own tear-down.
  tav_query_free(sq);
  tav_close(scat);

  tap_context x = ctx();
  // In degrees, like the radius in the query: 0.5 is above it. The refusal has to come before
  // begin, which the last check of this test confirms.
  x.max_join_radius = 0.25;
  keep far;
  EXPECT_EQ(run("SELECT * FROM TAP_UPLOAD.big AS u JOIN tav.main AS s ON "
                "1 = CONTAINS(POINT('ICRS', s.ra, s.dec), CIRCLE('ICRS', u.ra, u.dec, 0.5))",
                &far, nullptr, &x),
            tap_refused);
  EXPECT_EQ(last_error, "the join's radius, 0.5 deg, is larger than the service takes (0.25 deg)");
  EXPECT_EQ(far.begun, 0);
}

// An upload or a TAP_SCHEMA table alone, from memory.
TEST_F(Run, TablesAlone) {
  // The last row has no size, which is a null in the cases below.
  schema.push_back(table_of("tables", {{"schema_name", k_text}, {"table_name", k_text}, {"size", k_int}},
                            {{"tav", "tav.main", "20000"},
                             {"TAP_SCHEMA", "TAP_SCHEMA.tables", "5"},
                             {"TAP_SCHEMA", "TAP_SCHEMA.columns", ""}}));
  // Table names match in any case. A null size sorts before the numbers when descending. In the
  // LIKE pattern % stands for any run and _ for one character, so it takes TAP_SCHEMA.tables,
  // while tav.main passes by its size. The row without a size passes neither side: its comparison
  // is unknown and its name does not fit.
  struct c {
    const char *adql;
    std::vector<std::string> want;
  } cases[] = {
      {"SELECT table_name FROM TAP_SCHEMA.tables WHERE schema_name = 'TAP_SCHEMA' ORDER BY table_name",
       {"TAP_SCHEMA.columns", "TAP_SCHEMA.tables"}},
      {"SELECT DISTINCT schema_name FROM tap_schema.TABLES ORDER BY 1 DESC", {"tav", "TAP_SCHEMA"}},
      {"SELECT table_name FROM TAP_SCHEMA.tables WHERE size IS NULL", {"TAP_SCHEMA.columns"}},
      {"SELECT table_name FROM TAP_SCHEMA.tables WHERE size > 10 OR table_name LIKE '%.t_bles'",
       {"tav.main", "TAP_SCHEMA.tables"}},
      {"SELECT table_name FROM TAP_SCHEMA.tables ORDER BY size DESC",
       {"TAP_SCHEMA.columns", "tav.main", "TAP_SCHEMA.tables"}},
      {"SELECT LOWER(schema_name) || '/' || table_name AS p FROM TAP_SCHEMA.tables WHERE size IN (5, 7)",
       {"tap_schema/TAP_SCHEMA.tables"}},
  };
  for (const c &x : cases) {
    keep k;
    ASSERT_EQ(run(x.adql, &k), tap_ok) << x.adql << "\n" << last_error;
    std::vector<std::string> got;
    // Each query selects one column, so the first cell is the whole row.
    for (auto &r : k.text) got.push_back(r[0]);
    EXPECT_EQ(got, x.want) << x.adql;
  }
}

// Aggregates without GROUP BY: one row over every row that passes.
TEST_F(Run, Aggregates) {
  std::vector<star_rec> all = cone(100, 10, 120);
  // Start values outside any magnitude, so the first star replaces both.
  float lo = 1e9, hi = -1e9;
  for (const star_rec &s : all) {
    lo = std::min(lo, static_cast<float>(s.mag));
    hi = std::max(hi, static_cast<float>(s.mag));
  }
  keep k;
  ASSERT_EQ(run("SELECT COUNT(*) AS n, MIN(mag), MAX(mag), COUNT(epoch) FROM tav.main WHERE "
                "CONTAINS(POINT('ICRS', ra, dec), CIRCLE('ICRS', 100, 10, 2)) = 1",
                &k),
            tap_ok)
      << last_error;
  ASSERT_EQ(k.cells.size(), 1u);
  EXPECT_EQ(k.cells[0][0].i, static_cast<long long>(all.size()));
  EXPECT_EQ(k.cols[1].name, "min");
  // MIN keeps the type of its column, single precision here, while a count is a long whatever it
  // counts.
  EXPECT_EQ(k.cols[1].datatype, "float");
  EXPECT_EQ(k.cells[0][1].kind, tap_float);
  EXPECT_EQ(k.cells[0][1].d, lo);
  EXPECT_EQ(k.cells[0][2].d, hi);
  EXPECT_EQ(k.cols[3].datatype, "long");

  // With no cone, the whole sky: every star, once.
  keep sky;
  ASSERT_EQ(run("SELECT COUNT(*), MIN(id), MAX(region) FROM tav.main", &sky), tap_ok) << last_error;
  // A circle of 10800 arcminutes is 180 degrees, which from the pole covers the whole sphere.
  EXPECT_EQ(sky.cells[0][0].i, static_cast<long long>(cone(0, 90, 10800).size()));
  // The number given to tavmake. It is twice the context's maxrec, so that limit has to count rows
  // of the answer and not the stars that go into it.
  EXPECT_EQ(sky.cells[0][0].i, 200000);

  // The size of "c" is the largest 64-bit signed integer, put there for the overflow below; "b"
  // has no size and "c" no x.
  schema.push_back(table_of("tables", {{"table_name", k_text}, {"size", k_int}, {"x", k_double}},
                            {{"a", "3", "1.5"}, {"b", "", "2"}, {"c", "9223372036854775807", ""}}));
  keep t;
  // Rows "a" and "b" pass. Nulls are left out of each function: the sum is 3, COUNT(size) is 1,
  // and the mean of 1.5 and 2 is 1.75. The second SUM needs a name of its own and gets sum_1.
  ASSERT_EQ(run("SELECT SUM(size), AVG(x), COUNT(size), MAX(table_name), SUM(size) FROM TAP_SCHEMA.tables "
                "WHERE table_name <> 'c'",
                &t),
            tap_ok)
      << last_error;
  ASSERT_EQ(t.cells.size(), 1u);
  EXPECT_EQ(t.cells[0][0].kind, tap_int);
  EXPECT_EQ(t.cells[0][0].i, 3);
  EXPECT_EQ(t.cells[0][1].d, 1.75);
  EXPECT_EQ(t.cells[0][2].i, 1);
  EXPECT_EQ(t.text[0][3], "b");
  EXPECT_EQ(t.cols[4].name, "sum_1");
  // An integer sum that overflows has no value; nothing to sum neither.
  keep o;
  // AND binds tighter than OR, so "c" passes by the first part and "a" by size = 3. Adding 3 to
  // the largest integer does not fit, and the sum is null, not a wrapped number.
  ASSERT_EQ(run("SELECT SUM(size), AVG(x) FROM TAP_SCHEMA.tables WHERE size > 0 AND x IS NULL OR size = 3", &o),
            tap_ok);
  EXPECT_EQ(o.cells[0][0].kind, tap_null);
  keep e;
  // Without a row that passes there is still one row in the answer: the count is 0 and the sum is
  // null.
  ASSERT_EQ(run("SELECT COUNT(*), SUM(size) FROM TAP_SCHEMA.tables WHERE size < 0", &e), tap_ok);
  EXPECT_EQ(e.cells[0][0].i, 0);
  EXPECT_EQ(e.cells[0][1].kind, tap_null);
}

// The deadline, the client's abort and a sink that stops.
TEST_F(Run, StopsCleanly) {
  tap_context x = ctx();
  // The time is up as soon as the query starts. The condition on mag means a scan, which has to
  // look at the clock by itself since it may find no row to give.
  x.timeout = 0;
  keep k;
  EXPECT_EQ(run("SELECT * FROM tav.main WHERE mag < 0", &k, nullptr, &x), tap_limit);
  EXPECT_EQ(last_error, "query ran past 0 s");
  // Set before the run, so the query has to see it before the first row. The context holds only
  // its address, so abort must live as long as the run.
  std::atomic<int> abort{1};
  x = ctx();
  x.cancel = &abort;
  keep a;
  EXPECT_EQ(run("SELECT TOP 5 * FROM tav.main", &a, nullptr, &x), tap_stopped);
  EXPECT_TRUE(a.cells.empty());
  keep s;
  // The sink refuses to go on at its third row: the status says stopped, and none of the other
  // rows that TOP 50 allows may follow.
  s.stop_after = 3;
  EXPECT_EQ(run("SELECT TOP 50 id FROM tav.main", &s), tap_stopped);
  EXPECT_EQ(s.cells.size(), 3u);
}

// What a query will read, told before it runs: only a scan that filters,
// sorts or counts and an upload join may read the whole catalogue.
TEST_F(Run, ShapeBeforeTheRun) {
  uploads.push_back(table_of("t", {{"ra", k_double}, {"dec", k_double}}, {{"1", "2"}}));
  struct c {
    const char *adql;
    // Small means the read is bounded; cone means there is one circle whose place can be told. TOP
    // 5 alone is small, but with ORDER BY every star has to be seen before the first five are
    // known. COUNT and DISTINCT need the whole scan too. A query that will be refused reads
    // nothing and counts as small.
    int small, cone;
  } cases[] = {
      {"SELECT * FROM tav.main WHERE 1 = CONTAINS(POINT('ICRS', ra, dec), CIRCLE('ICRS', 10, 20, 0.1))", 1, 1},
      {"SELECT TOP 5 * FROM tav.main", 1, 0},
      {"SELECT * FROM tav.main WHERE id = '00001-00001'", 1, 0},
      {"SELECT * FROM TAP_SCHEMA.tables", 1, 0},
      {"SELECT * FROM tav.main WHERE mag < 3", 0, 0},
      {"SELECT TOP 5 * FROM tav.main ORDER BY mag", 0, 0},
      {"SELECT COUNT(*) FROM tav.main", 0, 0},
      {"SELECT DISTINCT band FROM tav.main", 0, 0},
      {"SELECT * FROM TAP_UPLOAD.t AS u JOIN tav.main AS s ON "
       "1 = CONTAINS(POINT('ICRS', s.ra, s.dec), CIRCLE('ICRS', u.ra, u.dec, 0.01))", 0, 0},
      {"SELECT * FROM tav.main GROUP BY band", 1, 0},  // refused at once
  };
  for (const c &k : cases) {
    tap_shape sh;
    tap_shape_of(ctx(), k.adql, &sh);
    EXPECT_EQ(sh.small, k.small) << k.adql;
    EXPECT_EQ(sh.cone, k.cone) << k.adql;
  }
  tap_shape sh;
  // For a cone the shape also carries the centre and the radius, in degrees as written in the
  // query.
  tap_shape_of(ctx(), cases[0].adql, &sh);
  EXPECT_EQ(sh.ra, 10);
  EXPECT_EQ(sh.dec, 20);
  EXPECT_EQ(sh.radius_deg, 0.1);
}

// What is outside the subset, or hostile: a refusal naming it, with its
// place, and nothing handed to the sink.
TEST_F(Run, RefusesWithoutAnswering) {
  // It has ra and dec as the catalogue does, which makes an unqualified ra ambiguous in the join
  // below.
  uploads.push_back(table_of("t", {{"ra", k_double}, {"dec", k_double}}, {{"1", "2"}}));
  // Well formed, with each parenthesis closed, so the depth is the only reason to refuse it.
  std::string deep = "SELECT ra FROM tav.main WHERE " + std::string(5000, '(') + "1 = 1" + std::string(5000, ')');
  // 1 MiB in one literal, four times the bound. Size gives tap_limit, where the other cases give
  // tap_refused.
  std::string huge = "SELECT ra FROM tav.main WHERE plate = '" + std::string(1 << 20, 'x') + "'";
  // The text, a part of the message and the status. DISTANCE is refused in two ways: with no cone
  // in the query, and with a point, (1, 3), that is not the cone's centre, (1, 2).
  struct c {
    std::string adql;
    const char *says;
    int status;
  } cases[] = {
      {"SELECT ra FROM tav.main WHERE plate = 'abc", "not closed (no ending '), at line 1, column 39", tap_refused},
      {"SELECT 123456789012345678901234567890 FROM tav.main", "out of range, at line 1, column 8", tap_refused},
      {deep, "deeper than 64 levels", tap_refused},
      {huge, "longer than 256 KiB", tap_limit},
      {"SELECT * FROM tav.main WHERE id = '1' OR '1' = '1'; DROP TABLE tav.main --",
       "expected the end of the query, found DROP", tap_refused},
      {"SELECT * FROM tav.main WHERE id = ''; SELECT 1 FROM x.y", "found SELECT", tap_refused},
      {"SELECT bogus FROM tav.main", "no column bogus in tav.main, at line 1, column 8", tap_refused},
      {"SELECT dist FROM tav.main", "DISTANCE(POINT(...), POINT(...))", tap_refused},
      {"SELECT ra FROM tav.main AS s JOIN TAP_UPLOAD.t AS u ON 1 = CONTAINS(POINT(s.ra, s.dec), "
       "CIRCLE(u.ra, u.dec, 1))",
       "column ra is ambiguous: it is in s and in u", tap_refused},
      {"SELECT * FROM tav.other", "no table tav.other", tap_refused},
      {"SELECT * FROM TAP_UPLOAD.nope", "no uploaded table nope", tap_refused},
      {"SELECT * FROM TAP_SCHEMA.nope", "no table TAP_SCHEMA.nope", tap_refused},
      {"SELECT FOO(ra) FROM tav.main", "unknown function FOO", tap_refused},
      {"SELECT COUNT(*), ra FROM tav.main", "needs GROUP BY, which is not supported", tap_refused},
      {"SELECT COUNT(*) + 1 FROM tav.main", "taken only as a whole item", tap_refused},
      {"SELECT * FROM tav.main WHERE 1 = CONTAINS(POINT(ra, dec), BOX('ICRS', 1, 2, 3, 4))",
       "BOX is not supported", tap_refused},
      {"SELECT * FROM tav.main WHERE 1 = INTERSECTS(POINT(ra, dec), CIRCLE(1, 2, 3))",
       "INTERSECTS is not supported", tap_refused},
      {"SELECT * FROM tav.main WHERE 1 = CONTAINS(POINT('GALACTIC', ra, dec), CIRCLE('GALACTIC', 1, 2, 3))",
       "coordinate system 'GALACTIC' is not supported", tap_refused},
      {"SELECT * FROM tav.main WHERE 0 = CONTAINS(POINT(ra, dec), CIRCLE(1, 2, 3))",
       "CONTAINS(...) = 1 only", tap_refused},
      {"SELECT * FROM tav.main WHERE mag < 3 OR 1 = CONTAINS(POINT(ra, dec), CIRCLE(1, 2, 3))",
       "CONTAINS is taken only as 1 = CONTAINS", tap_refused},
      {"SELECT * FROM tav.main WHERE 1 = CONTAINS(POINT(ra, dec), CIRCLE(1, 2, 3)) AND "
       "1 = CONTAINS(POINT(ra, dec), CIRCLE(5, 2, 3))",
       "once in a query", tap_refused},
      {"SELECT DISTANCE(POINT(ra, dec), POINT(1, 2)) FROM tav.main", "DISTANCE is taken between", tap_refused},
      {"SELECT DISTANCE(POINT(ra, dec), POINT(1, 3)) FROM tav.main WHERE "
       "1 = CONTAINS(POINT(ra, dec), CIRCLE(1, 2, 3))",
       "DISTANCE is taken between", tap_refused},
      {"SELECT * FROM tav.main WHERE 1 = CONTAINS(POINT(ra, dec), CIRCLE(1, 95, 3))", "off the sky",
       tap_refused},
      {"SELECT * FROM tav.main WHERE 1 = CONTAINS(POINT(ra, dec), CIRCLE(1, 5, -3))", "negative", tap_refused},
      {"SELECT * FROM TAP_UPLOAD.t AS u JOIN tav.main AS s ON s.mag < 3", "needs, in ON or WHERE",
       tap_refused},
      {"SELECT * FROM TAP_UPLOAD.t AS u, TAP_UPLOAD.t AS v", "between an uploaded table", tap_refused},
      {"SELECT * FROM TAP_UPLOAD.t WHERE 1 = CONTAINS(POINT(ra, dec), CIRCLE(1, 2, 3))",
       "needs the catalogue tav.main", tap_refused},
      {"SELECT * FROM tav.main WHERE multiple", "no condition by itself", tap_refused},
      {"SELECT * FROM tav.main WHERE mag = 'x'", "cannot compare a number with text", tap_refused},
      {"SELECT mag > 3 FROM tav.main", "a condition is not a column", tap_refused},
      {"SELECT * FROM tav.main ORDER BY 20", "the result has 13 columns", tap_refused},
      {"SELECT plate + 1 FROM tav.main", "a number is wanted here, not text", tap_refused},
      {"SELECT u.* FROM tav.main", "no table u in FROM", tap_refused},
  };
  for (const c &x : cases) {
    keep k;
    // Only the first 200 characters are shown, since two of the texts are thousands of characters
    // long and more.
    EXPECT_EQ(run(x.adql, &k), x.status) << x.adql.substr(0, 200) << "\n -> " << last_error;
    EXPECT_NE(last_error.find(x.says), std::string::npos) << x.adql.substr(0, 200) << "\n -> " << last_error;
    // The sink must not even have been told the columns, so a caller can still answer with an
    // error alone.
    EXPECT_EQ(k.begun, 0) << x.adql.substr(0, 200);
  }
}

}  // namespace
