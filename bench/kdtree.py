#!/usr/bin/python3
"""The library's cone against a warm scipy cKDTree, in one run, at 10', 60'
and 5 degrees: one thread each, timed in CPU seconds (the machine is
shared: wall time would count the other jobs' turns), the library with a region cache that holds
the catalogue (bench_libbatch, its second pass), the tree built over the
same stars as unit vectors and asked with the chord of the radius, all
cones in one vectorised query_ball_point call (workers=1).  The tree is
timed twice, returning the counts only and returning the indexes; the
ratio is taken against the faster of the two.  Every count of every cone
must equal the library's.  Run through bench/kdtree.sh.

    kdtree.py --build DIR --cache DIR [--stars N] [--reps R]
              [--also NAME=BENCH_LIBBATCH ...]

--also runs another build's bench_libbatch on the same cones in the same
run (a before and after).  Prints a Markdown table: time per cone, stars
per second and the ratio library / cKDTree in time per cone (the inverse
of the ratio in stars per second).
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import peers  # noqa: E402

BIG = 1 << 40  # a cache budget no catalogue reaches
# radius (arcmin), cones
RADII = [(10, 20000), (60, 2000), (300, 100)]


def lib_run(exe, d, qfile, radius, reps, cache):
    """exe: the program and its leading flags."""
    cfile = os.path.join(cache, "kd-counts-%d.txt" % os.getpid())
    runs = []
    for _ in range(reps):
        out, _ = bench.capture(exe + [d, qfile, str(radius), "1", str(BIG), cfile])
        r = json.loads(out)
        r["counts"] = [int(x) for x in open(cfile).read().split()]
        runs.append(r)
    os.unlink(cfile)
    runs.sort(key=lambda r: r["warm_cpu_s"])
    return runs[len(runs) // 2]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--stars", type=int, default=20000000)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--also", action="append", default=[])
    a = ap.parse_args()
    tools = {"tavmake": os.path.join(a.build, "tools", "tavmake", "tavmake"),
             "libbatch": os.path.join(a.build, "bench", "bench_libbatch")}
    # The library twice: handing on every column, and (positions) with no
    # distance or position angle, what the tree's answer holds.
    libs = [("libtav", [tools["libbatch"]]),
            ("libtav positions", [tools["libbatch"], "--positions"])]
    for x in a.also:
        name, exe = x.split("=", 1)
        libs.append((name, [exe]))
    for t in list(tools.values()) + [x[1][0] for x in libs]:
        if not os.access(t, os.X_OK):
            sys.exit("kdtree: %s is missing" % t)
    os.makedirs(a.cache, exist_ok=True)
    d = bench.catalogue(tools, a.cache, a.stars)

    bench.log("cKDTree: decoding the stars and building the tree")
    ra, dec = peers.decode(d)
    np = peers.np
    from scipy.spatial import cKDTree
    tree = cKDTree(peers.unit(ra, dec))

    rows = []
    for radius, n in RADII:
        qs = bench.positions(n, 31 + radius)
        qfile = bench.write_queries(os.path.join(a.cache, "q-kd-%d-%d.txt" % (radius, n)), qs)
        qa = np.array([[float(x) for x in q.split()] for q in qs])
        qv = peers.unit(qa[:, 0], qa[:, 1])
        chord = 2 * np.sin(np.radians(radius / 60) / 2)
        res = {}
        # Interleaved: each program once per turn, so that a busy spell of
        # the machine falls on all of them.
        for _ in range(a.reps):
            for name, exe in libs:
                bench.log("%s, %d cones of %d'" % (name, n, radius))
                res.setdefault(name, []).append(lib_run(exe, d, qfile, radius, 1, a.cache))
            for kind, lengths in (("counts", True), ("indexes", False)):
                t0 = time.process_time()
                got = tree.query_ball_point(qv, chord, return_length=lengths, workers=1)
                res.setdefault(kind, []).append(time.process_time() - t0)
                if lengths:
                    kd_counts = [int(x) for x in got]
                del got
        want = None
        lib_t = {}
        for name, _ in libs:
            runs = sorted(res[name], key=lambda r: r.get("warm_cpu_s", r["warm_s"]))
            r = runs[len(runs) // 2]
            lib_t[name] = r.get("warm_cpu_s", r["warm_s"]) / n
            if want is None:
                want = r["counts"]
            elif r["counts"] != want:
                sys.exit("kdtree: %s counts differ from libtav's at %d'" % (name, radius))
        agree = sum(1 for x, y in zip(kd_counts, want) if x == y)
        stars = sum(want)
        kd = {k: bench.med(res[k]) / n for k in ("counts", "indexes")}
        best = min(kd.values())
        rows.append((radius, n, stars, lib_t, kd, best, agree))

    print("Machine: " + bench.machine())
    print("Catalogue: tavmake synth --stars %d --seed 1 (%d stars of magnitude 0 to 25); "
          "cones uniform on the sphere; medians of %d interleaved runs; one thread"
          % (a.stars, len(ra), a.reps))
    print()
    head = "| cone | cones | stars per cone |"
    for name, _ in libs:
        head += " %s per cone | %s stars/s |" % (name, name)
    head += " cKDTree counts | cKDTree indexes | counts agree |"
    for name, _ in libs:
        head += " %s / cKDTree |" % name
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    for radius, n, stars, lib_t, kd, best, agree in rows:
        cone = "%d'" % radius if radius < 60 or radius == 60 else "%g deg" % (radius / 60)
        line = "| %s | %d | %.1f |" % (cone, n, stars / n)
        for name, _ in libs:
            t = lib_t[name]
            line += " %s | %.1f M |" % (bench.us(t), stars / n / t / 1e6 if t else 0)
        line += " %s | %s | %d/%d |" % (bench.us(kd["counts"]), bench.us(kd["indexes"]), agree, n)
        for name, _ in libs:
            line += " %.2f |" % (lib_t[name] / best)
        print(line)


if __name__ == "__main__":
    main()
