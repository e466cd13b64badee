// The extension module tav._tav: the library's catalogue, searches and
// cross-match as plain columns (numpy arrays).  The package above it turns
// them into astropy tables; every search runs with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <tav/tav.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace {

// Catalogues opened in this process: what a Dask worker's reuse of its
// handle is checked by.
std::atomic<long> g_opens{0};

PyObject *g_catalogue_error = nullptr;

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

// The stars of a search, a column each; index and sep only for the
// searches that give them (several cones, the cross-match).
struct Rows {
  bool source_ids = false;
  std::vector<int64_t> index;
  std::vector<int32_t> region, number;
  std::vector<double> ra, dec, pos_err, mag, mag_err, epoch, dist, pa, sep;
  std::vector<int16_t> band;
  std::vector<int8_t> cls;
  std::vector<char> plate;  // 4 bytes a row, NUL-padded
  std::vector<char> id;     // 11 bytes a row
  std::vector<uint8_t> multiple;
  std::vector<std::string> source;
  std::vector<Warning> warnings;

  void add(const tav_star &s) {
    region.push_back(s.region);
    number.push_back(s.number);
    ra.push_back(s.ra);
    dec.push_back(s.dec);
    pos_err.push_back(s.pos_err);
    mag.push_back(s.mag);
    mag_err.push_back(s.mag_err);
    band.push_back(static_cast<int16_t>(s.band));
    cls.push_back(static_cast<int8_t>(s.cls));
    char p[4] = {0, 0, 0, 0};
    std::memcpy(p, s.plate, strnlen(s.plate, 4));
    plate.insert(plate.end(), p, p + 4);
    char buf[16];
    tav_star_id(&s, buf);
    id.insert(id.end(), buf, buf + 11);
    multiple.push_back(s.multiple == 'T');
    epoch.push_back(s.epoch);
    dist.push_back(s.dist);
    pa.push_back(s.pa);
    if (source_ids) source.push_back(s.source_id ? s.source_id : "");
  }
};

template <class T> py::array_t<T> to_array(const std::vector<T> &v) {
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
  return a;
}

