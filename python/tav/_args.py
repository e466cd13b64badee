"""Arguments as users give them (floats, Quantities, SkyCoords, names) turned
into the plain numbers the library takes."""

import math
import numbers
import os
import warnings

import numpy as np
from astropy import units as u

from . import _tav

# tav's -s column numbers, by the names of the table columns.
SORT_COLUMNS = {
    "id": 1, "ra": 2, "dec": 3, "pos_err": 4, "mag": 5, "mag_err": 6, "band": 7,
    "class": 8, "plate": 9, "multiple": 10, "dist": 11, "pa": 12, "epoch": 13,
}

# How a radius given as a bare number is read: arcminutes, in every door.
RADIUS_CHANGE = ("a radius given as a bare number is in arcminutes: {value} means {value} arcmin "
                 "(tav 1.0 read it in arcseconds); pass a Quantity, e.g. 1.5 * u.arcsec, to say the "
                 "unit and silence this warning")


class RadiusWarning(UserWarning):
    """A radius given as a bare number to crossmatch or tav.dask: it is read
    in arcminutes, where tav 1.0 read arcseconds."""


RadiusWarning.__module__ = "tav"


def cache_bytes(cache):
    """None, 0, a number of bytes or a size such as "256MiB" -> bytes (the
    library's reading: K, M, G, KiB, MiB, GiB binary; kB, MB, GB decimal);
    "auto" stays "auto" (each process works it out for its own catalogue
    and memory: Catalogue)."""
    if cache is None or cache is False:
        return 0
    if isinstance(cache, str) and cache == "auto":
        return cache
    if isinstance(cache, bool):
        raise ValueError("cache must be a size such as '256MiB', a number of bytes, 'auto' or None")
    if isinstance(cache, numbers.Integral):
        if cache < 0:
            raise ValueError(f"cache must not be negative: {cache}")
        return int(cache)
    try:
        return _tav.parse_size(str(cache))
    except ValueError:
        raise ValueError("cache must be a size such as '256MiB' (K, M, G, KiB, MiB, GiB binary; "
                         f"kB, MB, GB decimal), a number of bytes, 'auto' or None: {cache!r}") from None


def path_text(path, name):
    """A path as str, refused when it holds a NUL (the C side would cut it there)."""
    p = os.fspath(path)
    if isinstance(p, bytes):
        p = os.fsdecode(p)
    if "\0" in p:
        raise ValueError(f"the {name} path holds a NUL character: {p!r}")
    return p


def _is_skycoord(x):
    return type(x).__name__ == "SkyCoord" and hasattr(x, "frame")


def _radec_of(coord):
    # The catalogue's J2000 positions are taken as ICRS (they differ from
    # FK5 J2000 by some 20 mas at most); other frames are converted.
    if coord.frame.name not in ("icrs", "fk5"):
        coord = coord.icrs
    return coord.spherical.lon.to_value(u.deg), coord.spherical.lat.to_value(u.deg)


def _masked_values(value):
    """(data, mask or None) of an np.ma array, a MaskedColumn or an astropy
    Masked (MaskedQuantity); (value, None) for anything else."""
    if isinstance(value, np.ma.MaskedArray):
        mask = np.ma.getmask(value)
        return np.ma.getdata(value), (None if mask is np.ma.nomask else mask)
    if hasattr(value, "unmasked") and hasattr(value, "mask"):
        return value.unmasked, value.mask
    return value, None


def angle(value, unit, name):
    """A float in unit, an angle Quantity, or a column with a unit (astropy
    Column, MaskedColumn, MaskedQuantity, np.ma), as a float (or array) in
    unit.  Masked values become NaN: a missing value.  A column whose unit
    is not an angle is refused."""
    data, mask = _masked_values(value)
    col_unit = getattr(value, "unit", None)
    if isinstance(data, u.Quantity):
        col_unit, data = data.unit, data.value
    if col_unit is not None:
        try:
            factor = u.Unit(col_unit).to(unit)
        except (u.UnitsError, ValueError, TypeError):
            raise ValueError(f"{name} is in {col_unit}, which is not an angle") from None
    else:
        factor = None
    if isinstance(data, (bool, np.bool_)) or data is None:
        raise ValueError(f"{name} must be a number or an angle, not {value!r}")
    try:
        if hasattr(data, "to_numpy"):      # pandas: its missing values are NaN too
            v = data.to_numpy(dtype=float, na_value=np.nan)
        else:
            v = np.asarray(data, dtype=float)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number or an angle, not {value!r}") from None
    if factor is not None and factor != 1:
        v = v * factor
    if mask is not None and np.any(mask):
        v = np.where(mask, np.nan, v)
    return v if v.ndim else float(v)


def position(ra, dec, radius):
    """(ra_deg, dec_deg, radius): a SkyCoord as ra moves the arguments up by one."""
    if _is_skycoord(ra):
        if not ra.isscalar:
            raise ValueError("a single position is needed here; cones() takes many")
        if radius is None:
            radius = dec
        elif dec is not None:
            raise ValueError("dec must not be given with a SkyCoord")
        r, d = _radec_of(ra)
        return float(r), float(d), radius
    if dec is None:
        raise ValueError("dec is missing")
    r, d = angle(ra, u.deg, "ra"), angle(dec, u.deg, "dec")
    if np.ndim(r) or np.ndim(d):
        raise ValueError("ra and dec must be single values here; cones() takes arrays")
    if not (math.isfinite(r) and math.isfinite(d)):
        raise ValueError(f"the position must be finite (not masked or NaN): {r} {d}")
    return r, d, radius


