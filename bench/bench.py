#!/usr/bin/env python3
"""The measurements of bench/run.sh: timings of tav beside their floors.

Every figure is a median of repeated runs, measured side by side with its
floor or baseline in the same run, so that the ratios stay meaningful on
a loaded machine.  The peers (bench/peers.py) and the plot need Debian's
python3-scipy, python3-astropy, sqlite3 and python3-matplotlib.
"""
import argparse
import math
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---- processes -----------------------------------------------------------

def run(argv, env=None, stdout=os.devnull):
    """Runs argv with stdin from /dev/null and stdout to a file; returns
    (wall seconds, exit status)."""
    acts = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env if env is not None else os.environ,
                         file_actions=acts)
    _, status = os.waitpid(pid, 0)
    return time.perf_counter() - t0, os.waitstatus_to_exitcode(status)


def check(argv, env=None):
    t, rc = run(argv, env)
    if rc != 0:
        sys.exit("bench: %s exited with status %d" % (" ".join(argv), rc))
    return t


def capture(argv, env=None, cwd=None):
    r = subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return r.stdout.decode(), r.stderr.decode()


def med(xs):
    return statistics.median(xs)


# ---- catalogue and queries -----------------------------------------------

def catalogue(tools, cache, stars):
    d = os.path.join(cache, "cat-%d" % stars)
    if os.path.exists(os.path.join(d, "regions.bin")):
        log("catalogue of %d stars: reused %s" % (stars, d))
        return d
    log("catalogue of %d stars: building %s" % (stars, d))
    check([tools["tavmake"], "synth", d, "--stars", str(stars), "--seed", "1"])
    return d


def cat_env(d):
    e = dict(os.environ)
    e["TAVDAT"] = d
    e["TAVBIN"] = d
    return e


def positions(n, seed):
    """n positions uniform on the sphere, the same for the same seed."""
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        ra = 360.0 * rng.random()
        dec = math.degrees(math.asin(2.0 * rng.random() - 1.0))
        out.append("%.5f %+.5f" % (ra, dec))
    return out


def write_queries(path, qs):
    with open(path, "w") as f:
        for q in qs:
            f.write(q + "\n")
    return path


# ---- what a query must read ----------------------------------------------

def touched(tav, d, qfile, radius, qs):
    """Per query: the region files visited and the records tested (from a
    verbose run)."""
    out, _ = capture([tav, "-v", "-f", qfile, "-r", str(radius), "-s", "5", "-n", "1"],
                     env=cat_env(d))
    per = []
    for ln in out.splitlines():
        if ln.startswith("!...I got"):
            per.append([[], 0])
        elif ln.startswith("!...Look in file: "):
            per[-1][0].append(ln[len("!...Look in file: "):])
        elif ln.startswith("!---Tested "):
            per[-1][1] = int(ln.split()[1])
    if len(per) != len(qs):
        sys.exit("bench: %d queries traced, %d asked" % (len(per), len(qs)))
    return per


def floor_list(path, per):
    """The region files of every query in order, and their bytes: floors A
    and A' read exactly these, nothing of regions.bin."""
    sizes = {}
    total = 0
    with open(path, "w") as f:
        for files, _ in per:
            for p in files:
                f.write(p + "\n")
                if p not in sizes:
                    sizes[p] = os.path.getsize(p)
                total += sizes[p]
    return total


def floor_pass(tools, lst, mode):
    out, _ = capture([tools["floor"], mode, lst])
    return float(out.strip())


# ---- the figures ---------------------------------------------------------

def many(tools, d, cache, tag, qs, radius, variants, reps):
    """Query files in one process: tav per variant beside floors A (one read
    per region file) and A' (12000-byte reads) over the region files the
    queries need.  Returns {variant: (t, rss)}, (A, A'), the mean records
    tested and the region bytes per query."""
    qfile = write_queries(os.path.join(cache, "q-%s.txt" % tag), qs)
    per = touched(tools["tav"], d, qfile, radius, qs)
    lst = os.path.join(cache, "floor-%s.txt" % tag)
    nbytes = floor_list(lst, per)
    env = cat_env(d)
    times = {v: [] for v in variants}
    fa, fb = [], []
    for _ in range(reps):
        fa.append(floor_pass(tools, lst, "-L"))
        fb.append(floor_pass(tools, lst, "-l"))
        for v, extra in variants.items():
            times[v].append(check([tools["tav"], "-f", qfile, "-r", str(radius)] + extra, env=env))
    rss = {v: peak(tools, [tools["tav"], "-f", qfile, "-r", str(radius)] + extra, env)
           for v, extra in variants.items()}
    tested = sum(p[1] for p in per) / len(qs)
    return ({v: (med(times[v]), rss[v]) for v in variants}, (med(fa), med(fb)), tested,
            nbytes / len(qs))