py::array bytes_array(const std::vector<char> &v, size_t width) {
  size_t n = v.size() / width;
  py::array a(py::dtype("S" + std::to_string(width)), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  if (n) std::memcpy(a.mutable_data(), v.data(), v.size());
  return a;
}

py::dict columns(const Rows &r) {
  py::dict d;
  d["index"] = to_array(r.index);  // taken only by the searches that fill it
  d["id"] = bytes_array(r.id, 11);
  d["region"] = to_array(r.region);
  d["star"] = to_array(r.number);
  d["ra"] = to_array(r.ra);
  d["dec"] = to_array(r.dec);
  d["pos_err"] = to_array(r.pos_err);
  d["mag"] = to_array(r.mag);
  d["mag_err"] = to_array(r.mag_err);
  d["band"] = to_array(r.band);
  d["class"] = to_array(r.cls);
  d["plate"] = bytes_array(r.plate, 4);
  d["epoch"] = to_array(r.epoch);
  d["multiple"] = to_array(r.multiple).attr("astype")("bool");
  d["dist"] = to_array(r.dist);
  d["pa"] = to_array(r.pa);
  d["sep"] = to_array(r.sep);
  if (r.source_ids) d["source_id"] = py::cast(r.source);
  return d;
}

py::list warnings_list(const std::vector<Warning> &ws) {
  py::list l;
  for (const auto &w : ws) l.append(py::make_tuple(w.kind, w.path, w.message));
  return l;
}

int sink_rows(void *user, const tav_star *s) {
  static_cast<Rows *>(user)->add(*s);
  return 0;
}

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

class Catalogue {
public:
  Catalogue(const std::string &path, size_t cache_bytes, py::object tables_dir) : path_(path) {
    tav_options opt;
    tav_options_init(&opt);
    opt.cache_bytes = cache_bytes;
    std::string tables;
    if (!tables_dir.is_none()) {
      tables = tables_dir.cast<std::string>();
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
    ++g_opens;
  }

  const std::string &path() const { return path_; }
  long regions() const { return tav_region_count(cat_.get()); }
  bool has_source_ids() const { return tav_has_source_ids(cat_.get()) != 0; }

  py::dict cache_info() const {
    tav_cache_stats st;
    tav_cache_info(cat_.get(), &st);
    py::dict d;
    d["bytes"] = st.bytes;
    d["budget"] = st.budget;
    d["hits"] = st.hits;
    d["misses"] = st.misses;
    return d;
  }

  // One cone or annulus: (columns, complete, found, warnings).
  py::tuple cone(double ra, double dec, double radius, double inner, const Filters &f) {
    Rows rows;
    rows.source_ids = has_source_ids();
    tav_counts c{};
    {
      py::gil_scoped_release nogil;
      Query q = query(f, &rows.warnings);
      check(q.get(), tav_set_cone(q.get(), ra, dec, radius));
      if (inner > 0) check(q.get(), tav_set_inner(q.get(), inner));
      run(q.get(), &rows);
      tav_query_counts(q.get(), &c);
    }
    return py::make_tuple(columns(rows), c.complete != 0, c.found, warnings_list(rows.warnings));
  }

  // A star, or with number 0 every star of the region.
  py::tuple star(int region, int number, const Filters &f) {
    Rows rows;
    rows.source_ids = has_source_ids();
    tav_counts c{};
    {
      py::gil_scoped_release nogil;
      Query q = query(f, &rows.warnings);
      check(q.get(), tav_set_star(q.get(), region, number));
      run(q.get(), &rows, true);
      tav_query_counts(q.get(), &c);
    }
    return py::make_tuple(columns(rows), c.complete != 0, c.found, warnings_list(rows.warnings));
  }

  // Many cones, one after the other on one query: (columns with index,
  // complete per cone, found per cone, warnings).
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
    rows.source_ids = has_source_ids();
    std::vector<uint8_t> complete(n);
    std::vector<int64_t> found(n);
    const double *pr = ra.data(), *pd = dec.data(), *prad = radius.data(), *pin = inner.data();
    {
      py::gil_scoped_release nogil;
      Query q = query(f, &rows.warnings);
      for (size_t i = 0; i < n; ++i) {
        check(q.get(), tav_set_cone(q.get(), pr[i], pd[i], prad[i]), i);
        if (pin[i] > 0) check(q.get(), tav_set_inner(q.get(), pin[i]), i);
        run(q.get(), &rows);
        rows.index.resize(rows.ra.size(), static_cast<int64_t>(i));
        tav_counts c{};
        tav_query_counts(q.get(), &c);
        complete[i] = c.complete != 0;
        found[i] = c.found;
      }
    }
    return py::make_tuple(columns(rows), to_array(complete).attr("astype")("bool"), to_array(found),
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
    rows.source_ids = has_source_ids();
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

  Query query(const Filters &f, std::vector<Warning> *warnings) {
    Query q(tav_query_new(cat_.get()));
    if (!q) fail(TAV_NOMEM, "no memory for a query");
    tav_set_warnings(q.get(), on_warning, warnings);
    check(q.get(), tav_set_mag(q.get(), f.mag_lo, f.mag_hi));
    check(q.get(), tav_set_sort(q.get(), f.sort, f.descending ? 1 : 0));
    check(q.get(), tav_set_limit(q.get(), f.limit));
    return q;
  }

  static void check(tav_query *q, int st, size_t cone = static_cast<size_t>(-1)) {
    if (st == TAV_OK) return;
    std::string msg = tav_errmsg(q);
    if (msg.empty()) msg = tav_status_name(st);
    if (cone != static_cast<size_t>(-1)) msg = "cone " + std::to_string(cone) + ": " + msg;
    throw TavError{st, msg};
  }

  // A star that is not there is an empty result, as tav -g prints none.
  static void run(tav_query *q, Rows *rows, bool by_id = false) {
    int st = tav_run(q, sink_rows, rows);
    if (st == TAV_OK || (by_id && st == TAV_NOTFOUND)) return;
    check(q, st);
  }
};

}  // namespace

PYBIND11_MODULE(_tav, m) {
  m.doc() = "The tav library's searches as columns of numpy arrays (used by the package tav).";

  g_catalogue_error = PyErr_NewExceptionWithDoc(
      "tav.CatalogueError",
      "A catalogue that cannot be used: a damaged region table, a table that is "
      "not a regular file, a failed search.", PyExc_OSError, nullptr);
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
      .def("cache_info", &Catalogue::cache_info)
      .def("cone", &Catalogue::cone)
      .def("star", &Catalogue::star)
      .def("cones", &Catalogue::cones)
      .def("crossmatch", &Catalogue::crossmatch);
}
