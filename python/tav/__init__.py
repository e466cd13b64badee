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

Every table is an astropy QTable whose columns carry units: ra, dec, pa in
deg, pos_err and sep in arcsec, mag and mag_err in mag, dist in arcmin,
epoch in yr.  Identifiers are text "RRRRR-NNNNN".  ``meta["complete"]`` is
False when a limit left stars out.

Failures are exceptions carrying the library's message: FileNotFoundError
for a missing catalogue or table, CatalogueError (an OSError) for a damaged
one, ValueError for bad arguments.  A region file passed over or read short
during a search is a CatalogueWarning naming the file.

tav.dask.crossmatch runs the cross-match on a Dask cluster.
"""

import os

import numpy as np
from astropy import units as u

from . import _args, _table
from ._tav import CatalogueError, open_count
from ._tav import Catalogue as _Handle
from ._tav import Filters as _Filters
from ._tav import version as _version
from ._table import CatalogueWarning

__all__ = ["Catalogue", "CatalogueError", "CatalogueWarning", "library_version", "open_count"]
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


class Catalogue:
    """An open TAV catalogue directory.

    ``Catalogue(path, cache="256MiB", tables=None)`` opens the catalogue
    whose band directories (N0000 ... S8230) lie under ``path`` and loads
    its region tables (regions.bin and regions.ind) from ``tables``, by
    default the catalogue directory itself.  ``cache`` is the memory kept
    for decoded region files, shared by every search of the handle: a size
    such as "256MiB" or "1GB", a number of bytes, or None for none.

    One handle serves every thread of the process; searches release the GIL.
    Raises FileNotFoundError when the directory or a table is missing,
    CatalogueError when a table is damaged, ValueError for a bad cache size.
    """

    def __init__(self, path, cache="256MiB", tables=None):
        path = os.fspath(path)
        self._cache = cache
        self._tables = None if tables is None else os.fspath(tables)
        self._cat = _Handle(path, _args.cache_bytes(cache), self._tables)

    def __repr__(self):
        if self._cat is None:
            return "<tav.Catalogue closed>"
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
        meta: "complete" (False when the limit left stars out) and "found".
        """
        r, d, radius = _args.position(ra, dec, radius)
        if radius is None:
            raise ValueError("radius is missing")
        rad = float(_args.angle(radius, u.arcmin, "radius"))
        inn = 0.0 if inner is None else float(_args.angle(inner, u.arcmin, "inner"))
        cols, complete, found, warns = self._handle().cone(r, d, rad, inn, _filters(mag, sort, limit))
        _table.warn(warns)
        return _table.table(cols, _table.CONE, {"complete": complete, "found": found})

    def star(self, ident, mag=None, sort=None, limit=None):
        """A star by its identifier, or every star of a region, as a QTable.

        ident: "RRRRR-NNNNN" (or the ten digits without the dash), a
        (region, number) pair, or a region alone (5708 or "5708").  A star
        that is not there gives an empty table.  mag, sort and limit as in
        cone().  The columns are cone()'s without dist and pa.
        """
        region, number = _args.identifier(ident)
        cols, complete, found, warns = self._handle().star(region, number, _filters(mag, sort, limit))
        _table.warn(warns)
        return _table.table(cols, _table.STAR, {"complete": complete, "found": found})

    def cones(self, ra, dec=None, radius=None, inner=None, mag=None, sort=None, limit=None):
        """Many cones at once, one QTable with a first column ``index``: the
        number of the cone (from 0) each row belongs to.

        ra, dec: arrays in degrees (or angle Quantities), or a SkyCoord of
        many positions as ``ra``.  radius and inner: one value for all or one
        per cone (arcmin or Quantity).  mag, sort and limit apply to each
        cone.  meta["complete"] and meta["found"] are arrays, one per cone.
        """
        r, d, radius = _args.positions(ra, dec, radius)
        rad = _args.radius_per_row(radius, u.arcmin, r.size)
        inn = _args.radius_per_row(0.0 if inner is None else inner, u.arcmin, r.size, "inner")
        n = r.size
        rad = np.broadcast_to(rad, (n,)).copy()
        inn = np.broadcast_to(inn, (n,)).copy()
        cols, complete, found, warns = self._handle().cones(r, d, rad, inn, _filters(mag, sort, limit))
        _table.warn(warns)
        return _table.table(cols, _table.CONES, {"complete": complete, "found": found})

    def _match_columns(self, ra, dec, radius, best, threads, mag):
        r, d, radius = _args.positions(ra, dec, radius)
        rad = _args.radius_per_row(radius, u.arcsec, r.size)
        lo, hi = _args.magnitudes(mag)
        cols, warns = self._handle().crossmatch(r, d, rad, bool(best), lo, hi,
                                                _args.threads_value(threads))
        return cols, warns

    def crossmatch(self, ra, dec=None, radius=None, best=True, threads=None, mag=None):
        """Cross-matches positions against the catalogue, as a QTable.

        ra, dec: arrays in degrees (or angle Quantities), or a SkyCoord as
        ``ra`` (the radius then second).  radius: arcsec (float), an angle
        Quantity, or one per position.  best: True keeps each position's
        nearest star, False every star within its radius.  threads: None
        for one per core.  mag: (lo, hi) limits as in cone().

        One row per match, in input order (a position's matches nearest
        first): index (the input row, from 0), then the star's columns as
        in star(), then sep (arcsec).  Positions without a star within the
        radius, or missing (NaN), give no row.
        """
        cols, warns = self._match_columns(ra, dec, radius, best, threads, mag)
        _table.warn(warns)
        return _table.table(cols, _table.MATCH, {})
