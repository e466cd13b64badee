"""tav.dask.crossmatch on a local cluster of worker processes, against the
cross-match of the whole table in this process."""

import json
import os
import re
import shutil
import subprocess
import sys
import time
import warnings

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
    for bad, match in [(dict(key="nope"), "no key column 'nope'"), (dict(on_damaged="skip"), "on_damaged"),
                       (dict(order="random"), "order"), (dict(mode="aligned"), "needs a dask.distributed")]:
        with pytest.raises(ValueError, match=match):
            tav.dask.crossmatch(ddf, sky, 2 * u.arcsec, **bad)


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


# ---- several files, several workers, catalogues that differ ------------------

def csv_files(frame, directory, n, rows):
    """frame's first rows in n CSV files (dd.read_csv restarts the index in each)."""
    directory.mkdir(exist_ok=True)
    part = frame.iloc[:rows].reset_index(drop=True)
    for k in range(n):
        part.iloc[k * rows // n:(k + 1) * rows // n].to_csv(directory / f"in-{k}.csv", index=False)
    return part, str(directory / "in-*.csv")


def whole_table_match(cat, table, radius):
    """Catalogue.crossmatch of the whole table, as tav.dask gives it: index
    "row", the input row from 0."""
    want = expected(cat, table, radius, True)
    want.index.name = "row"
    return want


@pytest.mark.parametrize("order", ["input", "sky"])
def test_rows_of_many_files_numbered_once(sky, cat, frame, tmp_path, order):
    table, pattern = csv_files(frame, tmp_path, 5, 60_000)
    got = tav.dask.crossmatch(dd.read_csv(pattern), sky, 2 * u.arcsec, order=order)
    got = got.compute(scheduler="threads")
    assert got.index.is_unique and got.index.name == "row"
    pd.testing.assert_frame_equal(got, whole_table_match(cat, table, 2 * u.arcsec),
                                  check_dtype=False)
    # a key column names the rows instead
    keyed = tav.dask.crossmatch(dd.read_csv(pattern), sky, 2 * u.arcsec, key="name").compute(scheduler="threads")
    assert list(keyed.index) == list(table["name"].iloc[got.index])
    # a known index that repeats in a partition is refused, not passed on
    twice = dd.from_pandas(table.iloc[:1000].set_axis([0] * 1000), npartitions=1)
    with pytest.raises(ValueError, match="index repeats"):
        tav.dask.crossmatch(twice, sky, 2 * u.arcsec).compute(scheduler="threads")


def test_crossmatch_to_is_whole_or_absent(sky, cat, frame, tmp_path):
    table, pattern = csv_files(frame, tmp_path / "in", 6, 30_000)
    out = tmp_path / "out"
    out.mkdir()
    (out / "notes.txt").write_text("not the job's\n")
    good = (tmp_path / "in" / "in-3.csv").read_text()
    # a fourth file that cannot be read: the job fails part-way, on dask's
    # threads and on a cluster of processes
    (tmp_path / "in" / "in-3.csv").write_text(good.replace("\n", "\nrow,oops,1.0\n", 1))
    with pytest.raises(Exception, match="oops|float|dtype"):
        tav.dask.crossmatch_to(dd.read_csv(pattern), sky, 2 * u.arcsec, out)
    assert sorted(os.listdir(out)) == ["notes.txt"]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                                  dashboard_address=":0") as cluster, distributed.Client(cluster):
        with pytest.raises(Exception, match="oops|float|dtype"):
            tav.dask.crossmatch_to(dd.read_csv(pattern), sky, 2 * u.arcsec, out)
        assert sorted(os.listdir(out)) == ["notes.txt"]
        (tmp_path / "in" / "in-3.csv").write_text(good)
        manifest = tav.dask.crossmatch_to(dd.read_csv(pattern), sky, 2 * u.arcsec, out, format="tsv")
        names = [f["name"] for f in manifest["files"]]
        assert names == [f"part-{i:05d}.tsv" for i in range(6)]
        assert sorted(os.listdir(out)) == sorted(names + ["_tav_manifest.json", "notes.txt"])
        assert json.loads((out / "_tav_manifest.json").read_text()) == manifest
        parts = [pd.read_csv(out / n, sep="\t", index_col="row") for n in names]
        assert [len(p) for p in parts] == [f["rows"] for f in manifest["files"]]
        assert manifest["rows"] == sum(len(p) for p in parts) and manifest["fingerprint"] == cat.fingerprint
        got = pd.concat(parts)
        want = whole_table_match(cat, table, 2 * u.arcsec)
        assert list(got.index) == list(want.index)
        assert (got["id"] == want["id"]).all() and np.allclose(got["sep"], want["sep"])
        # a second job refuses the directory and leaves the output as it is
        with pytest.raises(FileExistsError, match="_tav_manifest.json"):
            tav.dask.crossmatch_to(dd.read_csv(pattern), sky, 2 * u.arcsec, out, format="tsv")
        assert len(os.listdir(out)) == len(names) + 2


