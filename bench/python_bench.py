#!/usr/bin/python3
"""The Python module's benchmark, every ratio from one run:

1. cat.cone from Python against the library from C++ on the same 10'
   cones (bench_lib_cones): what Python adds per call;
2. cat.crossmatch of a million positions against astropy's
   match_to_catalog_sky (its tree build included), time and peak memory,
   each in a process of its own;
3. tav.dask.crossmatch on 1, 2 and 4 local worker processes: rows/s.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py \\
        --sky DIR --cones-prog build/python/bench_lib_cones [--positions N] [--rows N]

Prints a Markdown table (and writes it to --out)."""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def child(kind, sky, path, radius):
    """One side of the cross-match in this process: prints JSON."""
    import tav
    from astropy import units as u
    from astropy.coordinates import SkyCoord
    pos = np.load(path)
    ra, dec = pos[0], pos[1]
    base = peak_mib()
    t0 = time.perf_counter()
    if kind == "tav":
        cat = tav.Catalogue(sky, cache=None)
        m = cat.crossmatch(ra, dec, radius * u.arcsec)
        matched, load = len(m), 0.0
        t_match = time.perf_counter() - t0
    else:
        cat = tav.Catalogue(sky, cache=None)
        stars = cat.cone(0.0, 90.0, 180 * u.deg)
        sky_c = SkyCoord(stars["ra"], stars["dec"])
        load = time.perf_counter() - t0
        del stars
        t1 = time.perf_counter()
        idx, sep, _ = SkyCoord(ra, dec, unit="deg").match_to_catalog_sky(sky_c)
        matched = int((sep.arcsec <= radius).sum())
        t_match = time.perf_counter() - t1
    print(json.dumps({"seconds": t_match, "load": load, "matched": matched,
                      "peak_mib": peak_mib() - base, "base_mib": base}))


def run_child(kind, sky, path, radius):
    out = subprocess.run([sys.executable, __file__, "--child", kind, "--sky", sky, "--positions-file",
                          path, "--radius", str(radius)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def bench_cones(sky, prog, n, repeats):
    import tav
    rng = np.random.default_rng(11)
    ra = rng.uniform(0, 360, n)
    dec = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    cache = 256 << 20
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for a, d in zip(ra, dec):
            f.write(f"{a!r} {d!r}\n")
    cpp = subprocess.run([prog, sky, f.name, "10", str(repeats), str(cache)], check=True,
                         capture_output=True, text=True).stdout.split()
    os.unlink(f.name)
    cpp_us, cpp_found = float(cpp[0]), int(cpp[1])
    cat = tav.Catalogue(sky, cache=cache)
    for a, d in zip(ra, dec):
        cat.cone(a, d, 10)
    found = 0
    t0 = time.perf_counter()
    for _ in range(repeats):
        for a, d in zip(ra, dec):
            found += len(cat.cone(a, d, 10))
    py_us = (time.perf_counter() - t0) * 1e6 / (n * repeats)
    t0 = time.perf_counter()
    for _ in range(repeats):
        many = cat.cones(ra, dec, 10)
    batch_us = (time.perf_counter() - t0) * 1e6 / (n * repeats)
    assert found // repeats == cpp_found == len(many), (found, cpp_found, len(many))
    return cpp_us, py_us, batch_us, cpp_found / n


def bench_dask(sky, rows, radius, workers_list):
    import dask.dataframe as dd
    import distributed
    import pandas as pd
    import tav.dask
    rng = np.random.default_rng(5)
    df = pd.DataFrame({"ra": rng.uniform(0, 360, rows),
                       "dec": np.degrees(np.arcsin(rng.uniform(-1, 1, rows)))})
    out = []
    for w in workers_list:
        ddf = dd.from_pandas(df, npartitions=4 * max(workers_list))
        with distributed.LocalCluster(n_workers=w, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, distributed.Client(cluster):
            # a first pass opens the catalogue on every worker
            tav.dask.crossmatch(ddf.partitions[:w], sky, radius).compute()
            t0 = time.perf_counter()
            n = len(tav.dask.crossmatch(ddf, sky, radius).compute())
            out.append((w, rows / (time.perf_counter() - t0), n))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sky", required=True)
    ap.add_argument("--cones-prog")
    ap.add_argument("--cones", type=int, default=2000)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--positions", type=int, default=1_000_000)
    ap.add_argument("--rows", type=int, default=4_000_000)
    ap.add_argument("--radius", type=float, default=2.0)
    ap.add_argument("--out")
    ap.add_argument("--child")
    ap.add_argument("--positions-file")
    a = ap.parse_args()
    if a.child:
        return child(a.child, a.sky, a.positions_file, a.radius)

    import tav
    lines = [f"Sky: `{a.sky}` ({tav.Catalogue(a.sky).regions} regions); "
             f"{os.cpu_count()} CPUs seen; {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}", ""]
    lines += ["| what | figure | ratio |", "|---|---|---|"]
    if a.cones_prog:
        cpp, py, batch, per = bench_cones(a.sky, a.cones_prog, a.cones, a.repeats)
        lines.append(f"| 10' cone, library from C++ ({per:.1f} stars a cone) | {cpp:.1f} µs/cone | 1 |")
        lines.append(f"| 10' cone, `cat.cone` from Python (QTable) | {py:.1f} µs/cone "
                     f"(+{py - cpp:.1f} µs) | {py / cpp:.2f} |")
        lines.append(f"| 10' cones, `cat.cones` of {a.cones} at once | {batch:.1f} µs/cone | {batch / cpp:.2f} |")
    rng = np.random.default_rng(9)
    pos = np.vstack([rng.uniform(0, 360, a.positions), np.degrees(np.arcsin(rng.uniform(-1, 1, a.positions)))])
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "pos.npy")
        np.save(path, pos)
        t = run_child("tav", a.sky, path, a.radius)
        s = run_child("astropy", a.sky, path, a.radius)
    assert t["matched"] == s["matched"], (t, s)
    lines.append(f"| cross-match of {a.positions:,} positions, `cat.crossmatch` | {t['seconds']:.2f} s, "
                 f"{t['peak_mib']:.0f} MiB peak above the imports | 1 |")
    lines.append(f"| the same, astropy `match_to_catalog_sky` (tree build included; loading the "
                 f"stars took {s['load']:.1f} s more) | {s['seconds']:.2f} s, {s['peak_mib']:.0f} MiB | "
                 f"{s['seconds'] / t['seconds']:.1f}× time, {s['peak_mib'] / max(t['peak_mib'], 1):.1f}× memory |")
    first = None
    for w, rate, n in bench_dask(a.sky, a.rows, a.radius, [1, 2, 4]):
        first = first or rate
        lines.append(f"| `tav.dask.crossmatch`, {w} local worker(s), {a.rows:,} rows | "
                     f"{rate / 1e6:.2f} M rows/s | {rate / first:.2f} |")
    text = "\n".join(lines) + "\n"
    print(text)
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