def fig_single(tools, d, cache, n, reps, rows, plot):
    qs = positions(n, 11)
    qfile = write_queries(os.path.join(cache, "q-single.txt"), qs)
    per = touched(tools["tav"], d, qfile, 10, qs)
    env = cat_env(d)
    tt, ft, st = [], [], []
    for _ in range(reps):
        for q, (files, _) in zip(qs, per):
            tt.append(check([tools["tav"], "-c", q, "-r", "10"], env=env))
            ft.append(check([tools["floor_static"]] + files))
            st.append(check([tools["floor_static"]]))
    t, f, s0 = med(tt), med(ft), med(st)
    rows.append(("1", "one query per process, 10' cone, %d queries" % n,
                 ms(t) + " / query", ms(f) + " (static start + its region files; start alone " +
                 ms(s0) + ")", t / f, "<= 1.15", t / f <= 1.15))
    plot["oneshot"] = t


def fig_many(tools, d, cache, n, reps, rows, plot):
    qs = positions(n, 22)
    res, (fa, fb), tested, nb = many(tools, d, cache, "many", qs, 10,
                                     {"unsorted": [], "sorted -s 5 -n 30": ["-s", "5", "-n", "30"]},
                                     reps)
    for i, (v, (t, rss)) in enumerate(res.items()):
        rows.append(("2" + "ab"[i], "%d queries in one file, 10', %s, peak %d KiB" % (n, v, rss),
                     us(t / n) + " / query", "A %s, A' %s (%.1f KiB/query of region files)" %
                     (us(fa / n), us(fb / n), nb / 1024), t / fa, "<= 2 x A", t / fa <= 2))
        rows.append(("2" + "ab"[i], "the same against A'", "", "", t / fb, "", None))
    plot["batch"] = res["unsorted"][0] / n
    plot["floorA"] = fa / n
    return res, tested


def fig_brute(tools, d, cache, n, reps, per_query, rows):
    qs = positions(n, 22)  # the first queries of figure 2
    qfile = write_queries(os.path.join(cache, "q-brute.txt"), qs)
    t0 = time.perf_counter()
    out, _ = capture([tools["brute"], d, "10", qfile])
    ts = [(time.perf_counter() - t0) / n]
    want = [int(x) for x in out.split()]
    got, _ = capture([tools["tav"], "-f", qfile, "-r", "10"], env=cat_env(d))
    same = tav_counts(got) == want
    ts += [check([tools["brute"], d, "10", qfile]) / n for _ in range(reps - 1)]
    b = med(ts)
    rows.append(("3", "region index + packed pre-filter, %d queries%s" %
                 (n, "" if same else " (COUNTS DIFFER)"),
                 ms(per_query) + " / query (tav, as in 2a)",
                 ms(b) + " / query (brute force)", b / per_query, "same counts", same))


