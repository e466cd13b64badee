#!/usr/bin/python3
"""libtav in a batch of 10' cones (bench_libbatch) beside tav reading the
same cones from a file and a warm scipy cKDTree, on the same stars, all
in one run so that the ratios hold on a loaded machine.  Run through
bench/libbench.sh, with Debian's python3 (python3-scipy).

    libbench.py --build DIR --cache DIR [--stars N] [--cones N] [--threads 1,2,4,8] [--reps R]

Every program's star count of every cone is compared with tav's.  Prints
the tables as Markdown.
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import peers  # noqa: E402
from bench import tav_counts  # noqa: E402

BIG = 1 << 40  # a cache budget no catalogue reaches




def rss_now_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def libbatch(tools, d, qfile, threads, budget, reps, want, cache):
    cfile = os.path.join(cache, "lib-counts.txt")
    runs = []
    for _ in range(reps):
        out, _ = bench.capture([tools["libbatch"], d, qfile, "10", str(threads), str(budget), cfile])
        r = json.loads(out)
        got = [int(x) for x in open(cfile).read().split()]
        r["agree"] = sum(1 for g, w in zip(got, want) if g == w) if len(got) == len(want) else 0
        runs.append(r)
    runs.sort(key=lambda r: r["warm_s"])
    return runs[len(runs) // 2]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--stars", type=int, default=2000000)
    ap.add_argument("--cones", type=int, default=100000)
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--reps", type=int, default=3)
    a = ap.parse_args()
    tools = {"tav": os.path.join(a.build, "tav"),
             "tavmake": os.path.join(a.build, "tools", "tavmake", "tavmake"),
             "libbatch": os.path.join(a.build, "bench", "bench_libbatch")}
    for t in tools.values():
        if not os.access(t, os.X_OK):
            sys.exit("libbench: %s is missing" % t)
    threads = [int(x) for x in a.threads.split(",")]
    os.makedirs(a.cache, exist_ok=True)
    d = bench.catalogue(tools, a.cache, a.stars)
    n = a.cones
    qs = bench.positions(n, 99)
    qfile = bench.write_queries(os.path.join(a.cache, "q-lib-%d.txt" % n), qs)

    bench.log("tav, %d cones from a file" % n)
    env = bench.cat_env(d)
    out, _ = bench.capture([tools["tav"], "-f", qfile, "-r", "10"], env=env)
    want = tav_counts(out)
    if len(want) != n:
        sys.exit("libbench: tav answered %d of %d cones" % (len(want), n))
    t_tav = bench.med([bench.check([tools["tav"], "-f", qfile, "-r", "10"], env=env)
                       for _ in range(a.reps)]) / n

    lib = {}
    for budget in (BIG, 0):
        for t in threads:
            bench.log("libtav, %d threads, cache %s" % (t, "on" if budget else "off"))
            lib[budget, t] = libbatch(tools, d, qfile, t, budget, a.reps, want, a.cache)

    bench.log("cKDTree: decoding the stars")
    ra, dec = peers.decode(d)
    from scipy.spatial import cKDTree
    xyz = peers.unit(ra, dec)
    before = rss_now_mib()
    t0 = time.perf_counter()
    tree = cKDTree(xyz)
    kd_build = time.perf_counter() - t0
    kd_mem = rss_now_mib() - before
    chord = 2 * peers.np.sin(peers.np.radians(10 / 60) / 2)
    qa = peers.np.array([[float(x) for x in q.split()] for q in qs])
    qv = peers.unit(qa[:, 0], qa[:, 1])
    bench.log("cKDTree: %d cones one by one" % n)
    loop = []
    for _ in range(a.reps):
        t0 = time.perf_counter()
        got = [int(tree.query_ball_point(v, chord, return_length=True)) for v in qv]
        loop.append((time.perf_counter() - t0) / n)
    kd_agree = sum(1 for g, w in zip(got, want) if g == w)
    kd_batch = {}
    for t in threads:
        ts = []
        for _ in range(a.reps):
            t0 = time.perf_counter()
            tree.query_ball_point(qv, chord, return_length=True, workers=t)
            ts.append((time.perf_counter() - t0) / n)
        kd_batch[t] = bench.med(ts)
    kd_loop = bench.med(loop)
    kd_peak = peers.rss_mib()

    us = bench.us
    c1, n1 = lib[BIG, 1], lib[0, 1]
    base = c1["warm_s"] / n
    print("Machine: " + bench.machine())
    print("Catalogue: tavmake synth --stars %d --seed 1 (%d stars of magnitude 0 to 25); "
          "%d cones of 10' uniform on the sphere, %d stars found; medians of %d runs"
          % (a.stars, len(ra), n, sum(want), a.reps))
    print()
    print("| per cone, one thread | time | / libtav with cache | counts as tav's | memory |")
    print("|---|---|---|---|---|")
    rows = [
        ("libtav, region cache on (second pass)", base, "%d/%d" % (c1["agree"], n),
         "cache %.1f MiB (%d regions read), peak RSS %.1f MiB"
         % (c1["cache_bytes"] / 2**20, c1["misses"], c1["rss_kib"] / 1024)),
        ("libtav, no cache (region files read each time)", n1["warm_s"] / n,
         "%d/%d" % (n1["agree"], n), "peak RSS %.1f MiB" % (n1["rss_kib"] / 1024)),
        ("tav -f FILE -r 10 (one process, output to /dev/null)", t_tav, "%d/%d" % (n, n), ""),
        ("cKDTree, warm, one query_ball_point per cone", kd_loop, "%d/%d" % (kd_agree, n),
         "vectors %.1f MiB + tree %.1f MiB (build %.1f s), peak RSS %.0f MiB"
         % (xyz.nbytes / 2**20, kd_mem, kd_build, kd_peak)),
        ("cKDTree, warm, all cones in one call", kd_batch[threads[0]], "", ""),
    ]
    for name, t, agree, mem in rows:
        print("| %s | %s | %.2f | %s | %s |" % (name, us(t), t / base, agree, mem))
    print()
    print("| threads | libtav, cache on | libtav, no cache | cKDTree, one call, workers |")
    print("|---|---|---|---|")
    for t in threads:
        c, u = lib[BIG, t], lib[0, t]
        cell = lambda s, s1: "%s / cone, %.0f k cones/s, x %.2f" % (us(s), 1e-3 / s, s1 / s)
        print("| %d | %s | %s | %s |" % (t, cell(c["warm_s"] / n, c1["warm_s"] / n),
                                         cell(u["warm_s"] / n, n1["warm_s"] / n),
                                         cell(kd_batch[t], kd_batch[threads[0]])))
    print()
    same = all(r["agree"] == n for r in lib.values())
    print("Every libtav run's counts equal tav's, cone by cone: %s." % ("yes" if same else "NO"))
    print("First pass of libtav with the cache (filling it), one thread: %s / cone."
          % us(c1["first_s"] / n))


if __name__ == "__main__":
    main()
