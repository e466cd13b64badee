"""Catalogue.cone, star and cones against what tav prints for the same
search on the same catalogue."""

import math

import numpy as np
import pytest
from astropy import units as u
from astropy.coordinates import SkyCoord
from astropy.table import QTable

import tav

WIDE = ["-m", "-99", "99"]  # tav's default keeps 0 <= mag <= 25; the module has no limit


def parse(out):
    """tav -e+ star lines as (id, ra, dec, pos_err, mag, mag_err, band,
    class, plate, epoch, multiple, dist, pa) tuples."""
    rows = []
    for line in out.splitlines():
        if not line[:1].isdigit():
            continue
        left, _, right = line.partition(";")
        f = left.split()
        if len(f) == 10:          # no plate text
            f.insert(8, "")
        ident = f[0][:5] + "-" + f[0][5:]
        epoch = math.nan if f[9].startswith(".") else float(f[9])
        dist_pa = [float(x) for x in right.split()]
        rows.append((ident, float(f[1]), float(f[2]), float(f[3]), float(f[4]), float(f[5]),
                     int(f[6]), int(f[7]), f[8], epoch, f[10] == "T", *dist_pa))
    return rows


# (column, decimals as printed); values within half a unit of the last digit.
PRINTED = [("ra", 5), ("dec", 5), ("pos_err", 1), ("mag", 2), ("mag_err", 2), ("epoch", 3),
           ("dist", 2), ("pa", 0)]


def assert_same(table, expected, with_dist=True, with_pa=True):
    assert list(table["id"]) == [r[0] for r in expected]
    cols = {"ra": 1, "dec": 2, "pos_err": 3, "mag": 4, "mag_err": 5, "epoch": 9, "dist": 11, "pa": 12}
    for name, decimals in PRINTED:
        if name in ("dist", "pa") and not with_dist or name == "pa" and not with_pa:
            continue
        got = np.asarray(table[name].value, dtype=float)
        want = np.array([r[cols[name]] for r in expected])
        if name == "pa":   # printed rounded, 360 shown for a value just below it
            got = np.where(np.round(got) >= 360, got - 360, got)
            want = np.where(want >= 360, want - 360, want)
        # tav prints the values rounded to single precision first
        tol = 0.5 * 10.0 ** -decimals + 2 * np.spacing(np.abs(got).astype(np.float32)) + 1e-9
        both_nan = np.isnan(got) & np.isnan(want)
        if name == "epoch":   # tav shows no epoch for one of exactly 2000 either
            both_nan |= np.isnan(want) & (got == 2000)
        assert np.all(both_nan | (np.abs(got - want) <= tol)), name
    assert list(table["band"]) == [r[6] for r in expected]
    assert list(table["class"]) == [r[7] for r in expected]
    assert list(table["plate"]) == [r[8] for r in expected]
    assert list(table["multiple"]) == [r[10] for r in expected]


# (cone arguments, tav arguments, complete)
CASES = [
    ((90.0, 20.0, 60), ["-c", "90.0 +20.0", "-r", "60"], True),
    ((0.0, 90.0, 90), ["-c", "0.0 +90.0", "-r", "90"], True),                 # north pole
    ((180.0, -89.9, 45), ["-c", "180.0 -89.9", "-r", "45"], True),            # near the south pole
    ((0.0, 0.0, 50), ["-c", "0.0 +0.0", "-r", "50"], True),                    # across RA 0
    ((359.9, -30.0, 50), ["-c", "359.9 -30.0", "-r", "50"], True),
    ((45.0, 45.0, 80, 40), ["-c", "45.0 +45.0", "-r", "40,80"], True),        # annulus
    ((120.0, -10.0, 70, None, (12, 15)), ["-c", "120.0 -10.0", "-r", "70", "-m", "12", "15"], True),
    ((200.0, 30.0, 70, None, None, "mag"), ["-c", "200.0 +30.0", "-r", "70", "-s", "5", "-n", "1000"], True),
    ((200.0, 30.0, 70, None, None, "-mag"), ["-c", "200.0 +30.0", "-r", "70", "-s", "-5", "-n", "1000"], True),
    ((200.0, 30.0, 70, None, None, True), ["-c", "200.0 +30.0", "-r", "70", "-s", "-n", "1000"], True),
    ((300.0, 60.0, 70, None, None, "ra", 7), ["-c", "300.0 +60.0", "-r", "70", "-s", "2", "-n", "7"], False),
    ((300.0, 60.0, 70, None, (None, 14), -12, 5), ["-c", "300.0 +60.0", "-r", "70", "-s", "-12", "-n", "5",
                                                   "-m", "-99", "14"], False),
]