# Workers that see another catalogue at the client's path: each started in
# a mount namespace of its own, where another directory is bound over that
# path (as root, or as an unprivileged user mapped to root).
UNSHARE = ["unshare", "-m", "--propagation", "private"] + ([] if os.geteuid() == 0 else ["-r"])


def can_mount(tmp):
    (tmp / "a").mkdir(exist_ok=True)
    (tmp / "b").mkdir(exist_ok=True)
    try:
        return subprocess.run(UNSHARE + ["mount", "--bind", str(tmp / "a"), str(tmp / "b")],
                              capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def link_catalogue(sky, to, bands=None):
    """A catalogue directory of links to sky's tables and band directories
    (only those named in bands, when given)."""
    to.mkdir()
    for entry in sorted(os.listdir(sky)):
        is_band = entry[:1] in "NS" and entry[1:].isdigit()
        if not is_band or bands is None or entry in bands:
            os.symlink(sky / entry, to / entry)
    return to


@pytest.fixture(scope="module")
def catalogues(sky, tmp_path_factory):
    root = tmp_path_factory.mktemp("catalogues")
    if not can_mount(root):
        pytest.skip("no private mounts here (unshare -m)")
    other = root / "other"
    subprocess.run([os.environ.get("TAVMAKE_PROG", "tavmake"), "synth", str(other), "--stars", "50000",
                    "--seed", "2", "--quiet"], check=True)
    out = {"other": other, "full": link_catalogue(sky, root / "full")}
    out["partial"] = link_catalogue(sky, root / "partial",
                                    [b for b in os.listdir(sky) if b[:1] in "NS" and b != "N0000"])
    for z, zone in enumerate(tav.dask.zones(2, 2 * u.arcsec)):
        out[f"zone{z}"] = link_catalogue(sky, root / f"zone{z}", zone["needs"])
    # the path every side names; the client sees the whole catalogue there
    out["path"] = link_catalogue(sky, root / "seen")
    return out


class Cluster:
    """A scheduler and dask worker processes started one by one, each
    maybe seeing another directory at a given path."""

    def __init__(self, logs):
        self.logs, self.procs = logs, []

    def __enter__(self):
        self.cluster = distributed.LocalCluster(n_workers=0, processes=True, host="127.0.0.1",
                                                scheduler_port=0, dashboard_address=":0")
        self.client = distributed.Client(self.cluster)
        return self

    def start(self, name, over=None, at=None):
        cmd = [sys.executable, "-m", "distributed.cli.dask_worker", self.cluster.scheduler_address,
               "--nthreads", "1", "--no-dashboard", "--name", name]
        if over is not None:
            cmd = UNSHARE + ["sh", "-c", 'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh",
                             str(over), str(at)] + cmd
        log = open(self.logs / f"worker-{name}.log", "w")
        self.procs.append(subprocess.Popen(cmd, stdout=log, stderr=log))
        log.close()
        self.client.wait_for_workers(len(self.procs), timeout=60)
        return self.address(name)

    def address(self, name):
        return next(a for a, w in self.client.scheduler_info()["workers"].items() if str(w["name"]) == name)

    def __exit__(self, *exc):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.wait(60)
        self.client.close()
        self.cluster.close()


def test_worker_with_another_catalogue_is_named(catalogues, cat, frame, tmp_path):
    path = catalogues["path"]
    ddf = dd.from_pandas(frame.iloc[:20_000], npartitions=4)
    with Cluster(tmp_path) as c:
        same = c.start("same")
        other = c.start("other", catalogues["other"], path)
        partial = c.start("partial", catalogues["partial"], path)
        with pytest.raises(tav.dask.CatalogueMismatch) as e:
            tav.dask.check_workers(path)
        text = str(e.value)
        assert "on 2 of 3 Dask workers" in text and same not in text
        told = {other: "stars 50,000 here, 1,000,000 on the client",
                partial: "missing 593 (first: region 1) here, 0 on the client"}
        for k, (worker, says) in enumerate(told.items()):
            assert f"{worker}: " in text and says in text
            # the job itself stops at the task, whenever the worker joined
            # (a job of its own: dask would give an equal one's error again)
            job = tav.dask.crossmatch(dd.from_pandas(frame.iloc[k + 1:20_000], npartitions=4), path, 2 * u.arcsec)
            with pytest.raises(tav.dask.CatalogueMismatch,
                               match=f"on worker {worker} is not the client's: .*{re.escape(says)}"):
                c.client.compute(job, workers=[worker]).result()
        assert len(c.client.compute(tav.dask.crossmatch(ddf, path, 2 * u.arcsec), workers=[same]).result()) > 0
        # where every worker sees the client's catalogue, the job runs
        assert tav.dask.check_workers(catalogues["other"]) == sorted([same, other, partial])
        assert len(tav.dask.crossmatch(ddf, catalogues["other"], 10 * u.arcmin).compute()) > 100


def test_damaged_catalogue_raises_or_warns_on_the_client(catalogues, cat, frame, tmp_path):
    # client and workers alike see the catalogue without its band N0000
    partial = catalogues["partial"]
    df = frame.iloc[:100_000]
    ddf = dd.from_pandas(df, npartitions=4)
    full = expected(cat, df, 2 * u.arcsec, True)
    with Cluster(tmp_path) as c:
        for name in ("a", "b"):
            c.start(name)
        with pytest.raises(tav.CatalogueError, match=r"damaged or missing region file.*on worker tcp://.*on_damaged='warn'"):
            tav.dask.crossmatch(ddf, partial, 2 * u.arcsec).compute()
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            got = tav.dask.crossmatch(ddf, partial, 2 * u.arcsec, on_damaged="warn").compute()
            deadline = time.monotonic() + 30
            while not any(issubclass(w.category, tav.CatalogueWarning) for w in seen):
                assert time.monotonic() < deadline, "the workers' warning never reached the client"
                time.sleep(0.1)
        said = [str(w.message) for w in seen if issubclass(w.category, tav.CatalogueWarning)]
        assert any("worker tcp://" in s and "N0000" in s for s in said), said
    # the rows lost are those whose star lies in the band left out
    assert set(got.index) < set(full.index)
    lost = full.loc[sorted(set(full.index) - set(got.index))]
    assert len(lost) > 0 and (lost["region"] < 594).all()


def test_aligned_workers_need_only_their_zones(catalogues, cat, frame, tmp_path):
    path = catalogues["path"]
    df = frame.iloc[:200_000]
    ddf = dd.from_pandas(df, npartitions=6)
    with Cluster(tmp_path) as c:
        # zone order is name order
        c.start("0", catalogues["zone0"], path)
        c.start("1", catalogues["zone1"], path)
        got = tav.dask.crossmatch(ddf, path, 2 * u.arcsec, mode="aligned").compute()
        pd.testing.assert_frame_equal(got, expected(cat, df, 2 * u.arcsec, True),
                                      check_dtype=False)
        # each worker read only regions of its own zone and margin
        misses = c.client.run(lambda: [h[0].cache_info()["misses"]
                                       for h in __import__("tav.dask").dask._handles.values()])
        assert all(0 < max(m) < 9537 * 0.7 for m in misses.values()), misses
        # the replicated mode needs the whole catalogue on every worker
        with pytest.raises(tav.dask.CatalogueMismatch, match="on 2 of 2 Dask workers"):
            tav.dask.check_workers(path)
        with pytest.raises(tav.dask.CatalogueMismatch, match="is not the client's: .*missing"):
            tav.dask.crossmatch(ddf, path, 2 * u.arcsec).compute()
    # a zone's worker without a band that zone needs is named
    with Cluster(tmp_path) as c:
        bad = c.start("0", catalogues["zone1"], path)
        good = c.start("1", catalogues["zone1"], path)
        with pytest.raises(tav.dask.CatalogueMismatch, match="on 1 of 2 Dask workers") as e:
            tav.dask.check_workers(path, 2 * u.arcsec, mode="aligned")
        assert f"{bad}: S8230: 0 region files" in str(e.value) and good not in str(e.value)
        with pytest.raises(tav.dask.CatalogueMismatch, match=f"on worker {bad} is not the client's: S8230"):
            tav.dask.crossmatch(ddf, path, 2 * u.arcsec, mode="aligned").compute()
