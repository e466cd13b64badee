"""Famous stars at their published places, and the check that a search
found each of them there.

Whatever did the search (tav on the command line, a cone-search client of
tavserve, ...) hands `check` the rows it found around a star, as
(ra_deg, dec_deg, mag) triples:

    import famous
    for star in famous.STARS:
        rows = search(star.ra, star.dec, radius_arcmin=1)
        problem = famous.check(star, rows)

`check` returns None when one row lies within POS_TOL_ARCSEC of the star
with a magnitude within MAG_TOL of its V, else the reason it does not.
"""
import collections
import math

POS_TOL_ARCSEC = 2.0
MAG_TOL = 0.05

Star = collections.namedtuple("Star", "name hr ra dec v")


def _deg(ra_hms, dec_dms):
    h, m, s = (float(x) for x in ra_hms.split())
    sign = -1 if dec_dms.lstrip().startswith("-") else 1
    d, dm, ds = (abs(float(x)) for x in dec_dms.split())
    return (h + m / 60 + s / 3600) * 15, sign * (d + dm / 60 + ds / 3600)


# Positions: SIMBAD (CDS, Strasbourg), ICRS, equinox and epoch J2000.0; for
# alpha Centauri each component's own position. V: the Yale Bright Star
# Catalogue, 5th revised edition (Hoffleit & Warren 1991), the Johnson V
# of the naked-eye stars; HR is its number.
_PUBLISHED = [
    # name               HR    RA (h m s)         Dec (d m s)         V
    ("Sirius",           2491, "06 45 08.91728", "-16 42 58.0171", -1.46),
    ("Canopus",          2326, "06 23 57.10988", "-52 41 44.3810", -0.72),
    ("Arcturus",         5340, "14 15 39.67207", "+19 10 56.6730", -0.04),
    ("Vega",             7001, "18 36 56.33635", "+38 47 01.2802",  0.03),
    ("Capella",          1708, "05 16 41.35871", "+45 59 52.7693",  0.08),
    ("Rigel",            1713, "05 14 32.27210", "-08 12 05.8981",  0.12),
    ("Procyon",          2943, "07 39 18.11950", "+05 13 29.9552",  0.38),
    ("Betelgeuse",       2061, "05 55 10.30536", "+07 24 25.4304",  0.50),
    ("Polaris",           424, "02 31 49.09456", "+89 15 50.7923",  2.02),
    ("alpha Centauri A", 5459, "14 39 36.49400", "-60 50 02.3737", -0.01),
    ("alpha Centauri B", 5460, "14 39 35.06311", "-60 50 15.0992",  1.33),
]

STARS = [Star(n, hr, *_deg(ra, dec), v) for n, hr, ra, dec, v in _PUBLISHED]


def separation_arcsec(ra1, dec1, ra2, dec2):
    """Angle between two positions in degrees, in arcseconds (haversine)."""
    p1, p2 = math.radians(dec1), math.radians(dec2)
    a = (math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2)
         * math.sin(math.radians(ra2 - ra1) / 2) ** 2)
    return math.degrees(2 * math.asin(min(1.0, math.sqrt(a)))) * 3600


def find(star, rows):
    """The rows within both tolerances of the star."""
    # Magnitudes come to 0.01: a difference of MAG_TOL itself is within.
    return [r for r in rows
            if separation_arcsec(star.ra, star.dec, float(r[0]), float(r[1])) <= POS_TOL_ARCSEC
            and abs(float(r[2]) - star.v) <= MAG_TOL + 1e-9]


def check(star, rows):
    """None if exactly one row is the star, else what is wrong."""
    rows = list(rows)
    hits = find(star, rows)
    if len(hits) == 1:
        return None
    where = f'{star.name} (HR {star.hr}, V {star.v:+.2f} at {star.ra:.5f} {star.dec:+.5f})'
    if hits:
        return f"{where}: {len(hits)} rows match, one expected: {hits}"
    if not rows:
        return f"{where}: no rows found"
    near = min(rows, key=lambda r: separation_arcsec(star.ra, star.dec, float(r[0]), float(r[1])))
    sep = separation_arcsec(star.ra, star.dec, float(near[0]), float(near[1]))
    return (f'{where}: no row within {POS_TOL_ARCSEC:g}" and {MAG_TOL:g} mag; the nearest '
            f'of {len(rows)} is at {float(near[0]):.5f} {float(near[1]):+.5f} ({sep:.2f}") '
            f'with magnitude {float(near[2]):+.2f}')


def check_all(found):
    """found: {star name: rows}; the problems of every star in STARS."""
    return [p for p in (check(s, found.get(s.name, [])) for s in STARS) if p]
