#!/usr/bin/python3
"""The Python module's benchmark, every ratio from one run:

1. cat.cone (a QTable), cat.cone_array (a structured array) and cat.cones
   from Python against the library from C++ on the same 10' cones
   (bench_lib_cones, a new query per cone), on the sky and on --small-sky:
   what Python adds per call;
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
import subprocess
import sys
import tempfile
import time

import numpy as np


def rss_mib(field):
    """VmRSS (now) or VmHWM (peak since the last reset) of this process."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(field)


def reset_peak():
    # Linux: writing 5 to clear_refs sets the peak back to the size now.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def child(kind, sky, path, radius, cache):
    """One side of the cross-match in this process: prints JSON."""
    import tav
    from astropy import units as u
    from astropy.coordinates import SkyCoord
    pos = np.load(path)
    ra, dec = pos[0], pos[1]
    reset_peak()
    base = rss_mib("VmRSS")
    t0 = time.perf_counter()
    if kind == "tav":
        cat = tav.Catalogue(sky, cache=cache)
        m = cat.crossmatch(ra, dec, radius * u.arcsec)
        matched, load = len(m), 0.0
        t_match = time.perf_counter() - t0
    else:
        cat = tav.Catalogue(sky, cache=None)
        stars = cat.cone(0.0, 90.0, 180 * u.deg)
        sky_c = SkyCoord(stars["ra"], stars["dec"])
        load = time.perf_counter() - t0
        del stars
        import gc
        gc.collect()
        # Counted: the match (tree and all) above the catalogue's positions,
        # and those positions themselves, as few as astropy can hold them.
        reset_peak()
        base = rss_mib("VmRSS") - 2 * 8 * len(sky_c) / 2**20
        t1 = time.perf_counter()
        idx, sep, _ = SkyCoord(ra, dec, unit="deg").match_to_catalog_sky(sky_c)
        matched = int((sep.arcsec <= radius).sum())
        t_match = time.perf_counter() - t1
    print(json.dumps({"seconds": t_match, "load": load, "matched": matched,
                      "peak_mib": rss_mib("VmHWM") - base, "base_mib": base}))


