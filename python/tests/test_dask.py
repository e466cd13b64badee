"""tav.dask.crossmatch on a local cluster of worker processes, against the
cross-match of the whole table in this process."""

import os
import subprocess
import sys

import dask.dataframe as dd
import distributed
import numpy as np
import pandas as pd
import pytest
from astropy import units as u

import tav
import tav.dask

N = 1_000_000


@pytest.fixture(scope="module")
def frame(cat):
    stars = cat.cone(0.0, 90.0, 180 * u.deg)
    rng = np.random.default_rng(3)
    pick = rng.integers(0, len(stars), N)
    ra = (stars["ra"].value[pick] + rng.normal(0, 1.5 / 3600, N)) % 360
    dec = np.clip(stars["dec"].value[pick] + rng.normal(0, 1.5 / 3600, N), -90, 90)
    far = rng.random(N) < 0.3
    ra[far] = rng.uniform(0, 360, far.sum())
    return pd.DataFrame({"name": [f"s{i}" for i in range(N)], "ra": ra, "dec": dec,
                         "flux": rng.random(N)}, index=pd.RangeIndex(N) * 2)


def expected(cat, df, radius, best):
    m = cat.crossmatch(df["ra"].to_numpy(), df["dec"].to_numpy(), radius, best=best)
    left = df.iloc[np.asarray(m["index"])]
    right = pd.DataFrame({("ra_tav" if c == "ra" else "dec_tav" if c == "dec" else c):
                          np.asarray(m[c].value if hasattr(m[c], "unit") and m[c].unit else m[c])
                          for c in m.colnames if c != "index"}, index=left.index)
    return pd.concat([left, right], axis=1)


def test_local_cluster_equals_one_process(sky, cat, frame):
    ddf = dd.from_pandas(frame, npartitions=8)
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        for best in (True, False):
            got = tav.dask.crossmatch(ddf, str(sky), 2 * u.arcsec, best=best).compute()
            want = expected(cat, frame, 2 * u.arcsec, best)
            assert len(got) > N // 3
            assert list(got.columns) == ["name", "ra", "dec", "flux", "id", "region", "star",
                                         "ra_tav", "dec_tav", "pos_err", "mag", "mag_err", "band",
                                         "class", "plate", "epoch", "multiple", "sep"]
            pd.testing.assert_frame_equal(got, want, check_dtype=False)
        opens = client.run(lambda: __import__("tav").open_count())
        parts = client.run(lambda: __import__("tav.dask").dask.partitions)
    assert sum(parts.values()) == 16
    assert {w: opens[w] for w in opens} == {w: int(parts[w] > 0) for w in parts}


def test_threads_scheduler_and_meta(sky, frame):
    ddf = dd.from_pandas(frame.iloc[:50_000], npartitions=3)
    lazy = tav.dask.crossmatch(ddf, tav.Catalogue(sky), 2 * u.arcsec, ra="ra", dec="dec")
    got = lazy.compute(scheduler="threads")
    assert list(lazy.columns) == list(got.columns)
    assert dict(lazy.dtypes) == dict(got.dtypes)
    assert (got["sep"] <= 2.0).all() and got.index.is_monotonic_increasing
    with pytest.warns(tav.RadiusWarning, match="arcmin"):
        bare = tav.dask.crossmatch(ddf, sky, 0.05).compute(scheduler="threads")
    want = tav.dask.crossmatch(ddf, sky, 3 * u.arcsec).compute(scheduler="threads")
    assert list(bare.index) == list(want.index) and len(want) > len(got)
    # a missing position (pandas' NA) is matched by nothing
    holes = frame.iloc[:50_000].astype({"dec": "Float64"})
    holes.loc[got.index[:100], "dec"] = pd.NA
    some = tav.dask.crossmatch(dd.from_pandas(holes, npartitions=3), sky, 2 * u.arcsec)
    assert list(some.compute(scheduler="threads").index) == list(got.index[100:])
    with pytest.raises(ValueError, match="no columns"):
        tav.dask.crossmatch(ddf, sky, 2 * u.arcsec, ra="RA")
    with pytest.raises(FileNotFoundError):
        tav.dask.crossmatch(ddf, sky / "nowhere", 2 * u.arcsec)


def test_clashing_input_column_is_renamed(sky, frame):
    # an input that already holds a matched star's column, as a second match would
    df = frame.iloc[:20_000].assign(ra_tav=-1.0)
    ddf = dd.from_pandas(df, npartitions=2)
    with pytest.warns(UserWarning, match="'ra_tav' is renamed 'ra_tav_1'"):
        lazy = tav.dask.crossmatch(ddf, sky, 2 * u.arcsec)
    got = lazy.compute(scheduler="threads")
    assert list(got.columns) == list(lazy.columns) and got.columns.is_unique
    assert list(got.columns[:5]) == ["name", "ra", "dec", "flux", "ra_tav_1"]
    assert (got["ra_tav_1"] == -1.0).all() and (got["ra_tav"] >= 0).all()


def test_worker_without_tav_is_named(sky, frame, tmp_path):
    """A worker started by a Python that cannot import tav (the system one
    beside a virtual environment) is named at once, never a hang."""
    ddf = dd.from_pandas(frame.iloc[:1000], npartitions=1)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    with distributed.LocalCluster(n_workers=0, processes=True, host="127.0.0.1", scheduler_port=0,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker",
                                   cluster.scheduler_address, "--nthreads", "1", "--no-dashboard"],
                                  env=env, cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            client.wait_for_workers(1, timeout=60)
            with pytest.raises(tav.dask.WorkerError, match="1 of 1 Dask workers cannot import tav.*dask_worker"):
                tav.dask.crossmatch(ddf, sky, 2 * u.arcsec)
        finally:
            worker.terminate()
            worker.wait(60)