@pytest.mark.parametrize("args,tav_args,complete", CASES, ids=[" ".join(c[1]) for c in CASES])
def test_cone_as_tav(cat, run_tav, args, tav_args, complete):
    if "-m" not in tav_args:
        tav_args = tav_args + WIDE
    expected = parse(run_tav(["-e+"] + tav_args))
    assert expected, "the case finds no star: make it larger"
    t = cat.cone(*args)
    # tav prints 180 for every star of a cone on the north pole; the
    # module's exact angles are held to astropy's (test_exact_angles).
    assert_same(t, expected, with_pa=abs(args[1]) != 90)
    assert t.meta["complete"] is complete
    assert t["ra"].unit == u.deg and t["dist"].unit == u.arcmin and t["pos_err"].unit == u.arcsec
    assert t["epoch"].unit == u.yr and t["pa"].unit == u.deg and t["mag"].unit == u.mag


def test_positions_as_quantities_and_skycoords(cat):
    want = cat.cone(83.8, -5.4, 60)
    for t in (cat.cone(83.8 * u.deg, -5.4 * u.deg, 1 * u.deg),
              cat.cone(SkyCoord(83.8, -5.4, unit="deg"), 3600 * u.arcsec),
              cat.cone(SkyCoord(83.8 * u.deg, -5.4 * u.deg, frame="fk5"), radius=60),
              cat.cones(SkyCoord([83.8], [-5.4], unit="deg"), 60)):
        assert list(t["id"]) == list(want["id"])
    gal = SkyCoord(83.8, -5.4, unit="deg").galactic
    assert list(cat.cone(gal, 60)["id"]) == list(want["id"])


def test_star_and_region(cat, run_tav):
    region = parse(run_tav(["-e+", "-g", "5708", "-s", "5", "-n", "1000"] + WIDE))
    t = cat.star(5708, sort="mag")
    assert_same(t, region, with_dist=False)
    assert "dist" not in t.colnames
    one = region[3][0]
    for ident in (one, one.replace("-", ""), tuple(int(x) for x in one.split("-"))):
        assert list(cat.star(ident)["id"]) == [one]
    assert len(cat.star("05708-99999")) == 0


def test_cones_equal_one_cone_each(cat):
    ra = np.array([10.0, 0.0, 250.0, 33.0])
    dec = np.array([-45.0, 89.5, 5.0, 12.0])
    radius = np.array([90.0, 60.0, 45.0, 1e-3])
    t = cat.cones(ra, dec, radius * u.arcmin, sort="mag", limit=20)
    assert t.colnames[0] == "index"
    for i in range(len(ra)):
        one = cat.cone(ra[i], dec[i], radius[i], sort="mag", limit=20)
        mine = t[t["index"] == i]
        assert list(mine["id"]) == list(one["id"])
        assert np.array_equal(mine["dist"], one["dist"])
        assert t.meta["complete"][i] == one.meta["complete"]
    assert not t.meta["complete"][0] and t.meta["complete"][3]


