"""Arguments as users give them (floats, Quantities, SkyCoords, names) turned
into the plain numbers the library takes."""

import math
import numbers
import re

import numpy as np
from astropy import units as u

# tav's -s column numbers, by the names of the table columns.
SORT_COLUMNS = {
    "id": 1, "ra": 2, "dec": 3, "pos_err": 4, "mag": 5, "mag_err": 6, "band": 7,
    "class": 8, "plate": 9, "multiple": 10, "dist": 11, "pa": 12, "epoch": 13,
}

_SIZE_UNITS = {"": 1, "b": 1, "k": 1000, "kb": 1000, "kib": 1024, "m": 1000**2, "mb": 1000**2,
               "mib": 1024**2, "g": 1000**3, "gb": 1000**3, "gib": 1024**3}


def cache_bytes(cache):
    """None, 0, a number of bytes or a text such as "256MiB" -> bytes."""
    if cache is None or cache is False:
        return 0
    if isinstance(cache, bool):
        raise ValueError("cache must be a size such as '256MiB', a number of bytes or None")
    if isinstance(cache, numbers.Integral):
        if cache < 0:
            raise ValueError(f"cache must not be negative: {cache}")
        return int(cache)
    m = re.fullmatch(r"\s*(\d+(?:\.\d*)?)\s*([A-Za-z]*)\s*", str(cache))
    if not m or m.group(2).lower() not in _SIZE_UNITS:
        raise ValueError(f"cache must be a size such as '256MiB', a number of bytes or None: {cache!r}")
    return int(float(m.group(1)) * _SIZE_UNITS[m.group(2).lower()])


def _is_skycoord(x):
    return type(x).__name__ == "SkyCoord" and hasattr(x, "frame")


def _radec_of(coord):
    # The catalogue's J2000 positions are taken as ICRS (they differ from
    # FK5 J2000 by some 20 mas at most); other frames are converted.
    if coord.frame.name not in ("icrs", "fk5"):
        coord = coord.icrs
    return coord.spherical.lon.to_value(u.deg), coord.spherical.lat.to_value(u.deg)


def angle(value, unit, name):
    """A float in unit, or an angle Quantity, as a float (or array) in unit."""
    if isinstance(value, u.Quantity):
        return value.to_value(unit)
    if isinstance(value, (bool, np.bool_)) or value is None:
        raise ValueError(f"{name} must be a number or an angle, not {value!r}")
    try:
        return np.asarray(value, dtype=float) if np.ndim(value) else float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number or an angle, not {value!r}") from None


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
        raise ValueError(f"the position must be finite: {r} {d}")
    return r, d, radius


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


_ID = re.compile(r"\s*(\d{1,5})(?:-(\d{1,5}))?\s*|\s*(\d{5})(\d{5})\s*")


def identifier(ident):
    """"RRRRR-NNNNN", "RRRRRNNNNN", a region alone ("5999" or 5999), or a
    (region, number) pair -> (region, number), number 0 for the region."""
    if isinstance(ident, tuple) and len(ident) == 2:
        region, number = ident
    elif isinstance(ident, numbers.Integral) and not isinstance(ident, bool):
        region, number = ident, 0
    elif isinstance(ident, str) and (m := _ID.fullmatch(ident)):
        if m.group(1):
            region, number = int(m.group(1)), int(m.group(2) or 0)
        else:
            region, number = int(m.group(3)), int(m.group(4))
    else:
        raise ValueError(f"a star is named RRRRR-NNNNN (or a region by its number): {ident!r}")
    region, number = int(region), int(number)
    if not 1 <= region <= 99999 or not 0 <= number <= 99999:
        raise ValueError(f"regions go from 1 to 99999 and stars from 1 to 99999: {ident!r}")
    return region, number
