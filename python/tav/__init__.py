"""tav: exact searches of the TAV catalogue from Python, as astropy tables.

Open a catalogue directory once and search it as often as needed::

    import tav
    from astropy import units as u
    cat = tav.Catalogue("sky", cache="256MiB")
    stars = cat.cone(279.2346, -10.7836, 10)           # a QTable, radius in arcmin
    stars = cat.cone(SkyCoord(...), 30 * u.arcsec, mag=(None, 14), sort="mag")
    one = cat.star("05708-00335")                       # or a whole region: cat.star(5708)
    many = cat.cones(ra_array, dec_array, 2 * u.arcmin)  # column "index": the cone
    matches = cat.crossmatch(ra_array, dec_array, 1.5 * u.arcsec)
    matches = cat.crossmatch(table, 1.5 * u.arcsec, ra="RA", dec="DEC")
    rows = cat.cone_array(279.2346, -10.7836, 10)       # a numpy structured array, quicker
    same = cat.source("Gaia DR3 1000")                  # by the imported table's identifier

A radius given as a bare number is in arcminutes everywhere (cone, cones,
crossmatch, tav.dask); crossmatch and tav.dask say so in a RadiusWarning,
since tav 1.0 read theirs in arcseconds.  A Quantity says its own unit.

Every table is an astropy QTable whose columns carry units: ra, dec, pa in
deg, pos_err and sep in arcsec, mag and mag_err in mag, dist in arcmin,
epoch in yr; mag, mag_err and pos_err are float32, the values as stored.
Identifiers are text "RRRRR-NNNNN".  ``meta["complete"]`` is False when a
limit left stars out, ``meta["found"]`` counts the stars the search found.

Positions may be floats (degrees), Quantities, columns with a unit
(converted; a unit that is not an angle is refused), or masked (np.ma,
MaskedColumn, MaskedQuantity): a masked position, like NaN, is missing and
finds nothing.

Failures are exceptions carrying the library's message: FileNotFoundError
for a missing catalogue or table, CatalogueError (an OSError) for a damaged
one, ValueError for bad arguments.  A region file passed over or read short
during a search is a CatalogueWarning naming the file.  A handle opened
before os.fork() raises CatalogueError in the child: open it again there.

tav.dask.crossmatch runs the cross-match on a Dask cluster.
"""

import os

import numpy as np
from astropy import units as u

from . import _args, _table
from ._tav import CatalogueError, open_count
from ._tav import Catalogue as _Handle
from ._tav import Filters as _Filters
from ._tav import default_cache_bytes as _default_cache_bytes
from ._tav import version as _version
from ._args import RadiusWarning
from ._table import CacheWarning, CatalogueWarning

__all__ = ["CacheWarning", "Catalogue", "CatalogueError", "CatalogueWarning", "RadiusWarning",
           "library_version",
           "open_count"]
__version__ = _version()


def library_version():
    """The version of libtav this module runs with, such as "1.0.0"."""
    return _version()


def _filters(mag, sort, limit):
    f = _Filters()
    f.mag_lo, f.mag_hi = _args.magnitudes(mag)
    f.sort, f.descending = _args.sort_key(sort)
    f.limit = _args.limit_value(limit)
    return f


# The filters of a search that gives none: shared, never changed.
_NO_FILTERS = _Filters()
# The types cone_array takes without a look at units or masks.
_PLAIN = (float, int, np.float64)


def _meta(found, complete, f, **where):
    """A search's meta: where it looked (degrees, arcmin), its limits (None:
    none) and what it found; plain values, so that FITS headers keep them."""
    meta = dict(where)
    meta["mag_lo"] = None if f.mag_lo == -np.inf else f.mag_lo
    meta["mag_hi"] = None if f.mag_hi == np.inf else f.mag_hi
    meta["limit"] = f.limit or None
    meta["complete"] = complete
    meta["found"] = found
    return meta


