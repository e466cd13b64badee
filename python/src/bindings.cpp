// The extension module tav._tav: the library's catalogue, searches and
// cross-match as plain columns (numpy arrays), or one structured array a
// cone.  The package above it turns the columns into astropy tables; every
// search runs with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pthread.h>

#include <tav/tav.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace {

// Catalogues opened in this process: what a Dask worker's reuse of its
// handle is checked by.
std::atomic<long> g_opens{0};

// Bumped in the child of every fork.  A handle opened before a fork may
// have had its cache locks held by a thread the child does not have, so
// in the child it refuses every use (and is never closed) instead of
// hanging there.
std::atomic<unsigned> g_forks{0};
void after_fork_in_child() { g_forks.fetch_add(1, std::memory_order_relaxed); }

PyObject *g_catalogue_error = nullptr;

// Not a library status: the handle belongs to the parent of a fork.
constexpr int kForked = -1;

struct TavError {
  int status;
  std::string message;
};

[[noreturn]] void fail(int status, const char *message) {
  throw TavError{status, message && *message ? message : tav_status_name(status)};
}

// The library's status as the Python exception a user expects.
void translate(const TavError &e) {
  PyObject *type = g_catalogue_error;
  switch (e.status) {
  case TAV_NOTFOUND: type = PyExc_FileNotFoundError; break;
  case TAV_RANGE: type = PyExc_ValueError; break;
  case TAV_NOMEM: type = PyExc_MemoryError; break;
  case TAV_TIMEOUT: type = PyExc_TimeoutError; break;
  case TAV_IO: type = PyExc_OSError; break;
  default: break;
  }
  PyErr_SetString(type, e.message.c_str());
}

struct Warning {
  int kind;
  std::string path, message;
};

void on_warning(void *user, int kind, const char *path, const char *message) {
  auto *w = static_cast<std::vector<Warning> *>(user);
  w->push_back({kind, path ? path : "", message ? message : ""});
}

// Text as numpy's fixed-width unicode (UCS4), NUL-padded to width.
void put_ucs4(uint32_t *out, const char *text, size_t width) {
  size_t k = 0;
  for (; k < width && text[k]; ++k) out[k] = static_cast<unsigned char>(text[k]);
  for (; k < width; ++k) out[k] = 0;
}

py::array ucs4_array(const std::vector<std::string> &v, size_t width) {
  width = std::max<size_t>(width, 1);
  py::array a(py::dtype("U" + std::to_string(width)), std::vector<py::ssize_t>{static_cast<py::ssize_t>(v.size())});
  auto *p = static_cast<uint32_t *>(a.mutable_data());
  for (size_t i = 0; i < v.size(); ++i) put_ucs4(p + i * width, v[i].c_str(), width);
  return a;
}

// The stars of a search, a column each; index and sep only for the
// searches that give them (several cones, the cross-match).  Magnitudes
// and the position error are kept as stored, in single precision.
// source_width: the catalogue's widest source identifier, 0 without a
// source map (the column's width, the same for every search).
struct Rows {
  size_t source_width = 0;
  std::vector<int64_t> index;
  std::vector<int32_t> region, number;
  std::vector<double> ra, dec, epoch, dist, pa, sep;
  std::vector<float> pos_err, mag, mag_err;
  std::vector<int16_t> band, cls;
  std::vector<uint32_t> plate;  // 4 UCS4 characters a row
  std::vector<uint32_t> id;     // 11 UCS4 characters a row
  std::vector<uint8_t> multiple;
  std::vector<std::string> source;
  std::vector<Warning> warnings;