def fig_growth(tools, cats, main, cache, counts, reps, rows, plot):
    variants = {"unsorted": [], "sorted": ["-s", "5", "-n", "30"]}

    def one(d, radius, n, label, key):
        qs = positions(n, 33 + radius + cats[d] // 1000000)
        res, (fa, fb), tested, nb = many(tools, d, cache, "g%d-%d" % (radius, cats[d]), qs,
                                         radius, variants, reps)
        for v, (t, rss) in res.items():
            rows.append(("4", "%s, %s, %d queries, peak %d KiB" % (label, v, n, rss),
                         "%s / query, %.0f stars tested" % (us(t / n), tested),
                         "A %s, A' %s" % (us(fa / n), us(fb / n)), t / fa, "<= 4096 KiB",
                         rss <= 4096))
            plot.setdefault(key, []).append((radius if key == "radius" else cats[d], v,
                                             t / n, fa / n))

    for radius, n in counts:
        one(main, radius, n, "radius %s, %s stars" % (angle(radius), mega(cats[main])), "radius")
    for d in sorted(cats, key=cats.get):
        one(d, 10, counts[1][1], "radius 10', %s stars" % mega(cats[d]), "size")


def fig_peers(tools, d, cache, n, rows, plot, peers, given):
    """The peers on the same stars, from bench/peers.py (Debian's python3),
    or from the output of a run of it started earlier on the same queries
    (given; waited for, since building the SQLite table takes minutes)."""
    qs = positions(n, 77)
    qfile = write_queries(os.path.join(cache, "q-peers.txt"), qs)
    out, _ = capture([tools["tav"], "-r", "10", "-f", qfile], env=cat_env(d))
    counts = tav_counts(out)
    cfile = os.path.join(cache, "counts-peers.txt")
    with open(cfile, "w") as f:
        f.write("\n".join(map(str, counts)) + "\n")
    t = check([tools["tav"], "-r", "10", "-f", qfile], env=cat_env(d)) / n
    if given:
        for _ in range(3600):
            if os.path.getsize(given) > 0:
                break
            time.sleep(1)
        out = open(given).read()
    else:
        out, _ = capture(["/usr/bin/python3", peers, d, qfile, "10", cfile,
                          "--astropy", str(min(n, 200)), "--sqlite", "20"])
    import json
    r = json.loads(out)
    plot["peers"] = r

    def ag(k):
        a = r.get(k)
        return "counts agree %d/%d" % tuple(a) if a else ""
    rows.append(("8", "tav, same %d cones, 10', unsorted, warm batch" % n, us(t) + " / query",
                 "", None, "", None))
    rows.append(("8", "cKDTree on unit vectors, warm, %d cones; build %.1f s, peak %.0f MiB" %
                 (n, r["kd_build_s"], r["kd_rss_mib"]), us(r["kd_warm_s"]) + " / query",
                 ag("kd_agree"), t / r["kd_warm_s"], "tav faster", t < r["kd_warm_s"]))
    rows.append(("8", "cKDTree one-shot (load vectors, build, one cone)",
                 "%.2f s" % r["kd_oneshot_s"], "", None, "", None))
    if "ap_warm_s" in r:
        rows.append(("8", "astropy search_around_sky, warm, %d cones; first call %.1f s, peak %.0f MiB" %
                     (min(n, 200), r["ap_build_s"], r["ap_rss_mib"]), us(r["ap_warm_s"]) + " / query",
                     ag("ap_agree"), t / r["ap_warm_s"], "", None))
    if "sq_oneshot_s" in r:
        rows.append(("8", "SQLite R*Tree, one sqlite3 process per cone, 20 cones" +
                     ("; build %.0f s" % r["sq_build_s"] if "sq_build_s" in r else ""),
                     ms(r["sq_oneshot_s"]) + " / query", ag("sq_agree"), None, "", None))
    rows.append(("8", "stars decoded for the peers: %d (decode %.1f s)" % (r["stars"], r["decode_s"]),
                 "", "", None, "", None))


def draw(plot, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("no matplotlib: no plot")
        return
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2))
    for ax, key, xl in ((axes[0], "radius", "radius (arcmin)"), (axes[1], "size", "stars")):
        pts = plot.get(key, [])
        for v, mark in (("unsorted", "o-"), ("sorted", "s-")):
            xs = [p[0] for p in pts if p[1] == v]
            ax.plot(xs, [p[2] * 1e6 for p in pts if p[1] == v], mark, label="tav " + v)
        xs = [p[0] for p in pts if p[1] == "unsorted"]
        ax.plot(xs, [p[3] * 1e6 for p in pts if p[1] == "unsorted"], "k--", label="floor A")
        pr = plot.get("peers")
        if pr:
            x10 = 10 if key == "radius" else pr["stars"]
            ax.plot([x10], [pr["kd_warm_s"] * 1e6], "r^", label="cKDTree warm")
            if "ap_warm_s" in pr:
                ax.plot([x10], [pr["ap_warm_s"] * 1e6], "mv", label="astropy warm")
            if "sq_oneshot_s" in pr:
                ax.plot([x10], [pr["sq_oneshot_s"] * 1e6], "gx", label="SQLite one-shot")
        if "oneshot" in plot:
            x10 = 10 if key == "radius" else max(xs or [1])
            ax.plot([x10], [plot["oneshot"] * 1e6], "bD", label="tav one-shot")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel(xl)
        ax.set_ylabel("time per cone (us)")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_title("20 M stars")
    axes[1].set_title("10' cones")
    axes[1].legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    log("plot: " + path)


