#!/usr/bin/env python3
"""The measurements of bench/run.sh: timings of tav beside their floors.

Every figure is a median of repeated runs, measured side by side with its
floor or baseline in the same run, so that the ratios stay meaningful on
a loaded machine.  Only the Python standard library is used.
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

def region_table(d):
    """dec_min of every record of regions.bin, and the file's size."""
    raw = open(os.path.join(d, "regions.bin"), "rb").read()
    decs = [int.from_bytes(raw[i + 16:i + 20], "big", signed=True)
            for i in range(0, len(raw) - 23, 24)]
    return decs, len(raw)


def table_bytes(decs, size, dec, radius):
    """The bytes of regions.bin that the scan of one query reads: from chunk 0
    through the chunk holding the first record above the window."""
    hi = dec + radius / 60.0
    if hi > 90:
        hi = 90.0
    idec_hi = int((hi + 90) * 3600000)
    for i, v in enumerate(decs):
        if v > idec_hi:
            return min(size, (i // 100 + 1) * 2400)
    return size


def touched(tav, d, qfile, radius, qs):
    """Per query: the region files visited and the records tested (from a
    verbose run), and the bytes of regions.bin scanned."""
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
    decs, size = region_table(d)
    tb = [table_bytes(decs, size, float(q.split()[1]), radius) for q in qs]
    return per, tb


def floor_list(path, d, per, tb):
    rb = os.path.join(d, "regions.bin")
    sizes = {}
    total = 0
    with open(path, "w") as f:
        for (files, _), n in zip(per, tb):
            f.write("%s %d\n" % (rb, n))
            total += n
            for p in files:
                f.write(p + "\n")
                if p not in sizes:
                    sizes[p] = os.path.getsize(p)
                total += sizes[p]
    return total


def floor_pass(tools, lst):
    out, _ = capture([tools["floor"], "-l", lst])
    return float(out.strip())


# ---- the figures ---------------------------------------------------------

def many(tools, d, cache, tag, qs, radius, variants, reps):
    """Query files in one process: tav per variant beside one pass over the
    bytes the queries read.  Returns {variant: (t, floor_t)}, the mean
    records tested per query and the bytes per query."""
    qfile = write_queries(os.path.join(cache, "q-%s.txt" % tag), qs)
    per, tb = touched(tools["tav"], d, qfile, radius, qs)
    lst = os.path.join(cache, "floor-%s.txt" % tag)
    nbytes = floor_list(lst, d, per, tb)
    env = cat_env(d)
    times = {v: [] for v in variants}
    floors = []
    for _ in range(reps):
        floors.append(floor_pass(tools, lst))
        for v, extra in variants.items():
            t = check([tools["tav"], "-f", qfile, "-r", str(radius)] + extra, env=env)
            times[v].append(t)
    tested = sum(p[1] for p in per) / len(qs)
    return {v: (med(times[v]), med(floors)) for v in variants}, tested, nbytes / len(qs)


def fig_single(tools, d, cache, n, reps, rows):
    qs = positions(n, 11)
    qfile = write_queries(os.path.join(cache, "q-single.txt"), qs)
    per, _ = touched(tools["tav"], d, qfile, 10, qs)
    env = cat_env(d)
    tt, ft = [], []
    for _ in range(reps):
        for q, (files, _) in zip(qs, per):
            tt.append(check([tools["tav"], "-c", q, "-r", "10"], env=env))
            ft.append(check([tools["floor"]] + files))
    t, f = med(tt), med(ft)
    rows.append(("1", "one query per process, 10' cone, %d queries" % n,
                 ms(t) + " / query", ms(f) + " (start + region files)",
                 t / f, "<= 1.5", t / f <= 1.5))


def fig_many(tools, d, cache, n, reps, rows):
    qs = positions(n, 22)
    res, tested, nb = many(tools, d, cache, "many", qs, 10,
                           {"unsorted": [], "sorted -s 5 -n 30": ["-s", "5", "-n", "30"]},
                           reps)
    for i, (v, (t, f)) in enumerate(res.items()):
        rows.append(("2" + "ab"[i], "%d queries in one file, 10', %s" % (n, v),
                     "%.0f queries/s" % (n / t), "%.0f queries/s (%.0f KiB/query)" % (n / f, nb / 1024),
                     t / f, "<= 2", t / f <= 2))
    return res, tested


def fig_brute(tools, d, cache, n, reps, per_query, rows):
    qs = positions(n, 22)  # the first queries of figure 2
    qfile = write_queries(os.path.join(cache, "q-brute.txt"), qs)
    t0 = time.perf_counter()
    out, _ = capture([tools["brute"], d, "10", qfile])
    ts = [(time.perf_counter() - t0) / n]
    want = [int(x) for x in out.split()]
    got, _ = capture([tools["tav"], "-f", qfile, "-r", "10"], env=cat_env(d))
    counts, c = [], 0
    for ln in got.splitlines():
        if ln == "":
            counts.append(c)
            c = 0
        elif ln[:1].isdigit():
            c += 1
    same = counts == want
    ts += [check([tools["brute"], d, "10", qfile]) / n for _ in range(reps - 1)]
    b = med(ts)
    rows.append(("3", "region index + packed pre-filter, %d queries%s" %
                 (n, "" if same else " (COUNTS DIFFER)"),
                 ms(per_query) + " / query (tav, as in 2a)",
                 ms(b) + " / query (brute force)", b / per_query, "same counts", same))


def fig_growth(tools, cats, main, cache, counts, reps, rows):
    for radius, n in counts:
        qs = positions(n, 33 + radius)
        res, tested, nb = many(tools, main, cache, "r%d" % radius, qs, radius,
                               {"s": ["-s", "5", "-n", "30"]}, reps)
        t, f = res["s"]
        rows.append(("4", "radius %s, %s stars, sorted -n 30, %d queries" %
                     (angle(radius), mega(cats[main]), n),
                     "%s / query, %.0f stars tested, %.1f ns/star" % (us(t / n), tested, t / n / max(tested, 1) * 1e9),
                     us(f / n) + " / query", t / f, "follows stars", None))
    for d in sorted(cats, key=cats.get):
        n = counts[1][1]
        qs = positions(n, 44)
        res, tested, nb = many(tools, d, cache, "c%d" % cats[d], qs, 10,
                               {"s": ["-s", "5", "-n", "30"]}, reps)
        t, f = res["s"]
        rows.append(("4", "radius 10', %s stars, sorted -n 30, %d queries" % (mega(cats[d]), n),
                     "%s / query, %.0f stars tested, %.1f ns/star" % (us(t / n), tested, t / n / max(tested, 1) * 1e9),
                     us(f / n) + " / query", t / f, "follows stars", None))


def peak(tools, argv, env=None, cwd=None):
    """Peak resident KiB of argv, forked from the small bench_rss."""
    pre = [tools["rss"]] + (["-C", cwd] if cwd else [])
    out, _ = capture(pre + argv, env=env)
    return int(out.strip())


def fig_memory(tools, cats, cache, nmany, rows):
    base = peak(tools, [tools["floor"]])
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
                         "%d KiB" % rss, "%d KiB (trivial program)" % base,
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


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    b = a.build
    tools = {"tav": os.path.join(b, "tav"), "win": os.path.join(b, "Tav_Lum"),
             "tavmake": os.path.join(b, "tools", "tavmake", "tavmake"),
             "floor": os.path.join(b, "bench", "bench_floor"),
             "brute": os.path.join(b, "bench", "bench_brute"),
             "rss": os.path.join(b, "bench", "bench_rss")}
    for t in tools.values():
        if not os.access(t, os.X_OK):
            sys.exit("bench: %s is missing" % t)
    if a.quick:
        sizes, reps = [100000, 500000, 2000000], 3
        n1, n2, nb, nm, nc = 50, 10000, 3, 10000, 200
        growth = [(1, 2000), (10, 2000), (60, 200), (300, 20)]
    else:
        sizes, reps = [1000000, 5000000, 20000000], 5
        n1, n2, nb, nm, nc = 200, 100000, 2, 100000, 2000
        growth = [(1, 5000), (10, 5000), (60, 500), (300, 50)]
    os.makedirs(a.cache, exist_ok=True)
    cats = {catalogue(tools, a.cache, s): s for s in sizes}
    main_cat = max(cats, key=cats.get)
    rows = []
    log("1: one query per process")
    fig_single(tools, main_cat, a.cache, n1, reps, rows)
    log("2: many queries per process")
    res, _ = fig_many(tools, main_cat, a.cache, n2, reps, rows)
    log("3: brute force")
    fig_brute(tools, main_cat, a.cache, nb, 3, res["unsorted"][0] / n2, rows)
    log("4: growth")
    fig_growth(tools, cats, main_cat, a.cache, growth, reps, rows)
    log("5: memory")
    fig_memory(tools, {d: s for d, s in cats.items() if s in (sizes[0], sizes[-1])},
               a.cache, nm, rows)
    log("6: builder")
    fig_builder(tools, a.cache, sizes[-1], 3, rows)
    log("7: callgrind")
    fig_callgrind(tools, main_cat, cats[main_cat], a.cache, nc, rows)
    print("Machine: " + machine())
    print("Mode: %s; medians of %d runs (builder: 3)" % ("--quick" if a.quick else "full", reps))
    print()
    print(table(rows))


if __name__ == "__main__":
    main()