def run_child(kind, sky, path, radius, cache):
    out = subprocess.run([sys.executable, __file__, "--child", kind, "--sky", sky, "--positions-file",
                          path, "--radius", str(radius), "--cache", cache], check=True,
                         capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def bench_cones(sky, prog, n, repeats):
    """Per cone, µs: the library from C++, cat.cone (QTable), cat.cone_array,
    and cat.cones of all at once; and the stars a cone."""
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
    # Python floats, as a loop over a list of positions has them.
    ra_l, dec_l = ra.tolist(), dec.tolist()

    def loop(call):
        # The best of the passes: the machine is shared, and a pass that
        # another program slowed tells nothing about the module.
        for a, d in zip(ra_l, dec_l):
            call(a, d, 10.0)
        passes, found = [], 0
        for _ in range(repeats):
            t0 = time.perf_counter()
            found = 0
            for a, d in zip(ra_l, dec_l):
                found += len(call(a, d, 10.0))
            passes.append(time.perf_counter() - t0)
        assert found == cpp_found, (call, found, cpp_found)
        return min(passes) * 1e6 / n

    table_us = loop(cat.cone)
    array_us = loop(cat.cone_array)

    # The QTable as astropy's constructor builds it from Quantity views
    # (how cat.cone built it before): what laying the ready columns saves.
    from astropy import units as u
    from astropy.table import QTable
    from tav import _table

    def former(a, d, r):
        cols = cat._cat.cone(a, d, r, 0.0, tav._NO_FILTERS)[0]
        data = _table.decoded(cols, _table.CONE)
        t = QTable([v << _table.UNITS[k] if k in _table.UNITS else v for k, v in data.items()],
                   names=list(data), copy=False)
        for c in t.itercols():
            c.info.description = _table.DESCRIPTIONS[c.info.name]
        return t
    former_us = loop(former)
    passes = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        many = cat.cones(ra, dec, 10)
        passes.append(time.perf_counter() - t0)
    batch_us = min(passes) * 1e6 / n
    assert cpp_found == len(many), (cpp_found, len(many))
    return cpp_us, table_us, array_us, batch_us, former_us, cpp_found / n


def cone_lines(sky, prog, n, repeats):
    import tav
    name = os.path.basename(os.path.normpath(sky))
    cpp, table, array, batch, former, per = bench_cones(sky, prog, n, repeats)
    return [f"| {name}: 10' cone, library from C++ ({per:.1f} stars a cone) | {cpp:.1f} µs/cone | 1 |",
            f"| {name}: `cat.cone_array` from Python (structured array) | {array:.1f} µs/cone "
            f"(+{array - cpp:.1f} µs) | {array / cpp:.2f} |",
            f"| {name}: `cat.cone` from Python (QTable) | {table:.1f} µs/cone (+{table - cpp:.1f} µs) | "
            f"{table / cpp:.2f} |",
            f"| {name}: the same QTable built by astropy's `QTable(...)` from Quantity views "
            f"(the former way) | {former:.1f} µs/cone | {former / cpp:.2f} |",
            f"| {name}: `cat.cones` of {n} at once | {batch:.1f} µs/cone | {batch / cpp:.2f} |"]


def bench_dask(sky, rows, radius, workers_list):
    import dask.dataframe as dd
    import distributed
    import pandas as pd
    import tav.dask
    from astropy import units as u
    rng = np.random.default_rng(5)
    df = pd.DataFrame({"ra": rng.uniform(0, 360, rows),
                       "dec": np.degrees(np.arcsin(rng.uniform(-1, 1, rows)))})
    out = []
    for w in workers_list:
        ddf = dd.from_pandas(df, npartitions=4 * max(workers_list))
        with distributed.LocalCluster(n_workers=w, threads_per_worker=1, processes=True,
                                      dashboard_address=":0") as cluster, distributed.Client(cluster):
            # a first pass opens the catalogue on every worker
            tav.dask.crossmatch(ddf.partitions[:w], sky, radius * u.arcsec).compute()
            t0 = time.perf_counter()
            n = len(tav.dask.crossmatch(ddf, sky, radius * u.arcsec).compute())
            out.append((w, rows / (time.perf_counter() - t0), n))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sky", required=True)
    ap.add_argument("--cones-prog")
    ap.add_argument("--small-sky", help="a second sky (2 million stars) for the cone figures")
    ap.add_argument("--cones-only", action="store_true", help="the cone figures alone")
    ap.add_argument("--cones", type=int, default=2000)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--positions", type=int, default=1_000_000)
    ap.add_argument("--rows", type=int, default=4_000_000)
    ap.add_argument("--radius", type=float, default=2.0, help="the cross-match radius, arcsec")
    ap.add_argument("--cache", default="16MiB", help="the cross-match's region cache (none: no cache)")
    ap.add_argument("--out")
    ap.add_argument("--child")
    ap.add_argument("--positions-file")
    a = ap.parse_args()
    if a.child:
        return child(a.child, a.sky, a.positions_file, a.radius, None if a.cache == "none" else a.cache)

    import tav
    lines = ["# The Python module's benchmark", "",
             "Made by `bench/python.sh` (a release build with `-DTAV_PYTHON=ON`, the "
             "20-million-star `tavmake synth` sky of seed 1, then `bench/python_bench.py`); "
             "every ratio below comes from this one run.", "",
             "- Cones: the same 2,000 random 10' cones through the library from C++ "
             "(`bench_lib_cones`, a new query per cone, counting the stars) and through "
             "`cat.cone_array` (a numpy structured array per cone), `cat.cone` (a QTable with "
             "units per cone) and `cat.cones` (all at once), in a loop over Python floats, "
             "best of the passes; on the 20-million-star sky and on the 2-million-star one.",
             "- Cross-match: each side in a process of its own, peak resident memory above "
             "what the process held before (astropy: above its catalogue coordinates, which "
             "are counted at 16 bytes a star). Half the positions lie within a few arcsec "
             "of a star, half anywhere.",
             "- Dask: a `LocalCluster` of 1, 2 and 4 worker processes of one thread each, "
             "random positions, 16 partitions, after a first pass that opened the catalogue.",
             "", f"Sky: `{os.path.basename(os.path.normpath(a.sky))}` ({tav.Catalogue(a.sky).regions} regions); "
             f"{os.cpu_count()} CPUs seen, load average {os.getloadavg()[0]:.0f} at the start (a shared "
             f"machine: the all-core rows, cross-match and Dask, suffer most from a high one); "
             f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}", ""]
    lines += ["| what | figure | ratio |", "|---|---|---|"]
    if a.cones_prog:
        for sky in [a.sky] + ([a.small_sky] if a.small_sky else []):
            lines += cone_lines(sky, a.cones_prog, a.cones, a.repeats)
        if a.cones_only:
            print("\n".join(lines))
            return
    # Half the positions within a few arcsec of a star (of 2000 random
    # fields), half anywhere.
    rng = np.random.default_rng(9)
    fields = tav.Catalogue(a.sky).cones(rng.uniform(0, 360, 2000),
                                        np.degrees(np.arcsin(rng.uniform(-1, 1, 2000))), 10)
    half = a.positions // 2
    pick = rng.integers(0, len(fields), half)
    near_dec = fields["dec"].value[pick] + rng.normal(0, 1 / 3600, half)
    near_ra = fields["ra"].value[pick] + rng.normal(0, 1 / 3600, half) / np.cos(np.radians(near_dec))
    far = a.positions - half
    pos = np.vstack([np.concatenate([near_ra % 360, rng.uniform(0, 360, far)]),
                     np.concatenate([np.clip(near_dec, -90, 90),
                                     np.degrees(np.arcsin(rng.uniform(-1, 1, far)))])])
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "pos.npy")
        np.save(path, pos)
        t = run_child("tav", a.sky, path, a.radius, a.cache)
        s = run_child("astropy", a.sky, path, a.radius, a.cache)
    assert t["matched"] == s["matched"], (t, s)
    lines.append(f"| cross-match of {a.positions:,} positions ({t['matched']:,} matched within "
                 f"{a.radius:g}\"), `cat.crossmatch`, cache {a.cache} | {t['seconds']:.2f} s, "
                 f"{t['peak_mib']:.0f} MiB peak above the start | 1 |")
    lines.append(f"| the same, astropy `match_to_catalog_sky` (its tree build included) | "
                 f"{s['seconds']:.2f} s, {s['peak_mib']:.0f} MiB | {s['seconds'] / t['seconds']:.1f}× time, "
                 f"{s['peak_mib'] / max(t['peak_mib'], 1):.1f}× memory |")
    both = s['seconds'] + s['load']
    lines.append(f"| astropy with the catalogue's stars read into a SkyCoord first ({s['load']:.1f} s) | "
                 f"{both:.2f} s | {both / t['seconds']:.1f}× time |")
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