  void add(const tav_star &s) {
    region.push_back(s.region);
    number.push_back(s.number);
    ra.push_back(s.ra);
    dec.push_back(s.dec);
    pos_err.push_back(static_cast<float>(s.pos_err));
    mag.push_back(static_cast<float>(s.mag));
    mag_err.push_back(static_cast<float>(s.mag_err));
    band.push_back(static_cast<int16_t>(s.band));
    cls.push_back(static_cast<int16_t>(s.cls));
    size_t at = plate.size();
    plate.resize(at + 4);
    put_ucs4(plate.data() + at, s.plate, 4);
    char buf[16];
    tav_star_id(&s, buf);
    at = id.size();
    id.resize(at + 11);
    put_ucs4(id.data() + at, buf, 11);
    multiple.push_back(s.multiple == 'T');
    epoch.push_back(s.epoch);
    dist.push_back(s.dist);
    pa.push_back(s.pa);
    if (source_width) source.push_back(s.source_id ? s.source_id : "");
  }
};

template <class T> py::array_t<T> to_array(const std::vector<T> &v) {
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
  return a;
}

py::array typed_array(const char *dtype, const void *data, size_t n, size_t bytes) {
  py::array a(py::dtype(dtype), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  if (n) std::memcpy(a.mutable_data(), data, bytes);
  return a;
}

py::dict columns(const Rows &r) {
  size_t n = r.ra.size();
  py::dict d;
  d["index"] = to_array(r.index);  // taken only by the searches that fill it
  d["id"] = typed_array("U11", r.id.data(), n, r.id.size() * 4);
  if (r.source_width) d["source_id"] = ucs4_array(r.source, r.source_width);
  d["region"] = to_array(r.region);
  d["star"] = to_array(r.number);
  d["ra"] = to_array(r.ra);
  d["dec"] = to_array(r.dec);
  d["pos_err"] = to_array(r.pos_err);
  d["mag"] = to_array(r.mag);
  d["mag_err"] = to_array(r.mag_err);
  d["band"] = to_array(r.band);
  d["class"] = to_array(r.cls);
  d["plate"] = typed_array("U4", r.plate.data(), n, r.plate.size() * 4);
  d["epoch"] = to_array(r.epoch);
  d["multiple"] = typed_array("?", r.multiple.data(), n, n);
  d["dist"] = to_array(r.dist);
  d["pa"] = to_array(r.pa);
  d["sep"] = to_array(r.sep);
  return d;
}

// One star of Catalogue.cone_array, laid out as numpy's packed record of
// cone_dtype() below, so that a search's stars become an array in one copy.
#pragma pack(push, 1)
struct ConeRecord {
  uint32_t id[11];
  int32_t region, number;
  double ra, dec;
  float pos_err, mag, mag_err;
  int16_t band, cls;
  uint32_t plate[4];
  double epoch;
  uint8_t multiple;
  double dist, pa;
};
#pragma pack(pop)

// The fields of cone_array, in cone()'s column order (source_id, when
// there is one, goes after id).
const char *const kConeFields[][2] = {
    {"id", "U11"}, {"region", "i4"}, {"star", "i4"}, {"ra", "f8"}, {"dec", "f8"},
    {"pos_err", "f4"}, {"mag", "f4"}, {"mag_err", "f4"}, {"band", "i2"}, {"class", "i2"},
    {"plate", "U4"}, {"epoch", "f8"}, {"multiple", "?"}, {"dist", "f8"}, {"pa", "f8"}};

py::dtype cone_dtype(size_t source_width) {
  py::list fields;
  for (const auto &f : kConeFields) {
    fields.append(py::make_tuple(f[0], f[1]));
    if (source_width && std::strcmp(f[0], "id") == 0)
      fields.append(py::make_tuple("source_id", "U" + std::to_string(source_width)));
  }
  return py::dtype::from_args(fields);
}

// The plain record's dtype, made once (never freed: the module lives as
// long as the interpreter).
const py::dtype &plain_cone_dtype() {
  static py::dtype *d = [] {
    auto *t = new py::dtype(cone_dtype(0));
    if (static_cast<size_t>(t->itemsize()) != sizeof(ConeRecord))
      throw std::runtime_error("tav: the cone record does not match its dtype");
    return t;
  }();
  return *d;
}

struct ConeRecords {
  std::vector<ConeRecord> rows;
  std::vector<std::string> source;
  size_t source_width = 0;  // as Rows'
  std::vector<Warning> warnings;

  void add(const tav_star &s) {
    ConeRecord r;
    char buf[16];
    tav_star_id(&s, buf);
    put_ucs4(r.id, buf, 11);
    r.region = s.region;
    r.number = s.number;
    r.ra = s.ra;
    r.dec = s.dec;
    r.pos_err = static_cast<float>(s.pos_err);
    r.mag = static_cast<float>(s.mag);
    r.mag_err = static_cast<float>(s.mag_err);
    r.band = static_cast<int16_t>(s.band);
    r.cls = static_cast<int16_t>(s.cls);
    put_ucs4(r.plate, s.plate, 4);
    r.epoch = s.epoch;
    r.multiple = s.multiple == 'T';
    r.dist = s.dist;
    r.pa = s.pa;
    rows.push_back(r);
    if (source_width) source.push_back(s.source_id ? s.source_id : "");
  }

  py::array array() const {
    size_t n = rows.size();
    if (!source_width) {
      py::array a(plain_cone_dtype(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
      if (n) std::memcpy(a.mutable_data(), rows.data(), n * sizeof(ConeRecord));
      return a;
    }
    // With the importer's identifiers, of the catalogue's width: row by row.
    size_t w = source_width;
    py::array a(cone_dtype(w), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
    auto *out = static_cast<char *>(a.mutable_data());
    size_t size = static_cast<size_t>(a.itemsize()), head = 11 * 4, src = w * 4;
    for (size_t i = 0; i < n; ++i) {
      const char *r = reinterpret_cast<const char *>(&rows[i]);
      char *o = out + i * size;
      std::memcpy(o, r, head);
      put_ucs4(reinterpret_cast<uint32_t *>(o + head), source[i].c_str(), w);
      std::memcpy(o + head + src, r + head, sizeof(ConeRecord) - head);
    }
    return a;
  }
};

// A search's stars as the caller takes them.
py::object result(const Rows &r) { return columns(r); }
py::object result(const ConeRecords &r) { return r.array(); }

py::list warnings_list(const std::vector<Warning> &ws) {
  py::list l;
  for (const auto &w : ws) l.append(py::make_tuple(w.kind, w.path, w.message));
  return l;
}

// The row sink of a search: the first `keep` stars (all with keep < 0).
// An unsorted limit is kept here rather than by the library, which would
// stop at the limit and leave the number of stars in the cone unknown.
template <class Out> struct Sink {
  Out *out;
  long keep = -1, handed = 0;

  static int call(void *user, const tav_star *s) {
    auto *k = static_cast<Sink *>(user);
    if (k->keep < 0 || k->handed < k->keep) {
      k->out->add(*s);
      ++k->handed;
    }
    return 0;
  }
};

struct QueryFree {
  void operator()(tav_query *q) const { tav_query_free(q); }
};
using Query = std::unique_ptr<tav_query, QueryFree>;

// The filters every position or identifier search shares.
struct Filters {
  double mag_lo = -INFINITY, mag_hi = INFINITY;
  int sort = 0;
  bool descending = false;
  long limit = 0;
};

// What a search says beside its stars.
struct Outcome {
  bool complete = true;
  long found = 0;
};

void check(tav_query *q, int st, size_t cone = static_cast<size_t>(-1)) {
  if (st == TAV_OK) return;
  std::string msg = tav_errmsg(q);
  if (msg.empty()) msg = tav_status_name(st);
  if (cone != static_cast<size_t>(-1)) msg = "cone " + std::to_string(cone) + ": " + msg;
  throw TavError{st, msg};
}

// Runs q (set up but for the limit) into out with the filters' limit;
// a star or source that is not there is an empty result, as tav -g prints
// none.
template <class Out>
Outcome run(tav_query *q, Out *out, const Filters &f, bool by_id = false, const char *source = nullptr) {
  Sink<Out> sink{out};
  bool own_limit = f.sort == 0 && f.limit > 0;
  check(q, tav_set_limit(q, own_limit ? 0 : f.limit));
  if (own_limit) sink.keep = f.limit;
  int st = source ? tav_find_source(q, source, Sink<Out>::call, &sink) : tav_run(q, Sink<Out>::call, &sink);
  if (!(st == TAV_OK || (by_id && st == TAV_NOTFOUND))) check(q, st);
  tav_counts c{};
  tav_query_counts(q, &c);
  Outcome o;
  o.found = st == TAV_NOTFOUND ? 0 : c.found;
  o.complete = c.complete != 0 && !(own_limit && c.found > f.limit);
  return o;
}

class Catalogue {
public:
  Catalogue(const std::string &path, size_t cache_bytes, py::object tables_dir) : path_(path) {
    if (path.find('\0') != std::string::npos) fail(TAV_RANGE, "the catalogue path holds a NUL character");
    tav_options opt;
    tav_options_init(&opt);
    opt.cache_bytes = cache_bytes;
    std::string tables;
    if (!tables_dir.is_none()) {
      tables = tables_dir.cast<std::string>();
      if (tables.find('\0') != std::string::npos) fail(TAV_RANGE, "the tables path holds a NUL character");
      opt.tables_dir = tables.c_str();
    }
    tav_catalogue *cat = nullptr;
    int st;
    {
      py::gil_scoped_release nogil;
      st = tav_open(path.c_str(), &opt, &cat);
    }
    if (!cat) fail(TAV_NOMEM, "no memory to open the catalogue");
    cat_.reset(cat);
    if (st != TAV_OK) fail(st, tav_catalogue_errmsg(cat));
    source_width_ = tav_has_source_ids(cat) ? std::max<size_t>(tav_source_id_width(cat), 1) : 0;
    ++g_opens;
  }

  ~Catalogue() {
    // Closing a parent's handle could wait for a lock no thread here holds.
    if (forked()) (void)cat_.release();
  }

  const std::string &path() const { return path_; }
  long regions() { return tav_region_count(cat()); }
  bool has_source_ids() { return source_width() != 0; }
  size_t source_width() {
    cat();
    return source_width_;
  }
  bool usable() const { return !forked(); }

  py::dict cache_info() {
    tav_cache_stats st;
    tav_cache_info(cat(), &st);
    py::dict d;
    d["bytes"] = st.bytes;
    d["budget"] = st.budget;
    d["hits"] = st.hits;
    d["misses"] = st.misses;
    return d;
  }

  // Which catalogue this is (tav_describe), worked out without the GIL on
  // the first call: it opens every region file once.
  tav_catalogue_info identity() {
    tav_catalogue *c = cat();
    tav_catalogue_info in;
    int st;
    {
      py::gil_scoped_release nogil;
      st = tav_describe(c, &in);
    }
    if (st != TAV_OK) fail(st, "the catalogue's files could not be read again to describe it");
    return in;
  }
  std::string fingerprint() { return identity().fingerprint; }
  py::dict describe() {
    tav_catalogue_info in = identity();
    py::dict d;
    d["fingerprint"] = std::string(in.fingerprint);
    d["regions"] = in.regions;
    d["region_files"] = in.region_files;
    d["missing"] = in.missing;
    d["damaged"] = in.damaged;
    d["first_missing"] = in.first_missing;
    d["first_damaged"] = in.first_damaged;
    d["region_bytes"] = in.region_bytes;
    d["stars"] = in.stars;
    d["table_bytes"] = in.table_bytes;
    d["source_bytes"] = in.source_bytes;
    return d;
  }

  // One cone or annulus: (columns, complete, found, warnings).
  py::tuple cone(double ra, double dec, double radius, double inner, const Filters &f) {
    return search_cone<Rows>(ra, dec, radius, inner, f);
  }

  // The same search as one structured array: (array, complete, found, warnings).
  py::tuple cone_array(double ra, double dec, double radius, double inner, const Filters &f) {
    return search_cone<ConeRecords>(ra, dec, radius, inner, f);
  }

  // A star, or with number 0 every star of the region.
  py::tuple star(int region, int number, const Filters &f) {
    Rows rows;
    rows.source_width = source_width();
    Outcome o;
    {
      py::gil_scoped_release nogil;
      Query q = query(f, &rows.warnings);
      check(q.get(), tav_set_star(q.get(), region, number));
      o = run(q.get(), &rows, f, true);
    }
    return py::make_tuple(columns(rows), o.complete, o.found, warnings_list(rows.warnings));
  }

  // The stars imported with the identifier source_id.
  py::tuple source(const std::string &source_id, const Filters &f) {
    if (source_id.find('\0') != std::string::npos) fail(TAV_RANGE, "the source identifier holds a NUL character");
    if (!has_source_ids()) fail(TAV_RANGE, "the catalogue has no source map (ids.tsv): it knows no source identifiers");
    Rows rows;
    rows.source_width = source_width();
    Outcome o;
    {
      py::gil_scoped_release nogil;
      Query q = query(f, &rows.warnings);
      o = run(q.get(), &rows, f, true, source_id.c_str());
    }
    return py::make_tuple(columns(rows), o.complete, o.found, warnings_list(rows.warnings));
  }

  // Many cones, one after the other on one query: (columns with index,
  // complete per cone, found per cone, warnings).  A missing position
  // (NaN) is a cone without stars.
  py::tuple cones(py::array_t<double, py::array::c_style | py::array::forcecast> ra,
                  py::array_t<double, py::array::c_style | py::array::forcecast> dec,
                  py::array_t<double, py::array::c_style | py::array::forcecast> radius,
                  py::array_t<double, py::array::c_style | py::array::forcecast> inner,
                  const Filters &f) {
    size_t n = static_cast<size_t>(ra.size());
    if (static_cast<size_t>(dec.size()) != n || static_cast<size_t>(radius.size()) != n ||
        static_cast<size_t>(inner.size()) != n)
      fail(TAV_RANGE, "ra, dec and the radii must have one value per cone");
    Rows rows;
    rows.source_width = source_width();
    std::vector<uint8_t> complete(n, 1);
    std::vector<int64_t> found(n, 0);
    const double *pr = ra.data(), *pd = dec.data(), *prad = radius.data(), *pin = inner.data();
    {
      py::gil_scoped_release nogil;
      Query q = query(f, &rows.warnings);
      for (size_t i = 0; i < n; ++i) {
        if (std::isnan(pr[i]) || std::isnan(pd[i])) continue;
        check(q.get(), tav_set_cone(q.get(), pr[i], pd[i], prad[i]), i);
        check(q.get(), tav_set_inner(q.get(), pin[i]), i);
        Outcome o = run(q.get(), &rows, f);
        rows.index.resize(rows.ra.size(), static_cast<int64_t>(i));
        complete[i] = o.complete;
        found[i] = o.found;
      }
    }
    return py::make_tuple(columns(rows), typed_array("?", complete.data(), n, n), to_array(found),
                          warnings_list(rows.warnings));
  }

  // The cross-match of n positions: (columns with index and sep, warnings).
  py::tuple crossmatch(py::array_t<double, py::array::c_style | py::array::forcecast> ra,
                       py::array_t<double, py::array::c_style | py::array::forcecast> dec,
                       py::array_t<double, py::array::c_style | py::array::forcecast> radius_arcsec,
                       bool best, double mag_lo, double mag_hi, int threads) {
    size_t n = static_cast<size_t>(ra.size());
    if (static_cast<size_t>(dec.size()) != n)
      fail(TAV_RANGE, "ra and dec must have the same length");
    size_t nr = static_cast<size_t>(radius_arcsec.size());
    if (nr != 1 && nr != n) fail(TAV_RANGE, "radius must be one value or one per position");
    tav_match_options opt{};
#ifdef TAV_HAVE_CROSSMATCH
    tav_match_options_init(&opt);
#endif
    opt.radius_arcsec = radius_arcsec.data()[0];
    opt.radii_arcsec = nr == n && n != 1 ? radius_arcsec.data() : nullptr;
    opt.best = best ? 1 : 0;
    opt.unmatched = 0;
    opt.mag_lo = mag_lo;
    opt.mag_hi = mag_hi;
    opt.threads = threads;
    Rows rows;
    rows.source_width = source_width();
    const double *pr = ra.data(), *pd = dec.data();
    {
      py::gil_scoped_release nogil;
      Query q = query(Filters{}, &rows.warnings);
      auto sink = [](void *user, const tav_match *m) -> int {
        auto *r = static_cast<Rows *>(user);
        if (m->n_matches <= 0) return 0;
        r->index.push_back(static_cast<int64_t>(m->index));
        r->sep.push_back(m->sep_arcsec);
        r->add(m->star);
        return 0;
      };
#ifdef TAV_HAVE_CROSSMATCH
      int st = tav_crossmatch(q.get(), pr, pd, n, &opt, sink, &rows);
      if (st != TAV_OK) fail(st, tav_errmsg(q.get()));
#else
      (void)sink, (void)pr, (void)pd, (void)opt;
      fail(TAV_ERROR, "this build of the library has no cross-match");
#endif
    }
    return py::make_tuple(columns(rows), warnings_list(rows.warnings));
  }

private:
  struct CatClose {
    void operator()(tav_catalogue *c) const { tav_close(c); }
  };
  std::string path_;
  std::unique_ptr<tav_catalogue, CatClose> cat_;
  size_t source_width_ = 0;
  unsigned forks_ = g_forks.load(std::memory_order_relaxed);

  bool forked() const { return forks_ != g_forks.load(std::memory_order_relaxed); }

  tav_catalogue *cat() {
    if (forked())
      throw TavError{kForked, "this catalogue was opened before os.fork(): it cannot be used in the "
                              "child process; open it again there (tav.Catalogue(path))"};
    return cat_.get();
  }

  Query query(const Filters &f, std::vector<Warning> *warnings) {
    Query q(tav_query_new(cat()));
    if (!q) fail(TAV_NOMEM, "no memory for a query");
    tav_set_warnings(q.get(), on_warning, warnings);
    check(q.get(), tav_set_mag(q.get(), f.mag_lo, f.mag_hi));
    check(q.get(), tav_set_sort(q.get(), f.sort, f.descending ? 1 : 0));
    return q;
  }

  template <class Out>
  py::tuple search_cone(double ra, double dec, double radius, double inner, const Filters &f) {
    Out out;
    out.source_width = source_width();
    Outcome o;
    {
      py::gil_scoped_release nogil;
      Query q = query(f, &out.warnings);
      set_cone(q.get(), ra, dec, radius, inner);
      o = run(q.get(), &out, f);
    }
    return py::make_tuple(result(out), o.complete, o.found, warnings_list(out.warnings));
  }

  // The inner radius is always set, so that the library refuses a
  // negative or NaN one.
  static void set_cone(tav_query *q, double ra, double dec, double radius, double inner) {
    check(q, tav_set_cone(q, ra, dec, radius));
    check(q, tav_set_inner(q, inner));
  }
};

// The shared rules of tav.h, for the package's own checks.
py::tuple parse_star_id(const std::string &text) {
  int region = 0, number = 0;
  if (text.find('\0') != std::string::npos || tav_parse_star_id(text.c_str(), &region, &number) != TAV_OK)
    fail(TAV_RANGE, "not an identifier");
  return py::make_tuple(region, number);
}

uint64_t parse_size(const std::string &text) {
  uint64_t bytes = 0;
  if (text.find('\0') != std::string::npos || tav_parse_size(text.c_str(), &bytes) != TAV_OK)
    fail(TAV_RANGE, "not a size");
  return bytes;
}

// The library's default cache for the catalogue at path: room for it
// whole, at most a quarter of the memory; 0 when it does not open (the
// open that follows says why).
size_t default_cache_bytes(const std::string &path, py::object tables_dir) {
  std::string tables;
  if (!tables_dir.is_none()) tables = tables_dir.cast<std::string>();
  if (path.find('\0') != std::string::npos || tables.find('\0') != std::string::npos) return 0;
  size_t bytes = 0;
  py::gil_scoped_release nogil;
  tav_default_cache_bytes(path.c_str(), tables_dir.is_none() ? nullptr : tables.c_str(), &bytes);
  return bytes;
}

std::string column_name(const std::string &name, const std::vector<std::string> &taken) {
  std::vector<const char *> t;
  for (const auto &s : taken) t.push_back(s.c_str());
  std::vector<char> buf(name.size() + 32);
  int st = tav_column_name(name.c_str(), t.data(), t.size(), buf.data(), buf.size());
  if (st != TAV_OK) fail(st, "no free name for the column");
  return buf.data();
}

}  // namespace

PYBIND11_MODULE(_tav, m) {
  m.doc() = "The tav library's searches as columns of numpy arrays (used by the package tav).";

  pthread_atfork(nullptr, nullptr, after_fork_in_child);

  g_catalogue_error = PyErr_NewExceptionWithDoc(
      "tav.CatalogueError",
      "A catalogue that cannot be used: a damaged region table, a table that is "
      "not a regular file, a failed search, a handle opened before a fork.", PyExc_OSError, nullptr);
  m.attr("CatalogueError") = py::handle(g_catalogue_error);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const TavError &e) {
      translate(e);
    }
  });

  m.def("version", [] { return std::string(tav_version()); }, "The library's version, such as \"1.0.0\".");
#ifdef TAV_HAVE_CROSSMATCH
  m.attr("HAVE_CROSSMATCH") = true;
#else
  m.attr("HAVE_CROSSMATCH") = false;
#endif
  m.def("open_count", [] { return g_opens.load(); },
        "How many catalogues this process has opened successfully.");
  m.def("parse_star_id", &parse_star_id, py::arg("text"),
        "\"RRRRR-NNNNN\" (1 to 5 digits each) or the ten digits tav prints -> (region, number); "
        "ValueError for any other text.");
  m.def("parse_size", &parse_size, py::arg("text"),
        "A size such as \"256MiB\" in bytes: K, M, G, KiB, MiB, GiB binary; kB, MB, GB decimal; "
        "ValueError for any other text.");
  m.def("default_cache_bytes", &default_cache_bytes, py::arg("path"), py::arg("tables_dir") = py::none(),
        "The cache that holds the whole catalogue at path, at most a quarter of the physical "
        "memory; 0 when the catalogue does not open.");
  m.def("column_name", &column_name, py::arg("name"), py::arg("taken"),
        "name if no name in taken is it, else the first free of name_1, name_2, ...");

  py::class_<Filters>(m, "Filters", "Magnitude limits, sort column and limit of a search.")
      .def(py::init<>())
      .def_readwrite("mag_lo", &Filters::mag_lo)
      .def_readwrite("mag_hi", &Filters::mag_hi)
      .def_readwrite("sort", &Filters::sort)
      .def_readwrite("descending", &Filters::descending)
      .def_readwrite("limit", &Filters::limit);

  py::class_<Catalogue>(m, "Catalogue", "An open catalogue (see tav.Catalogue).")
      .def(py::init<const std::string &, size_t, py::object>(), py::arg("path"),
           py::arg("cache_bytes") = 0, py::arg("tables_dir") = py::none())
      .def_property_readonly("path", &Catalogue::path)
      .def_property_readonly("regions", &Catalogue::regions)
      .def_property_readonly("has_source_ids", &Catalogue::has_source_ids)
      .def_property_readonly("usable", &Catalogue::usable)
      .def("cache_info", &Catalogue::cache_info)
      .def_property_readonly("fingerprint", &Catalogue::fingerprint)
      .def("describe", &Catalogue::describe)
      .def("cone", &Catalogue::cone)
      .def("cone_array", &Catalogue::cone_array)
      .def("star", &Catalogue::star)
      .def("source", &Catalogue::source)
      .def("cones", &Catalogue::cones)
      .def("crossmatch", &Catalogue::crossmatch);
}
