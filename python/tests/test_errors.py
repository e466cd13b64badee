"""What a user meets when things go wrong: missing and damaged catalogues,
bad arguments, and region files the search passes over."""

import os
import shutil
import subprocess

import numpy as np
import pytest
from astropy import units as u
from astropy.coordinates import SkyCoord

import tav


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    d = tmp_path_factory.mktemp("small") / "sky"
    subprocess.run([os.environ.get("TAVMAKE_PROG", "tavmake"), "synth", str(d), "--stars", "20000",
                    "--seed", "2", "--quiet"], check=True)
    return d


def region_file(sky, region):
    found = list(sky.glob(f"*/{region:04d}.TAV"))
    assert len(found) == 1, found
    return found[0]


def test_missing_catalogue(tmp_path, small):
    with pytest.raises(FileNotFoundError, match="nowhere"):
        tav.Catalogue(tmp_path / "nowhere")
    (tmp_path / "empty").mkdir()
    with pytest.raises(FileNotFoundError, match="regions"):
        tav.Catalogue(tmp_path / "empty")


@pytest.mark.parametrize("table,size", [("regions.bin", 100), ("regions.bin", 0), ("regions.ind", 10)])
def test_damaged_table(tmp_path, small, table, size):
    shutil.copy(small / "regions.bin", tmp_path)
    shutil.copy(small / "regions.ind", tmp_path)
    with open(tmp_path / table, "r+b") as f:
        f.truncate(size)
    with pytest.raises(tav.CatalogueError) as e:
        tav.Catalogue(small, tables=tmp_path)
    assert isinstance(e.value, OSError) and str(e.value)


BAD = [
    ("cone", (10, 100, 5), None),                      # off the sky
    ("cone", (10, 20, -1), None),
    ("cone", (10, 20, 10801), None),
    ("cone", (10, 20, 5 * u.kg), None),
    ("cone", (10, 20, 10, 11), None),                   # inner beyond outer
    ("cone", (10, 20, 10, np.nan), "inner"),
    ("cone", (10, 20, 10, -5), "inner"),
    ("cone_array", (10.0, 20.0, 10.0, -5), "inner"),
    ("cone_array", (10.0, 20.0, np.nan), "radius"),
    ("cones", ([1, 2], [3, 4], 5, [1, np.nan]), "inner"),
    ("cone", (10, 20), "radius"),
    ("cone", (np.nan, 20, 5), "finite"),
    ("cone", ("ten", 20, 5), "ra"),
    ("cone", (SkyCoord([1, 2], [3, 4], unit="deg"), 5), "single"),
    ("cone", (10, 20, 5, None, (15, 12)), None),        # lo above hi
    ("cone", (10, 20, 5, None, 12), "mag"),
    ("cone", (10, 20, 5, None, None, "colour"), "sort"),
    ("cone", (10, 20, 5, None, None, 14), "sort"),
    ("cone", (10, 20, 5, None, None, None, 0), "limit"),
    ("star", ("5708-1-2",), "RRRRR-NNNNN"),
    ("star", (0,), "regions"),
    ("star", ("123456",), "RRRRR-NNNNN"),
    ("star", ("05708-00001 ",), "RRRRR-NNNNN"),
    ("star", ((5708, 100000),), "stars from 0"),
    ("source", (5708,), "text"),
    ("cones", ([1, 2], [3], 5), "length"),
    ("cones", ([1, 2], [3, 4], [5, 6, 7]), "radius"),
    ("crossmatch", ([1, 2], [3, 4], -1), None),
    ("crossmatch", ([1, 2], [3, 4], 1, True, 0), "threads"),
    ("crossmatch", ([[1, 2]], [[3, 4]], 1), "one-dimensional"),
]


@pytest.mark.parametrize("method,args,match", BAD, ids=[f"{m}{a!r}" for m, a, _ in BAD])
def test_bad_arguments(small, method, args, match):
    if method == "crossmatch" and match is None and not tav._tav.HAVE_CROSSMATCH:
        pytest.skip("this build of the library has no cross-match")
    cat = tav.Catalogue(small)
    with pytest.raises(ValueError, match=match) as e:
        getattr(cat, method)(*args)
    assert str(e.value)


def test_bad_cache_and_closed(small):
    for cache in ("lots", "12 parsecs", -1, "1.5GB", "256 MiB"):
        with pytest.raises(ValueError, match="cache"):
            tav.Catalogue(small, cache=cache)
    # the one reading of a size, as every tav program has it
    for cache, budget in (("256MB", 256 * 10**6), ("256M", 256 << 20), ("256MiB", 256 << 20),
                          ("64k", 64 << 10), (4096, 4096),
                          ("auto", tav._tav.default_cache_bytes(str(small)))):
        assert tav.Catalogue(small, cache=cache).cache_info()["budget"] == budget, cache
    for path in (str(small) + "\0junk", os.fsencode(small) + b"\0"):
        with pytest.raises(ValueError, match="NUL"):
            tav.Catalogue(path)
    with pytest.raises(ValueError, match="NUL"):
        tav.Catalogue(small, tables=str(small) + "\0")
    with tav.Catalogue(small, cache=1 << 20) as cat:
        assert cat.cone(10, 20, 60).meta["complete"]
    with pytest.raises(ValueError, match="closed"):
        cat.cone(10, 20, 5)


def test_region_files_passed_over_warn(tmp_path, small):
    sky = tmp_path / "sky"
    shutil.copytree(small, sky)
    gone, short = region_file(sky, 2), region_file(sky, 3)
    gone.unlink()
    with open(short, "r+b") as f:
        f.truncate(os.path.getsize(short) - 5)
    cat = tav.Catalogue(sky)
    with pytest.warns(tav.CatalogueWarning, match=str(gone)):
        assert len(cat.star(2)) == 0
    with pytest.warns(tav.CatalogueWarning, match=str(short)):
        cat.star(3)
    assert issubclass(tav.CatalogueWarning, UserWarning)