def peak(tools, argv, env=None, cwd=None):
    """Peak resident KiB of argv, forked from the small bench_rss."""
    pre = [tools["rss"]] + (["-C", cwd] if cwd else [])
    out, _ = capture(pre + argv, env=env)
    return int(out.strip())


def fig_memory(tools, cats, cache, nmany, rows):
    base = peak(tools, [tools["floor_static"]])
    qfile = write_queries(os.path.join(cache, "q-memory.txt"), positions(nmany, 55))
    q = "123.45678 +23.45678"
    for d in sorted(cats, key=cats.get):
        env = cat_env(d)
        cases = [
            ("tav, one query", [tools["tav"], "-c", q, "-r", "10"], None),
            ("tav, %d-query file" % nmany, [tools["tav"], "-f", qfile, "-r", "10"], None),
            ("tav, -s 5 -n 1000, 5 deg", [tools["tav"], "-c", q, "-r", "300", "-s", "5", "-n", "1000"], None),
            ("Tav_Lum, one query", [tools["win"], "-c", q, "-r", "10"], d),
            ("Tav_Lum, %d-query file" % nmany, [tools["win"], "-f", qfile, "-r", "10"], d),
            ("Tav_Lum, -s 5 -n 10000, 5 deg", [tools["win"], "-c", q, "-r", "300", "-s", "5", "-n", "10000"], d),
        ]
        for name, argv, cwd in cases:
            rss = peak(tools, argv, env, cwd)
            rows.append(("5", "peak RSS, %s, %s stars" % (name, mega(cats[d])),
                         "%d KiB" % rss, "%d KiB (static trivial program)" % base,
                         rss / base, "< 4096 KiB", rss < 4096))


def fig_builder(tools, cache, stars, reps, rows):
    d = os.path.join(cache, "synth-run")
    w = os.path.join(cache, "write-run")
    tt, ft = [], []
    for _ in range(reps):
        shutil.rmtree(d, ignore_errors=True)
        tt.append(check([tools["tavmake"], "synth", d, "--stars", str(stars), "--seed", "1"]))
        sizes = os.path.join(cache, "sizes.txt")
        with open(sizes, "w") as f:
            for root, _, files in os.walk(d):
                for name in files:
                    f.write("%d\n" % os.path.getsize(os.path.join(root, name)))
        shutil.rmtree(w, ignore_errors=True)
        os.makedirs(w)
        ft.append(check([tools["floor"], "-w", w, sizes]))
    shutil.rmtree(d, ignore_errors=True)
    shutil.rmtree(w, ignore_errors=True)
    t, f = med(tt), med(ft)
    rows.append(("6", "tavmake synth, %s stars" % mega(stars),
                 "%.2f s, %.2f M stars/s" % (t, stars / t / 1e6),
                 "%.2f s (writing the same files)" % f, t / f, "< 30 s", t < 30))


def collected(argv, env):
    _, err = capture(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                     env=env)
    m = re.search(r"Collected\s*:\s*(\d+)", err)
    if not m:
        sys.exit("bench: no instruction count from callgrind")
    return int(m.group(1))


def fig_callgrind(tools, d, stars, cache, n, rows):
    if not shutil.which("valgrind"):
        rows.append(("7", "instructions per query (callgrind)", "valgrind not found", "", None, "", None))
        return
    env = cat_env(d)
    qfile = write_queries(os.path.join(cache, "q-callgrind.txt"), positions(n, 66))
    empty = write_queries(os.path.join(cache, "q-empty.txt"), [])
    base = collected([tools["tav"], "-f", empty, "-r", "10", "-s", "5", "-n", "30"], env)
    full = collected([tools["tav"], "-f", qfile, "-r", "10", "-s", "5", "-n", "30"], env)
    one = collected([tools["tav"], "-c", "123.45678 +23.45678", "-r", "10"], env)
    rows.append(("7", "instructions per query, %d fixed 10' queries, sorted -n 30, %s stars" %
                 (n, mega(stars)),
                 "%.0f Ir / query" % ((full - base) / n),
                 "%d Ir start-up; %d Ir one-query process" % (base, one), None, "repeatable", None))


# ---- formatting ------------------------------------------------------------

def ms(t):
    return "%.3f ms" % (t * 1e3)


def us(t):
    return "%.1f us" % (t * 1e6)


