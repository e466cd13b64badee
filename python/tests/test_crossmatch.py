"""Catalogue.crossmatch against astropy's own matching of the same
positions to every star of the catalogue."""

import re
import warnings

import numpy as np
import pandas as pd
import pytest
from astropy import units as u
from astropy.coordinates import SkyCoord
from astropy.table import MaskedColumn, QTable, Table
from astropy.utils.masked import Masked

import tav

N = 100_000


@pytest.fixture(scope="module")
def everything(cat):
    t = cat.cone(0.0, 90.0, 180 * u.deg)      # the whole sky
    return t, SkyCoord(t["ra"], t["dec"])


@pytest.fixture(scope="module")
def positions(everything):
    """Most positions a few arcsec from a star, the rest anywhere, and two
    missing ones."""
    t, _ = everything
    rng = np.random.default_rng(7)
    near = rng.choice(len(t), N * 4 // 5, replace=False)
    c = SkyCoord(t["ra"][near], t["dec"][near])
    c = c.directional_offset_by(rng.uniform(0, 360, near.size) * u.deg,
                                np.abs(rng.normal(0, 3, near.size)) * u.arcsec)
    n_far = N - near.size
    ra = np.concatenate([c.ra.deg, rng.uniform(0, 360, n_far)])
    dec = np.concatenate([c.dec.deg, np.degrees(np.arcsin(rng.uniform(-1, 1, n_far)))])
    order = rng.permutation(N)
    ra, dec = ra[order], dec[order]
    ra[[5, 77]] = np.nan
    return ra, dec


def test_best_equals_match_to_catalog_sky(cat, everything, positions):
    stars, sky = everything
    ra, dec = positions
    radius = 5.0
    m = cat.crossmatch(ra, dec, radius * u.arcsec)
    ok = np.isfinite(ra)
    idx, sep, _ = SkyCoord(ra[ok], dec[ok], unit="deg").match_to_catalog_sky(sky)
    rows = np.flatnonzero(ok)
    sep = sep.arcsec
    keep = sep <= radius
    border = np.abs(sep - radius) < 1e-6
    got = {int(i): k for k, i in enumerate(m["index"])}
    assert len(m) > N // 2
    want_rows = rows[keep & ~border]
    assert set(got) - set(rows[border]) == set(want_rows)
    k = np.array([got[i] for i in want_rows])
    assert np.array_equal(np.asarray(m["id"][k]), np.asarray(stars["id"][idx[keep & ~border]]))
    assert np.allclose(m["sep"][k].to_value(u.arcsec), sep[keep & ~border], rtol=0, atol=1e-5)
    assert m["sep"].unit == u.arcsec and m.colnames[0] == "index" and m.colnames[-1] == "sep"
    assert np.all(np.diff(np.asarray(m["index"])) > 0)


def test_every_star_equals_search_around_sky(cat, everything, positions):
    stars, sky = everything
    ra, dec = positions
    radius = 90.0
    sub = slice(0, 20_000)
    m = cat.crossmatch(SkyCoord(ra[sub], dec[sub], unit="deg"), radius * u.arcsec, best=False)
    ok = np.flatnonzero(np.isfinite(ra[sub]))
    in_sky, in_pos, _, _ = SkyCoord(ra[sub][ok], dec[sub][ok], unit="deg").search_around_sky(
        sky, radius * u.arcsec)
    ids = np.asarray(stars["id"])
    want = {(int(ok[a]), ids[b]) for a, b in zip(in_pos, in_sky)}
    assert {(int(i), s) for i, s in zip(m["index"], m["id"])} == want
    assert any(np.bincount(np.asarray(m["index"])) > 1)
    # a row's matches nearest first
    idx, s = np.asarray(m["index"]), m["sep"].value
    same = idx[1:] == idx[:-1]
    assert np.all(s[1:][same] >= s[:-1][same])


@pytest.mark.parametrize("best", [True, False])
def test_threads_give_the_same(cat, positions, best):
    ra, dec = positions
    one = cat.crossmatch(ra, dec, 30 * u.arcsec, best=best, threads=1)
    eight = cat.crossmatch(ra, dec, 30 * u.arcsec, best=best, threads=8)
    assert len(one) == len(eight) > 0
    for name in one.colnames:
        assert np.array_equal(np.asarray(one[name]), np.asarray(eight[name]), equal_nan=name == "epoch"), name


@pytest.fixture(scope="module")
def few(positions):
    """2,000 positions (two of them NaN) and their matches within 5"."""
    ra, dec = positions[0][:2000], positions[1][:2000]
    return ra, dec


def matched_rows(m):
    return list(np.asarray(m["index"]))


def test_tables_units_and_masks(cat, few):
    ra, dec = few
    want = cat.crossmatch(ra, dec, 5 * u.arcsec)
    assert 500 < len(want) < 2000
    rows = matched_rows(want)
    # columns in other angle units are converted, named columns taken
    t = Table({"RA": np.radians(ra), "DEC": dec / 15})
    t["RA"].unit, t["DEC"].unit = u.rad, u.hourangle
    q = QTable({"ra": (ra * u.deg).to(u.arcmin), "dec": dec * u.deg})
    frame = pd.DataFrame({"ra": ra, "dec": dec})
    records = np.rec.fromarrays([ra, dec], names="RA,DEC")
    for got in (cat.crossmatch(t, 5 * u.arcsec, ra="RA", dec="DEC"), cat.crossmatch(q, 5 * u.arcsec),
                cat.crossmatch(frame, radius=5 * u.arcsec),
                cat.crossmatch(records, 5 * u.arcsec, ra="RA", dec="DEC")):
        assert matched_rows(got) == rows
        assert np.array_equal(np.asarray(got["id"]), np.asarray(want["id"]))
    # a masked position is missing, whatever value lies behind the mask
    mask = np.zeros(len(ra), bool)
    mask[rows[:100]] = True
    left = [r for r in rows if not mask[r]]
    for table in (Table({"ra": MaskedColumn(ra, mask=mask, unit="deg"), "dec": dec}),
                  QTable({"ra": ra * u.deg, "dec": Masked(dec * u.deg, mask=mask)})):
        assert matched_rows(cat.crossmatch(table, 5 * u.arcsec)) == left
    assert matched_rows(cat.crossmatch(np.ma.masked_array(ra, mask), dec, 5 * u.arcsec)) == left
    c = cat.cones(np.ma.masked_array(ra[:20], mask[:20]), dec[:20], 1)
    assert not set(np.flatnonzero(mask[:20])) & set(c["index"]) and list(c.meta["found"][mask[:20]]) == \
        [0] * mask[:20].sum()
    with pytest.raises(ValueError, match="not an angle"):
        bad = Table({"ra": ra, "dec": dec})
        bad["ra"].unit = u.m
        cat.crossmatch(bad, 5 * u.arcsec)
    with pytest.raises(ValueError, match="no column 'RA'"):
        cat.crossmatch(frame, 5 * u.arcsec, ra="RA")


def test_bare_radius_is_arcmin_and_warns(cat, few):
    ra, dec = few
    want = cat.crossmatch(ra, dec, 3 * u.arcsec)
    with pytest.warns(tav.RadiusWarning, match="arcmin.*arcsec") as w:
        got = cat.crossmatch(ra, dec, 0.05)
    assert "0.05 means 0.05 arcmin" in str(w[0].message) and w[0].filename == __file__
    assert matched_rows(got) == matched_rows(want)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        cat.crossmatch(ra, dec, 3 * u.arcsec)
        cat.cone(10.0, 20.0, 5)      # cone's bare radius always was arcmin


def test_default_cache_holds_the_sky_and_a_small_one_warns(sky, positions):
    """The default ("auto") keeps every region the positions fall in: a
    second crossmatch reads no file, and nothing is said.  A cache smaller
    than those region files gives the same matches, and one CacheWarning
    (no CatalogueWarning: no file is damaged)."""
    ra, dec = positions
    whole = tav.Catalogue(sky)
    assert whole.cache_info()["budget"] == tav._tav.default_cache_bytes(str(sky)) > 0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        want = whole.crossmatch(ra, dec, 5 * u.arcsec)
        misses = whole.cache_info()["misses"]
        whole.crossmatch(ra, dec, 5 * u.arcsec)
    assert whole.cache_info()["misses"] == misses
    small = tav.Catalogue(sky, cache="1MiB")
    with pytest.warns(tav.CacheWarning) as w:
        got = small.crossmatch(ra, dec, 5 * u.arcsec)
    assert [type(x.message) for x in w] == [tav.CacheWarning]
    assert re.fullmatch(r"the rows touch [0-9]+(\.[0-9])? MiB of region files, more than the 1 MiB "
                        r"cache: regions will be read more than once; a larger cache "
                        r"\(Catalogue\(path, cache=\.\.\.\)\) would help", str(w[0].message))
    assert w[0].filename == __file__
    assert matched_rows(got) == matched_rows(want)
    assert np.array_equal(np.asarray(got["id"]), np.asarray(want["id"]))
