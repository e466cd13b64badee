#!/usr/bin/python3
"""The cross-match benchmark: tavmatch --best against astropy's
match_to_catalog_sky (its KD-tree build included) and, where it fits in
memory, STILTS tmatch2, on random positions at 2" against a synthetic sky.
Wall time and peak memory of each program from /usr/bin/time; rows per
second of tavmatch by threads; time per row and memory by input size.
A benchmark, not a test: one run of each, in the order given.

  /usr/bin/python3 bench/match.py --build build --work DIR --stars 2000000
      [--rows 1000000] [--sizes 10000,100000,1000000] [--threads 1,2,4,8,15]
      [--stilts] [--out bench/MATCH-2M.md] [--plot bench/match_growth.png]
"""
import argparse
import os
import platform
import re
import subprocess
import sys

import numpy as np


def timed(cmd, **kw):
    """(wall seconds, peak resident KiB, stdout, stderr) of a command."""
    r = subprocess.run(["/usr/bin/time", "-f", "TIME %e %M"] + cmd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, **kw)
    err = r.stderr.decode()
    m = re.search(r"TIME ([0-9.]+) ([0-9]+)\s*$", err)
    if r.returncode != 0 or not m:
        sys.exit(f"{' '.join(cmd)}: status {r.returncode}\n{err}")
    return float(m.group(1)), int(m.group(2)), r.stdout.decode(), err[:m.start()]


def sky(a):
    d = os.path.join(a.work, f"sky{a.stars}")
    npy = os.path.join(a.work, f"stars{a.stars}.npy")
    if not os.path.exists(npy):
        truth = os.path.join(a.work, f"truth{a.stars}.txt")
        subprocess.run([os.path.join(a.build, "tools/tavmake/tavmake"), "synth", d, "--stars",
                        str(a.stars), "--seed", "1", "--truth", truth, "--quiet"], check=True)
        import pandas as pd
        t = pd.read_csv(truth, sep=" ", header=None, usecols=[2, 3], engine="c")
        np.save(npy, t.to_numpy(dtype=np.float64))
        os.unlink(truth)
    return d, npy


def positions(a, n):
    p = os.path.join(a.work, f"src{n}.csv")
    if not os.path.exists(p):
        rng = np.random.default_rng(1)
        ra = rng.uniform(0, 360, n)
        dec = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
        import pandas as pd
        pd.DataFrame({"id": np.arange(n), "ra": ra, "dec": dec}).to_csv(p, index=False,
                                                                      float_format="%.17g")
    return p


def run_tavmatch(a, d, src, threads=None):
    out = os.path.join(a.work, "tm.csv")
    cmd = [os.path.join(a.build, "tools/tavmatch/tavmatch"), "--catalogue", d, "--radius",
           "2arcsec", "--best", src, out]
    if threads:
        cmd[1:1] = ["--threads", str(threads)]
    t, kb, _, err = timed(cmd)
    m = re.search(r"(\d+) rows, (\d+) matched", err)
    return t, kb, int(m.group(2))


def run_astropy(a, npy, src):
    out = os.path.join(a.work, "ap.csv")
    here = os.path.dirname(os.path.abspath(__file__))
    t, kb, o, _ = timed(["/usr/bin/python3", os.path.join(here, "match_astropy.py"), npy, src, out, "2"])
    return t, kb, int(o.split()[1])


def run_stilts(a, npy, src):
    fits = os.path.join(a.work, f"stars{a.stars}.fits")
    if not os.path.exists(fits):
        from astropy.table import Table
        s = np.load(npy)
        Table({"ra": s[:, 0], "dec": s[:, 1]}).write(fits)
    out = os.path.join(a.work, "st.csv")
    t, kb, _, _ = timed(["stilts", "tmatch2", f"in1={src}", "ifmt1=csv", f"in2={fits}",
                         "matcher=sky", "values1=ra dec", "values2=ra dec", "params=2",
                         "find=best1", "join=1and2", "ofmt=csv", f"out={out}"])
    with open(out) as f:
        n = sum(1 for _ in f) - 1
    return t, kb, n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--work", required=True)
    ap.add_argument("--stars", type=int, default=2000000)
    ap.add_argument("--rows", type=int, default=1000000)
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--threads", default="1,2,4,8,15")
    ap.add_argument("--stilts", action="store_true")
    ap.add_argument("--out", default=None)
    ap.add_argument("--plot", default=None)
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    d, npy = sky(a)
    lines = []
    say = lambda s="": (print(s), lines.append(s))
    cpu = ""
    for l in open("/proc/cpuinfo"):
        if l.startswith("model name"):
            cpu = l.split(":", 1)[1].strip()
            break
    say(f"Machine: {os.cpu_count()} cores ({cpu}), {platform.platform()}; load average at the "
        f"start {os.getloadavg()[0]:.1f} (a shared machine)")
    say(f"Sky: `tavmake synth --stars {a.stars} --seed 1`; input: {a.rows} random positions "
        f"(uniform on the sphere, seed 1) as CSV; radius 2\", nearest star (`--best`).")
    say()
    src = positions(a, a.rows)
    tm = run_tavmatch(a, d, src)
    apy = run_astropy(a, npy, src)
    say("| program | wall s | peak MiB | rows matched | time vs tavmatch | memory vs tavmatch |")
    say("|---|---|---|---|---|---|")
    rows = [("tavmatch (all cores)", tm), ("astropy match_to_catalog_sky", apy)]
    if a.stilts:
        rows.append(("stilts tmatch2 find=best1", run_stilts(a, npy, src)))
    for name, (t, kb, n) in rows:
        say(f"| {name} | {t:.2f} | {kb / 1024:.0f} | {n} | {t / tm[0]:.1f}x | {kb / tm[1]:.1f}x |")
    say()
    say("| threads | wall s | rows/s | peak MiB |")
    say("|---|---|---|---|")
    for th in [int(x) for x in a.threads.split(",") if x]:
        t, kb, _ = run_tavmatch(a, d, src, th)
        say(f"| {th} | {t:.2f} | {a.rows / t:,.0f} | {kb / 1024:.0f} |")
    say()
    say("| input rows | tavmatch s | us/row | peak MiB | astropy s | us/row | peak MiB |")
    say("|---|---|---|---|---|---|---|")
    growth = []
    for n in [int(float(x)) for x in a.sizes.split(",") if x]:
        s = positions(a, n)
        t1, k1, _ = run_tavmatch(a, d, s)
        t2, k2, _ = run_astropy(a, npy, s)
        growth.append((n, t1, k1, t2, k2))
        say(f"| {n} | {t1:.2f} | {t1 / n * 1e6:.2f} | {k1 / 1024:.0f} | {t2:.2f} | {t2 / n * 1e6:.2f} | {k2 / 1024:.0f} |")
    if a.out:
        with open(a.out, "w") as f:
            f.write("\n".join(lines) + "\n")
    if a.plot and growth:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        n = [g[0] for g in growth]
        fig, ax = plt.subplots(figsize=(6, 4))
        ax.loglog(n, [g[1] for g in growth], "o-", label="tavmatch (all cores)")
        ax.loglog(n, [g[3] for g in growth], "s-", label="astropy match_to_catalog_sky")
        ax.set_xlabel("input rows")
        ax.set_ylabel("wall time, s")
        ax.set_title(f"2\" best match against a {a.stars:,}-star sky")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
        fig.tight_layout()
        fig.savefig(a.plot, dpi=100)


if __name__ == "__main__":
    main()