def mega(n):
    return ("%g M" % (n / 1e6)) if n >= 1000000 else ("%g k" % (n / 1e3))


def angle(r):
    return ("%d deg" % (r // 60)) if r >= 60 else "%d'" % r


def machine():
    cpu = "unknown"
    try:
        for ln in open("/proc/cpuinfo"):
            if ln.startswith("model name"):
                cpu = ln.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return "%s, nproc %d, %s, %s UTC" % (cpu, os.cpu_count() or 0, platform.platform(),
                                        time.strftime("%Y-%m-%d %H:%M", time.gmtime()))


def table(rows):
    lines = ["| # | figure | tav | floor / baseline | ratio | target | met |",
             "|---|---|---|---|---|---|---|"]
    for r in rows:
        ratio = "" if r[4] is None else "%.2f" % r[4]
        met = "" if r[6] is None else ("yes" if r[6] else "NO")
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (r[0], r[1], r[2], r[3], ratio, r[5], met))
    return "\n".join(lines)


def tav_counts(out):
    """The star lines of each query of tav's output (queries end with an
    empty line)."""
    counts, c = [], 0
    for ln in out.splitlines():
        if ln == "":
            counts.append(c)
            c = 0
        elif ln[:1].isdigit():
            c += 1
    return counts


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--scale", type=float, default=1.0, help="fraction of the queries to run")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--peers-json", help="output of bench/peers.py run on the same queries")
    ap.add_argument("--plot", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                   "growth.png"))
    a = ap.parse_args()
    b = a.build
    tools = {"tav": os.path.join(b, "tav"), "win": os.path.join(b, "Tav_Lum"),
             "tavmake": os.path.join(b, "tools", "tavmake", "tavmake"),
             "floor": os.path.join(b, "bench", "bench_floor"),
             "floor_static": os.path.join(b, "bench", "bench_floor_static"),
             "brute": os.path.join(b, "bench", "bench_brute"),
             "rss": os.path.join(b, "bench", "bench_rss")}
    for t in tools.values():
        if not os.access(t, os.X_OK):
            sys.exit("bench: %s is missing" % t)
    if a.quick:
        sizes, reps = [100000, 500000, 2000000], 3
        n1, n2, nb, nm, nc, npeer = 50, 10000, 3, 10000, 200, 500
        growth = [(1, 2000), (10, 2000), (60, 200), (300, 20)]
    else:
        sizes, reps = [1000000, 5000000, 20000000], 5
        n1, n2, nb, nm, nc, npeer = 200, 100000, 2, 100000, 2000, 2000
        growth = [(1, 5000), (10, 5000), (60, 500), (300, 50)]
    sc = lambda n: max(1, int(n * a.scale))
    n1, n2, nm, nc, npeer = sc(n1), sc(n2), sc(nm), sc(nc), sc(npeer)
    growth = [(r, sc(n)) for r, n in growth]
    os.makedirs(a.cache, exist_ok=True)
    cats = {catalogue(tools, a.cache, s): s for s in sizes}
    main_cat = max(cats, key=cats.get)
    rows, plot = [], {}
    log("1: one query per process")
    fig_single(tools, main_cat, a.cache, n1, reps, rows, plot)
    log("2: many queries per process")
    res, _ = fig_many(tools, main_cat, a.cache, n2, reps, rows, plot)
    log("3: brute force")
    fig_brute(tools, main_cat, a.cache, nb, 3, res["unsorted"][0] / n2, rows)
    log("4: growth")
    fig_growth(tools, cats, main_cat, a.cache, growth, reps, rows, plot)
    log("5: memory")
    fig_memory(tools, {d: s for d, s in cats.items() if s in (sizes[0], sizes[-1])},
               a.cache, nm, rows)
    log("6: builder")
    fig_builder(tools, a.cache, sizes[-1], 3, rows)
    log("7: callgrind")
    fig_callgrind(tools, main_cat, cats[main_cat], a.cache, nc, rows)
    if not a.no_peers:
        log("8: peers")
        fig_peers(tools, main_cat, a.cache, npeer, rows, plot,
                  os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers.py"),
                  a.peers_json)
    draw(plot, a.plot)
    print("Machine: " + machine())
    print("Mode: %s, queries x %g; medians of %d runs (builder: 3)" %
          ("--quick" if a.quick else "full", a.scale, reps))
    print()
    print(table(rows))


if __name__ == "__main__":
    main()