class Catalogue:
    """An open TAV catalogue directory.

    ``Catalogue(path, cache="auto", tables=None)`` opens the catalogue
    whose band directories (N0000 ... S8230) lie under ``path`` and loads
    its region tables (regions.bin and regions.ind) from ``tables``, by
    default the catalogue directory itself.  ``cache`` is the memory kept
    for decoded region files, shared by every search of the handle: "auto"
    (the default) for room for the whole catalogue (its region files' total
    size, an eighth more and 4 KiB a region) but at most a quarter of the
    machine's physical memory, a size such as "256MiB" or "1GB" (K, M, G,
    KiB, MiB, GiB binary; kB, MB, GB decimal, as every tav program reads
    them), a number of bytes, or None for none.  When a crossmatch's
    positions fall in more region files than the cache holds, a
    CacheWarning says so.

    One handle serves every thread of the process; searches release the GIL.
    A handle does not cross os.fork(): in the child it raises CatalogueError
    (open the catalogue again there); pickled, it reopens the directory.
    Raises FileNotFoundError when the directory or a table is missing,
    CatalogueError when a table is damaged, ValueError for a bad cache size
    or a path holding a NUL.
    """

    def __init__(self, path, cache="auto", tables=None):
        path = _args.path_text(path, "catalogue")
        self._cache = cache
        self._tables = None if tables is None else _args.path_text(tables, "tables")
        budget = _args.cache_bytes(cache)
        if budget == "auto":
            budget = _default_cache_bytes(path, self._tables)
        self._cat = _Handle(path, budget, self._tables)

    def __repr__(self):
        if self._cat is None:
            return "<tav.Catalogue closed>"
        if not self._cat.usable:
            return f"<tav.Catalogue {self._cat.path!r}: opened before a fork, unusable here>"
        return f"<tav.Catalogue {self._cat.path!r}: {self._cat.regions} regions>"

    def __reduce__(self):
        # A copy in another process opens the directory anew.
        return (Catalogue, (self.path, self._cache, self._tables))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Gives the catalogue back (its cache too); later searches fail."""
        self._cat = None

    def _handle(self):
        if self._cat is None:
            raise ValueError("the catalogue is closed")
        return self._cat

    @property
    def path(self):
        """The catalogue directory as given."""
        return self._handle().path

    @property
    def usable(self):
        """False in the child of a fork for a handle opened before it."""
        return self._cat is not None and self._cat.usable

    @property
    def regions(self):
        """The number of regions in the region table."""
        return self._handle().regions

    @property
    def has_source_ids(self):
        """True when a source map lies beside the catalogue: tables then have
        a column source_id, the imported table's own identifier."""
        return self._handle().has_source_ids

    def cache_info(self):
        """The region cache: dict of bytes held, budget, hits and misses."""
        return self._handle().cache_info()

    @property
    def fingerprint(self):
        """64 hexadecimal digits that name the catalogue's contents: equal for
        the same files wherever they lie and on whatever host, different when
        a region table, a region file's size or header, or the presence or
        size of the source map differs.  Worked out on first use (every region
        file is opened once, its header alone read), then kept."""
        return self._handle().fingerprint

    def describe(self):
        """What this handle sees of its catalogue, to say how two differ: a dict
        of fingerprint, regions (records of regions.bin), region_files (those
        whose file opens), missing and damaged (region files not there or not
        opening; with a refused header or shorter than it counts),
        first_missing and first_damaged (the lowest such region number, 0
        when none), region_bytes (the region files' sizes added up), stars
        (the records their headers count), table_bytes (regions.bin and
        regions.ind) and source_bytes (ids.tsv, 0 when there is none)."""
        return self._handle().describe()

    def _cone_args(self, ra, dec, radius, inner):
        r, d, radius = _args.position(ra, dec, radius)
        if radius is None:
            raise ValueError("radius is missing")
        rad = _args.angle(radius, u.arcmin, "radius")
        inn = 0.0 if inner is None else _args.angle(inner, u.arcmin, "inner")
        if np.ndim(rad) or np.ndim(inn):
            raise ValueError("radius and inner must be single values here; cones() takes one per cone")
        return r, d, rad, inn

    def cone(self, ra, dec=None, radius=None, inner=None, mag=None, sort=None, limit=None):
        """The stars within ``radius`` of a position, as a QTable.

        ra, dec: degrees (floats) or angle Quantities; or a scalar SkyCoord
        as ``ra``, the radius then coming second: ``cone(coord, 5 * u.arcmin)``.
        radius: arcmin (float) or an angle Quantity, up to 180 deg.
        inner: the inner radius of an annulus (same units), stars at least
        that far; None for a full cone.
        mag: (lo, hi) magnitude limits, bounds included, either None;
        None (the default) for no limit.
        sort: None (the order found), True (by distance), a column name
        ("mag", "dist", "ra", ...; "-mag" descending) or tav's -s number.
        limit: at most this many stars (sorted: the best ones).

        Columns: id, [source_id], region, star, ra, dec, pos_err, mag,
        mag_err, band, class, plate, epoch, multiple, dist, pa.
        meta: ra, dec (deg), radius, inner (arcmin), mag_lo, mag_hi, limit
        (None: none), "complete" (False when the limit left stars out) and
        "found" (the stars in the cone within the magnitude limits, those
        the limit left out included).
        """
        r, d, rad, inn = self._cone_args(ra, dec, radius, inner)
        f = _filters(mag, sort, limit)
        cols, complete, found, warns = self._handle().cone(r, d, rad, inn, f)
        if warns:
            _table.warn(warns)
        return _table.table(cols, _table.CONE, _meta(found, complete, f, ra=r, dec=d, radius=rad, inner=inn))

    def cone_array(self, ra, dec=None, radius=None, inner=None, mag=None, sort=None, limit=None):
        """The stars of cone() as a numpy structured array: the same
        arguments and stars, for loops of many small searches (a QTable
        costs astropy some 0.4 ms to build; this array a few µs).

        Fields, in cone()'s column order: id (U11, "RRRRR-NNNNN"),
        [source_id (U)], region, star (int32), ra, dec (float64, deg),
        pos_err (float32, arcsec), mag, mag_err (float32, mag), band,
        class (int16), plate (U4), epoch (float64, yr, NaN: none),
        multiple (bool), dist (float64, arcmin), pa (float64, deg).
        """
        h = self._cat
        if (h is not None and inner is None and mag is None and sort is None and limit is None
                and type(ra) in _PLAIN and type(dec) in _PLAIN and type(radius) in _PLAIN):
            arr, _, _, warns = h.cone_array(ra, dec, radius, 0.0, _NO_FILTERS)
        else:
            r, d, rad, inn = self._cone_args(ra, dec, radius, inner)
            arr, _, _, warns = self._handle().cone_array(r, d, rad, inn, _filters(mag, sort, limit))
        if warns:
            _table.warn(warns)
        return arr

    def star(self, ident, mag=None, sort=None, limit=None):
        """A star by its identifier, or every star of a region, as a QTable.

        ident: "RRRRR-NNNNN" or the ten digits tav prints ("0570800335"), a
        (region, number) pair, or a region alone (5708 or "5708"); star
        number 0 also means the whole region.  A star that is not there
        gives an empty table.  mag, sort and limit as in cone().  The
        columns are cone()'s without dist and pa.
        """
        region, number = _args.identifier(ident)
        f = _filters(mag, sort, limit)
        cols, complete, found, warns = self._handle().star(region, number, f)
        if warns:
            _table.warn(warns)
        return _table.table(cols, _table.STAR, _meta(found, complete, f, region=region, star=number))

    def source(self, source_id, mag=None, sort=None, limit=None):
        """The stars imported with the identifier ``source_id`` (the source
        map beside the catalogue, see has_source_ids), as a QTable with
        star()'s columns; an empty table when no star has it.  mag, sort and
        limit as in cone().  ValueError for a catalogue without a source map.
        """
        if not isinstance(source_id, str):
            raise ValueError(f"a source identifier is text: {source_id!r}")
        f = _filters(mag, sort, limit)
        cols, complete, found, warns = self._handle().source(source_id, f)
        if warns:
            _table.warn(warns)
        return _table.table(cols, _table.STAR, _meta(found, complete, f, source_id=source_id))

    def cones(self, ra, dec=None, radius=None, inner=None, mag=None, sort=None, limit=None):
        """Many cones at once, one QTable with a first column ``index``: the
        number of the cone (from 0) each row belongs to.

        ra, dec: arrays in degrees (or angle Quantities, columns with a
        unit), or a SkyCoord of many positions as ``ra``; a missing (masked
        or NaN) position is a cone without stars.  radius and inner: one
        value for all or one per cone (arcmin or Quantity).  mag, sort and
        limit apply to each cone.  meta["complete"] and meta["found"] are
        arrays, one per cone.
        """
        r, d, radius = _args.positions(ra, dec, radius)
        rad = _args.radius_per_row(radius, u.arcmin, r.size)
        inn = _args.radius_per_row(0.0 if inner is None else inner, u.arcmin, r.size, "inner")
        n = r.size
        rad = np.broadcast_to(rad, (n,)).copy()
        inn = np.broadcast_to(inn, (n,)).copy()
        f = _filters(mag, sort, limit)
        cols, complete, found, warns = self._handle().cones(r, d, rad, inn, f)
        if warns:
            _table.warn(warns)
        return _table.table(cols, _table.CONES, _meta(found, complete, f))

    def _match_columns(self, ra, dec, radius_arcsec, best, threads, mag):
        """The cross-match of ra, dec (degree arrays) within radius_arcsec."""
        lo, hi = _args.magnitudes(mag)
        return self._handle().crossmatch(ra, dec, radius_arcsec, bool(best), lo, hi,
                                         _args.threads_value(threads))

    def crossmatch(self, *args, ra=None, dec=None, radius=None, best=True, threads=None, mag=None):
        """Cross-matches positions against the catalogue, as a QTable.

        ``crossmatch(ra, dec, radius)``: arrays in degrees, angle
        Quantities or columns with a unit; ``crossmatch(coord, radius)``: a
        SkyCoord; ``crossmatch(table, radius, ra="ra", dec="dec")``: an
        astropy Table, a pandas DataFrame or a numpy structured array (such
        as cone_array's) and the names of its position columns (their
        units are honoured).  A masked or NaN position is
        missing and matches nothing.  radius: an angle Quantity, or one per
        position; a bare number is arcmin (RadiusWarning: tav 1.0 read
        arcsec).  best: True keeps each position's nearest star, False
        every star within its radius.  threads: None for one per core.
        mag: (lo, hi) limits as in cone().  best, threads and mag may also
        follow radius positionally.

        One row per match, in input order (a position's matches nearest
        first): index (the input row, from 0), then the star's columns as
        in star(), then sep (arcsec).
        """
        args = list(args)
        if args and _args.is_table(args[0]):
            ra_v, dec_v = _args.table_columns(args.pop(0), ra or "ra", dec or "dec")
        elif args and _args._is_skycoord(args[0]):
            if dec is not None:
                raise ValueError("dec must not be given with a SkyCoord")
            ra_v, dec_v = args.pop(0), None
        else:
            ra_v = args.pop(0) if args else ra
            dec_v = args.pop(0) if args else dec
            if ra_v is None:
                raise ValueError("ra is missing")
        extra = ("radius", "best", "threads", "mag")
        if len(args) > len(extra):
            raise TypeError(f"crossmatch takes at most {len(extra)} arguments after the positions")
        given = dict(zip(extra, args))
        radius = given.get("radius", radius)
        best = given.get("best", best)
        threads = given.get("threads", threads)
        mag = given.get("mag", mag)
        r, d, radius = _args.positions(ra_v, dec_v, radius)
        rad = _args.match_radius(radius, r.size)
        cols, warns = self._match_columns(r, d, rad, best, threads, mag)
        if warns:
            _table.warn(warns)
        return _table.table(cols, _table.MATCH, {})
