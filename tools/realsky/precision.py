#!/usr/bin/python3
"""precision: how far the positions a catalogue stores lie from its table's.

    precision.py --tavmake P [TABLE] [--stars N] [--seed S] [--check]

Imports TABLE (a CSV with a header row holding ra_deg and dec_deg, such as
brightstars.py writes), or N positions drawn uniformly over the sky (seeded;
the default 1000000), with `tavmake import --truth`, pairs every star of
the truth file with its row through the source map, and reports the
offsets in milliarcseconds: declination, right ascension on the sky
(times cos dec) and the whole separation, each as median and maximum,
beside the steps the region files keep.  --check fails (status 1) when an
offset exceeds half a step, the most that rounding to the nearest step
can give.
"""
import argparse
import csv
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

MAS = 3.6e6  # milliarcseconds per degree
# The packed units of the region files: 1/65536 degree in declination in
# every band; in right ascension a power of two by band, so that each
# region's width fits its 22 bits.  On the sky, at most 0.9 mas.
DEC_STEP = MAS / 65536
RA_STEPS = [(60.0, 4194304), (75.0, 2097152), (82.5, 1048576), (90.0, 524288)]


def ra_step(dec):
    """The right ascension step (degrees of RA) of the band holding dec."""
    for top, scale in RA_STEPS:
        if abs(dec) < top or top == 90.0:
            return 1 / scale
    return 1 / RA_STEPS[-1][1]


def uniform_sky(n, seed):
    rnd = random.Random(seed)
    for _ in range(n):
        ra = rnd.uniform(0, 360)
        dec = math.degrees(math.asin(rnd.uniform(-1, 1)))
        yield ra, dec


def read_table(path):
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            yield float(row["ra_deg"]), float(row["dec_deg"])


def median(v):
    v = sorted(v)
    n = len(v)
    return (v[n // 2] + v[(n - 1) // 2]) / 2 if n else float("nan")


def measure(tavmake, rows, work):
    """Offsets (dec, ra on the sky, separation), mas, of every row stored."""
    table = os.path.join(work, "in.csv")
    with open(table, "w", newline="") as f:
        f.write("row,ra_deg,dec_deg,mag\n")
        for i, (ra, dec) in enumerate(rows):
            f.write(f"{i},{ra!r},{dec!r},10\n")
    sky, truth = os.path.join(work, "sky"), os.path.join(work, "truth.txt")
    r = subprocess.run([tavmake, "import", sky, table, "--id-column", "row", "--truth", truth,
                        "-q"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=600)
    if r.returncode:
        raise SystemExit(f"precision: tavmake import failed:\n{r.stderr.decode()}")
    src = {}
    with open(os.path.join(sky, "ids.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            reg, num, _line, ident = line.rstrip("\n").split("\t")
            src[(reg, num)] = int(ident)
    rows = list(rows)
    out = []
    with open(truth, encoding="utf-8") as f:
        for line in f:
            w = line.split()
            ra, dec = float(w[2]), float(w[3])
            ra0, dec0 = rows[src[(w[0], w[1])]]
            dra = (ra - ra0 + 180) % 360 - 180
            d_dec = (dec - dec0) * MAS
            d_ra = dra * math.cos(math.radians(dec0)) * MAS
            out.append((abs(d_dec), abs(d_ra), math.hypot(d_dec, d_ra), dra * MAS, dec0))
    if len(out) != len(rows):
        raise SystemExit(f"precision: {len(out)} stars stored of {len(rows)} rows")
    return out


def main():
    ap = argparse.ArgumentParser(prog="precision", description=__doc__.split("\n")[0])
    ap.add_argument("table", nargs="?")
    ap.add_argument("--tavmake", required=True)
    ap.add_argument("--stars", type=int, default=1000000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--check", action="store_true")
    a = ap.parse_args()
    rows = list(read_table(a.table) if a.table else uniform_sky(a.stars, a.seed))
    what = a.table or f"{len(rows)} positions uniform over the sky (seed {a.seed})"
    work = tempfile.mkdtemp(prefix="precision-")
    try:
        off = measure(a.tavmake, rows, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"precision: {what}: {len(off)} stars")
    print(f"steps: declination {DEC_STEP:.2f} mas (1/65536 degree); right ascension "
          + ", ".join(f"{MAS / s:.2f} mas of RA to |dec| {t:g}" for t, s in RA_STEPS)
          + "; on the sky at most 0.90 mas")
    for k, name in enumerate(["declination", "right ascension on the sky", "separation"]):
        v = [o[k] for o in off]
        print(f"{name}: median {median(v):.2f} mas, max {max(v):.2f} mas")
    bad = 0
    if a.check:
        # Rounding to the nearest step: half a step at most in each axis
        # (with a hair for the double arithmetic of the check itself).
        for d_dec, _, _, dra, dec0 in off:
            if d_dec > DEC_STEP / 2 * (1 + 1e-9) or abs(dra) > ra_step(dec0) * MAS / 2 * (1 + 1e-6):
                bad += 1
        print(f"check: {bad} stars beyond half a step")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