def test_source_ids(tmp_path):
    import os
    import shutil
    import subprocess
    sky = tmp_path / "sky"
    subprocess.run([os.environ.get("TAVMAKE_PROG", "tavmake"), "synth", str(sky), "--stars", "20000",
                    "--seed", "4", "--quiet"], check=True)
    shutil.copytree(sky, tmp_path / "plain")
    assert "source_id" not in tav.Catalogue(sky).star(1).colnames
    stars = tav.Catalogue(sky).star(1)
    with open(sky / "ids.tsv", "w") as f:
        f.write("region\tnumber\trow\tsource_id\n")
        for k, n in enumerate(stars["star"]):
            f.write(f"1\t{n}\t{k}\tGaia DR3 {1000 + k}\n")
    cat = tav.Catalogue(sky)
    assert cat.has_source_ids
    t = cat.star(1)
    assert t.colnames[:2] == ["id", "source_id"]
    assert list(t["source_id"]) == [f"Gaia DR3 {1000 + k}" for k in range(len(stars))]
    c = cat.cone(t["ra"][0], t["dec"][0], 1 * u.arcsec)
    assert list(c["source_id"]) == ["Gaia DR3 1000"]
    a = cat.cone_array(float(t["ra"][0].value), float(t["dec"][0].value), 0.5)
    assert a.dtype.names[:2] == ("id", "source_id") and list(a["source_id"]) == ["Gaia DR3 1000"]
    assert a["mag"][0] == c["mag"][0].value and a["pa"][0] == c["pa"][0].value
    # the identifier's width is the catalogue's, so that cones' arrays join
    other = cat.cone_array((float(t["ra"][0].value) + 180) % 360, -float(t["dec"][0].value), 600.0)
    assert len(other) and not any(other["source_id"])      # stars without a source identifier
    assert other.dtype == a.dtype and len(np.concatenate([a, other])) == len(other) + 1
    s = cat.source("Gaia DR3 1000")
    assert list(s["id"]) == [t["id"][0]] and s.meta["source_id"] == "Gaia DR3 1000"
    assert s.colnames == t.colnames
    assert len(cat.source("Gaia DR3 1")) == 0
    with pytest.raises(ValueError, match="source map"):
        tav.Catalogue(tmp_path / "plain").source("Gaia DR3 1000")


def test_fingerprint_and_describe(tmp_path):
    import os
    import shutil
    import subprocess
    sky = tmp_path / "sky"
    subprocess.run([os.environ.get("TAVMAKE_PROG", "tavmake"), "synth", str(sky), "--stars", "2000",
                    "--seed", "7", "--quiet"], check=True)
    shutil.copytree(sky, tmp_path / "copy")
    (tmp_path / "copy" / "N0000" / "0005.TAV").unlink()
    a, b = tav.Catalogue(sky), tav.Catalogue(tmp_path / "copy")
    assert isinstance(a.fingerprint, str) and len(a.fingerprint) == 64
    assert a.fingerprint == tav.Catalogue(sky, cache=0).fingerprint != b.fingerprint
    da, db = a.describe(), b.describe()
    assert da["fingerprint"] == a.fingerprint and da["stars"] == 2000
    assert (da["missing"], db["missing"], db["first_missing"]) == (0, 1, 5)
    assert da["region_bytes"] - db["region_bytes"] == os.path.getsize(sky / "N0000" / "0005.TAV")


def test_stored_values_are_single_precision(cat):
    t = cat.cone(90.0, 20.0, 60)
    for name in ("mag", "mag_err", "pos_err"):
        assert t[name].dtype == np.float32, name
        # the stored value's own text: 6.28, never 6.2799999999999998
        assert all(len(str(v).partition(".")[2]) <= 2 for v in t[name].value), name
    assert t["class"].dtype == np.int16 and t["band"].dtype == np.int16


# (cone_array arguments): each path, the quick one and the general one
ARRAY_CASES = [
    (279.2346, -10.7836, 10.0),
    (np.float64(0.0), 90.0, 90),
    (45.0 * u.deg, 45.0 * u.deg, 80 * u.arcmin, 40 * u.arcmin),
    (200.0, 30.0, 70, None, (None, 14), "-mag", 5),
    (300.0, 60.0, 70, None, None, None, 7),
]


@pytest.mark.parametrize("args", ARRAY_CASES, ids=[repr(a) for a in ARRAY_CASES])
def test_cone_array_equals_cone(cat, args):
    t = cat.cone(*args)
    a = cat.cone_array(*args)
    assert isinstance(a, np.ndarray) and list(a.dtype.names) == t.colnames
    assert len(a) == len(t) > 0
    for name in t.colnames:
        col = t[name]
        want = np.asarray(col.value if hasattr(col, "unit") and name not in ("id", "plate") and
                          col.unit is not None else col)
        assert a[name].dtype == want.dtype, name
        assert np.array_equal(a[name], want, equal_nan=a[name].dtype.kind == "f"), name