def _column_names(x):
    """The column names of an astropy Table (or QTable), a pandas DataFrame
    or a numpy structured array; None for anything else."""
    if hasattr(x, "colnames"):
        return list(x.colnames)
    if hasattr(x, "columns") and hasattr(x, "iloc"):
        return list(x.columns)
    names = getattr(getattr(x, "dtype", None), "names", None)
    return list(names) if names else None


def is_table(x):
    return _column_names(x) is not None


def table_columns(table, ra, dec):
    """The columns named ra and dec of a table."""
    names = _column_names(table)
    for name in (ra, dec):
        if name not in names:
            raise ValueError(f"the table has no column {name!r} (ra= and dec= name its columns): {names}")
    return table[ra], table[dec]


def positions(ra, dec, radius):
    """(ra_deg array, dec_deg array, radius) for many positions."""
    if _is_skycoord(ra):
        if radius is None:
            radius = dec
        elif dec is not None:
            raise ValueError("dec must not be given with a SkyCoord")
        r, d = _radec_of(ra)
    else:
        if dec is None:
            raise ValueError("dec is missing")
        r, d = angle(ra, u.deg, "ra"), angle(dec, u.deg, "dec")
    r = np.ascontiguousarray(np.atleast_1d(r), dtype=np.float64)
    d = np.ascontiguousarray(np.atleast_1d(d), dtype=np.float64)
    if r.ndim != 1 or r.shape != d.shape:
        raise ValueError(f"ra and dec must be one-dimensional and of one length: {r.shape} {d.shape}")
    return r, d, radius


def radius_per_row(radius, unit, n, name="radius"):
    """A radius, or one per row, as a float64 array of length 1 or n."""
    if radius is None:
        raise ValueError(f"{name} is missing")
    r = np.ascontiguousarray(np.atleast_1d(angle(radius, unit, name)), dtype=np.float64)
    if r.ndim != 1 or r.size not in (1, n):
        raise ValueError(f"{name} must be one value or one per position, not {r.size}")
    return r


def match_radius(radius, n, stacklevel=3):
    """A cross-match radius (one, or one per row) as arcsec; a bare number
    is arcmin, and says so."""
    if radius is not None and getattr(radius, "unit", None) is None:
        shown = f"{float(radius):g}" if np.ndim(radius) == 0 else "each number"
        warnings.warn(RadiusWarning(RADIUS_CHANGE.format(value=shown)), stacklevel=stacklevel)
    return radius_per_row(radius, u.arcsec, n) if getattr(radius, "unit", None) is not None \
        else radius_per_row(radius, u.arcmin, n) * 60.0


def magnitudes(mag):
    """None or (lo, hi), either None, -> (lo, hi) with infinities for none."""
    if mag is None:
        return -math.inf, math.inf
    try:
        lo, hi = mag
    except (TypeError, ValueError):
        raise ValueError(f"mag must be a pair of limits (lo, hi), either None, e.g. (None, 12): {mag!r}") from None
    out = []
    for v, none in ((lo, -math.inf), (hi, math.inf)):
        if v is None:
            out.append(none)
        elif isinstance(v, u.Quantity):
            out.append(float(v.to_value(u.mag)))
        else:
            out.append(float(v))
    if math.isnan(out[0]) or math.isnan(out[1]):
        raise ValueError("magnitude limits must not be NaN")
    return out[0], out[1]


def sort_key(sort):
    """None, True (by distance), a column name (a leading "-" descends) or
    tav's -s number -> (column number, descending)."""
    if sort is None or sort is False:
        return 0, False
    if sort is True:
        return SORT_COLUMNS["dist"], False
    if isinstance(sort, numbers.Integral):
        n = int(sort)
        if n == 0 or abs(n) > 13:
            raise ValueError(f"sort column numbers go from 1 to 13 (negative: descending): {n}")
        return abs(n), n < 0
    if isinstance(sort, str):
        name, desc = (sort[1:], True) if sort.startswith("-") else (sort, False)
        if name in SORT_COLUMNS:
            return SORT_COLUMNS[name], desc
    raise ValueError(f"sort must be one of {', '.join(SORT_COLUMNS)} (with '-' to descend), "
                     f"a column number or True: {sort!r}")


def limit_value(limit):
    """None (no limit) or a positive whole number of rows."""
    if limit is None:
        return 0
    if isinstance(limit, (bool, np.bool_)) or not isinstance(limit, numbers.Integral) or limit < 1:
        raise ValueError(f"limit must be a positive whole number or None: {limit!r}")
    return int(limit)


def threads_value(threads):
    """None (one per core) or a positive whole number of threads."""
    if threads is None:
        return 0
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral) or threads < 1:
        raise ValueError(f"threads must be a positive whole number or None: {threads!r}")
    return int(threads)


def identifier(ident):
    """"RRRRR-NNNNN" or the ten digits tav prints (the library's reading), a
    region alone ("5708" or 5708), or a (region, number) pair -> (region,
    number), number 0 for the whole region."""
    if isinstance(ident, tuple) and len(ident) == 2:
        region, number = ident
    elif isinstance(ident, numbers.Integral) and not isinstance(ident, bool):
        region, number = ident, 0
    elif isinstance(ident, str) and ident.isascii() and ident.isdigit() and len(ident) <= 5:
        region, number = int(ident), 0
    elif isinstance(ident, str):
        try:
            region, number = _tav.parse_star_id(ident)
        except ValueError:
            raise ValueError(f"a star is named RRRRR-NNNNN or by the ten digits tav prints "
                             f"(a region by its number): {ident!r}") from None
    else:
        raise ValueError(f"a star is named RRRRR-NNNNN (or a region by its number): {ident!r}")
    region, number = int(region), int(number)
    if not 1 <= region <= 99999 or not 0 <= number <= 99999:
        raise ValueError(f"regions go from 1 to 99999 and stars from 0 (the whole region) to 99999: {ident!r}")
    return region, number
