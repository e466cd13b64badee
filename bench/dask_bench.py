#!/usr/bin/python3
"""tav.dask against tavmatch, and its modes against each other, on a local
cluster of worker processes (loopback).

    bench/dask_bench.py data DIR [--rows 4000000 --files 40]
        random positions over the sky: DIR/in/part-NN.csv and DIR/all.csv
    bench/dask_bench.py target DIR --catalogue CAT --tavmatch PROG [--runs 5]
        tavmatch --threads 4 --cache 1G on all.csv against tav.dask.crossmatch_to
        with 4 workers of 1 thread and its defaults on the 40 files, in turns
    bench/dask_bench.py modes DIR --catalogue CAT [--workers 4 8] [--runs 3]
        the replicated and the aligned mode: rows per second, what each worker
        read (its region cache: misses, bytes held), equal results
    bench/dask_bench.py threads DIR --catalogue CAT [--runs 3]
        1 worker process of 8 threads against 8 processes of 1 thread: rate
        and the workers' peak memory

The machine may be shared: both sides of a comparison run in turns in one
run, each run on workers whose catalogue handles were dropped (every job
opens and reads the catalogue anew, as tavmatch does), and medians are
given.  Run with PYTHONPATH=<build>/python.
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd


def make_data(args):
    rng = np.random.default_rng(33)
    n, files = args.rows, args.files
    ra = rng.uniform(0, 360, n)
    dec = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    df = pd.DataFrame({"name": [f"r{i}" for i in range(n)], "ra": ra, "dec": dec})
    os.makedirs(os.path.join(args.dir, "in"), exist_ok=True)
    for k in range(files):
        df.iloc[k * n // files:(k + 1) * n // files].to_csv(
            os.path.join(args.dir, "in", f"part-{k:02d}.csv"), index=False, float_format="%.9f")
    df.to_csv(os.path.join(args.dir, "all.csv"), index=False, float_format="%.9f")


def cluster(workers, threads):
    import distributed
    c = distributed.LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                                 host="127.0.0.1", dashboard_address=":0", memory_limit=0)
    return c, distributed.Client(c)


def drop_handles():
    import tav.dask
    tav.dask._handles.clear()


def worker_reads():
    """Per handle of this worker: (cache bytes held, misses)."""
    import tav.dask
    return [(h[0].cache_info()["bytes"], h[0].cache_info()["misses"]) for h in tav.dask._handles.values()]


def cpu_seconds():
    import resource
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def cluster_cpu(client):
    return sum(client.run(cpu_seconds).values())


def peak_rss():
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def dask_job(client, pattern, catalogue, out, keep=False, **options):
    import dask.dataframe as dd
    from astropy import units as u
    import tav.dask
    if not keep:
        client.run(drop_handles)
    shutil.rmtree(out, ignore_errors=True)
    t = time.perf_counter()
    manifest = tav.dask.crossmatch_to(dd.read_csv(pattern), catalogue, 2 * u.arcsec, out, **options)
    return time.perf_counter() - t, manifest


def dask_pairs(out, manifest):
    parts = [pd.read_csv(os.path.join(out, f["name"]), usecols=["name", "id"]) for f in manifest["files"]]
    got = pd.concat(parts)
    return set(zip(got["name"], got["id"]))


def target(args):
    tmp = tempfile.mkdtemp(prefix="dask-bench-")
    pattern = os.path.join(args.dir, "in", "*.csv")
    rows = sum(1 for _ in open(os.path.join(args.dir, "all.csv"))) - 1
    c, client = cluster(4, 1)
    times = {"tavmatch": [], "dask": [], "dask, warm": []}
    cpu = {k: [] for k in times}
    try:
        for k in range(args.runs):
            out = os.path.join(tmp, "tavmatch.csv")
            import resource
            c0 = resource.getrusage(resource.RUSAGE_CHILDREN)
            t = time.perf_counter()
            subprocess.run([args.tavmatch, "--radius", "2arcsec", "--threads", "4", "--cache", "1G",
                            "--catalogue", args.catalogue, "-q", os.path.join(args.dir, "all.csv"), out],
                           check=True)
            times["tavmatch"].append(time.perf_counter() - t)
            c1 = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu["tavmatch"].append(c1.ru_utime + c1.ru_stime - c0.ru_utime - c0.ru_stime)
            w0 = cluster_cpu(client)
            d, manifest = dask_job(client, pattern, args.catalogue, os.path.join(tmp, "dask"))
            times["dask"].append(d)
            w1 = cluster_cpu(client)
            # the same job again on workers that keep their catalogue open
            w, _ = dask_job(client, pattern, args.catalogue, os.path.join(tmp, "dask"), keep=True)
            times["dask, warm"].append(w)
            cpu["dask"].append(w1 - w0)
            cpu["dask, warm"].append(cluster_cpu(client) - w1)
            print(f"run {k}: tavmatch {times['tavmatch'][-1]:.2f} s, tav.dask {d:.2f} s, warm {w:.2f} s "
                  f"(order {manifest['order']}, cache {manifest['cache']})", flush=True)
        ref = pd.read_csv(out, usecols=["name", "tav_id"])
        same = set(zip(ref["name"], ref["tav_id"])) == dask_pairs(os.path.join(tmp, "dask"), manifest)
    finally:
        client.close()
        c.close()
        shutil.rmtree(tmp, ignore_errors=True)
    mt = statistics.median(times["tavmatch"])
    ct = statistics.median(cpu["tavmatch"])
    print(f"{rows:,} rows, medians of {args.runs}: tavmatch {rows / mt / 1e6:.2f} M rows/s, "
          f"{ct / rows * 1e6:.2f} us of CPU a row")
    for side in ("dask", "dask, warm"):
        md, cd = statistics.median(times[side]), statistics.median(cpu[side])
        print(f"  tav.dask{side[4:]}: {rows / md / 1e6:.2f} M rows/s, {mt / md:.2f}x of tavmatch; "
              f"workers' CPU {cd / rows * 1e6:.2f} us a row ({ct / cd:.2f}x)")
    print(f"same matches: {same} ({manifest['rows']:,})")


def modes(args):
    tmp = tempfile.mkdtemp(prefix="dask-bench-")
    pattern = os.path.join(args.dir, "in", "*.csv")
    try:
        for n in args.workers:
            c, client = cluster(n, 1)
            try:
                res = {"replicated": [], "aligned": []}
                reads, pairs = {}, {}
                for k in range(args.runs):
                    for mode in res:
                        out = os.path.join(tmp, mode)
                        d, manifest = dask_job(client, pattern, args.catalogue, out, mode=mode)
                        res[mode].append(manifest["rows"] and d)
                        reads[mode] = client.run(worker_reads)
                        rss = client.run(peak_rss)
                        pairs[mode] = dask_pairs(out, manifest)
                rows = sum(f["rows"] for f in manifest["files"])
                total = int(sum(1 for _ in open(os.path.join(args.dir, "all.csv"))) - 1)
                for mode, ts in res.items():
                    r = [max(b for b, _ in v) for v in reads[mode].values()]
                    m = [max(x for _, x in v) for v in reads[mode].values()]
                    print(f"{n} workers, {mode}: {total / statistics.median(ts) / 1e6:.2f} M rows/s "
                          f"(median of {args.runs}); per worker: cache held {min(r) >> 20}-{max(r) >> 20} MiB, "
                          f"region reads {min(m)}-{max(m)}", flush=True)
                print(f"{n} workers: equal results: {pairs['replicated'] == pairs['aligned']} ({rows:,})")
            finally:
                client.close()
                c.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def threads(args):
    tmp = tempfile.mkdtemp(prefix="dask-bench-")
    pattern = os.path.join(args.dir, "in", "*.csv")
    total = int(sum(1 for _ in open(os.path.join(args.dir, "all.csv"))) - 1)
    shapes = {"8 processes x 1 thread": (8, 1), "1 process x 8 threads": (1, 8)}
    res = {s: [] for s in shapes}
    mem = {}
    try:
        for k in range(args.runs):
            for s, (w, t) in shapes.items():
                c, client = cluster(w, t)
                try:
                    d, _ = dask_job(client, pattern, args.catalogue, os.path.join(tmp, "out"))
                    res[s].append(d)
                    mem[s] = sum(client.run(peak_rss).values())
                finally:
                    client.close()
                    c.close()
        base = statistics.median(res["8 processes x 1 thread"])
        for s, ts in res.items():
            m = statistics.median(ts)
            print(f"{s}: {total / m / 1e6:.2f} M rows/s ({base / m:.2f} of 8 processes), "
                  f"peak memory of the workers {mem[s] / 2**20:,.0f} MiB", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("what", choices=["data", "target", "modes", "threads"])
    p.add_argument("dir")
    p.add_argument("--rows", type=int, default=4_000_000)
    p.add_argument("--files", type=int, default=40)
    p.add_argument("--catalogue")
    p.add_argument("--tavmatch", default="tavmatch")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--workers", type=int, nargs="+", default=[4, 8])
    args = p.parse_args()
    if args.what != "data" and not args.catalogue:
        p.error("--catalogue is needed")
    {"data": make_data, "target": target, "modes": modes, "threads": threads}[args.what](args)


if __name__ == "__main__":
    main()