def test_meta_and_found(cat):
    every = cat.cone(10.0, 20.0, 60)
    assert len(every) > 10
    for sort in (None, "mag"):
        t = cat.cone(10.0, 20.0, 60, sort=sort, limit=3, mag=(None, 30))
        assert len(t) == 3 and not t.meta["complete"]
        assert t.meta["found"] == len(every), sort
        assert t.meta == {"ra": 10.0, "dec": 20.0, "radius": 60.0, "inner": 0.0, "mag_lo": None,
                          "mag_hi": 30.0, "limit": 3, "complete": False, "found": len(every)}
    c = cat.cones([10.0, 10.0], [20.0, 20.0], 60, limit=3)
    assert list(c.meta["found"]) == [len(every)] * 2 and len(c) == 6
    assert cat.star(5708, limit=2).meta["found"] == len(cat.star(5708))


def plain(col):
    """A column's values as a plain array (the text of a masked string, as
    FITS reads an empty one, is "")."""
    v = col.value if getattr(col, "unit", None) is not None and col.dtype.kind not in "SU" else col
    if hasattr(v, "unmasked"):
        v = v.unmasked
    if isinstance(v, np.ma.MaskedArray):
        v = v.filled("") if v.dtype.kind in "SU" else v.data
    return np.asarray(v)


@pytest.mark.parametrize("fmt,suffix", [("fits", ".fits"), ("votable", ".xml")])
def test_table_survives_fits_and_votable(cat, tmp_path, fmt, suffix):
    t = cat.cone(279.2346, -10.7836, 30)
    assert len(t) > 5 and set(t["class"]) == {0, 3} and np.isnan(t["epoch"]).any()
    path = tmp_path / ("cone" + suffix)
    t.write(path, format=fmt)
    back = QTable.read(path, format=fmt, **({"character_as_bytes": False} if fmt == "fits" else {}))
    assert back.colnames == t.colnames
    for name in t.colnames:
        a, b = t[name], back[name]
        assert getattr(a, "unit", None) == getattr(b, "unit", None), name
        va, vb = plain(a), plain(b)
        assert va.dtype == vb.dtype.newbyteorder("="), name
        assert np.array_equal(va, vb, equal_nan=va.dtype.kind == "f"), name
    if fmt == "fits":
        assert back.meta["FOUND"] == t.meta["found"] and back.meta["RADIUS"] == 30.0


def astropy_pa(ra0, dec0, table):
    c = SkyCoord(ra0 * u.deg, dec0 * u.deg)
    s = SkyCoord(np.asarray(table["ra"].value) * u.deg, np.asarray(table["dec"].value) * u.deg)
    return c.position_angle(s).to_value(u.deg), c.separation(s).to_value(u.arcmin)


def angle_diff(a, b):
    return np.abs((np.asarray(a) - np.asarray(b) + 180.0) % 360.0 - 180.0)


@pytest.mark.parametrize("ra0,dec0", [(0.0, 90.0), (37.5, 90.0), (211.0, -90.0)])
def test_exact_angles_on_a_pole(cat, ra0, dec0):
    """A centre on a pole: the angle along the centre's meridian, as
    astropy gives it, not tav's printed 180 (north) or 0 (south)."""
    t = cat.cone(ra0, dec0, 90)
    assert len(t) > 20
    pa, sep = astropy_pa(ra0, dec0, t)
    assert np.all(angle_diff(t["pa"].value, pa) <= 1e-4)
    assert np.all(np.abs(t["dist"].value - sep) <= 1e-6)
    assert np.ptp(t["pa"].value) > 300  # all round the pole


def test_exact_angles_close_to_the_centre(cat):
    """Stars 0.05" from the centre in eight directions: each its own angle
    (tav prints 0 within 4e-7 rad of the centre)."""
    star = cat.cone(150.0, 20.0, 30)[0]
    ra, dec = float(star["ra"].value), float(star["dec"].value)
    got = []
    for k in range(8):
        c = SkyCoord(ra * u.deg, dec * u.deg).directional_offset_by(
            (k * 45 + 10) * u.deg, 0.05 * u.arcsec)
        ra0, dec0 = c.ra.to_value(u.deg), c.dec.to_value(u.deg)
        t = cat.cone(ra0, dec0, 0.01)
        t = t[t["id"] == star["id"]]
        assert len(t) == 1
        pa, sep = astropy_pa(ra0, dec0, t)
        assert angle_diff(t["pa"].value, pa)[0] <= 1e-4
        got.append(float(t["pa"].value[0]))
    # seen from each centre, the star lies opposite its offset
    want = [(k * 45 + 190) % 360 for k in range(8)]
    assert np.all(angle_diff(got, want) <= 1e-3)
