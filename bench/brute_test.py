#!/usr/bin/env python3
"""Star counts of tav against the brute-force baseline, cone by cone.

    brute_test.py --tav PATH --brute PATH --tavmake PATH

bench_brute decodes every record of a synthetic catalogue and keeps those
within the radius, with no region selection and no packed pre-filter; tav
must find as many stars in every cone.  A fault in the window or the
pre-filter that the ground-truth suite repeats would show here.
"""
import argparse
import os
import subprocess
import sys
import tempfile

STARS, SEED = 300000, 7
LIMIT = 1000  # -n of the Unix build: every count must stay below it

# (right ascension, declination, radius in arcmin)
CONES = [
    # The poles: containing, touching (|dec| + r = 90 exactly), near.
    (0, 90, 60),
    (123.4, -90, 90),
    (10, 89.5, 30),
    (200, 89.9, 10),
    (45, -89.95, 6),
    (300, 88, 180),
    (77, -87.5, 150),
    # Right ascension 0 and 360, from both sides, at several declinations.
    (0, 0, 60),
    (359.99, 10, 60),
    (0.005, -20, 60),
    (359.99999, 45, 120),
    (0, -60, 240),
    (1.5, 70, 120),
    (358.5, -35, 180),
    # Small radii, and none (more small cones, centred on stars found
    # by these, follow).
    (83.8, -5.4, 1),
    (10, 20, 0.5),
    (266.4, -29, 2),
    (150, 2, 0),
    # Large radii.
    (180, 30, 600),
    (30, -40, 480),
    (0, 10, 420),
    # On declination bands' edges (every 7.5 degrees).
    (100, 7.5, 20),
    (250, -52.5, 40),
    (359.9, 82.5, 45),
]


SMALL = (0.3, 1, 3)  # radii of the cones centred near stars found


def counts(out, stars):
    """Stars per query of tav's output: a blank line ends each query.
    The positions found are added to stars."""
    got, c = [], 0
    for ln in out.splitlines():
        if ln == "":
            got.append(c)
            c = 0
        elif ln[:1].isdigit():
            c += 1
            f = ln.split()
            stars.append((float(f[1]), float(f[2])))
        elif ln.startswith("####"):
            sys.exit("brute_test: a cone holds %d stars or more: %s" % (LIMIT, ln))
    return got


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--tav", required=True)
    ap.add_argument("--brute", required=True)
    ap.add_argument("--tavmake", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="tav-brute-") as tmp:
        cat = os.path.join(tmp, "synth")
        made = subprocess.run([a.tavmake, "synth", cat, "--stars", str(STARS), "--seed",
                               str(SEED)], capture_output=True, text=True)
        if made.returncode:
            sys.exit("brute_test: tavmake failed:\n" + made.stderr)
        env = dict(os.environ, TAVDAT=cat, TAVBIN=cat)
        stars, bad = [], []
        n = run_table(a, cat, env, tmp, CONES, stars, bad)
        # Small cones hold no star at random places: centre them a third of
        # their radius north of the stars nearest the poles and nearest
        # right ascension 0 from either side.
        picks = [max(stars, key=lambda s: s[1]), min(stars, key=lambda s: s[1]),
                 min(stars, key=lambda s: s[0]), max(stars, key=lambda s: s[0])]
        near = [(ra, min(90, dec + r / 180.0), r) for ra, dec in picks for r in SMALL]
        n += run_table(a, cat, env, tmp, near, [], bad)
        if bad:
            sys.exit("brute_test: %d of %d cones differ" % (len(bad), len(CONES) + len(near)))
        print("brute_test: %d cones, %d stars, the same counts" % (len(CONES) + len(near), n))


def run_table(a, cat, env, tmp, table, stars, bad):
    """Runs the cones of table through both programs, one process of each
    per radius; returns the stars counted, adds the cones that differ to
    bad and the positions tav found to stars."""
    by_radius = {}
    for c in table:
        by_radius.setdefault(c[2], []).append(c)
    total = 0
    for rad, cones in by_radius.items():
        q = os.path.join(tmp, "q.txt")
        with open(q, "w") as f:
            for ra, dec, _ in cones:
                f.write("%.5f %+.5f\n" % (ra, dec))
        want = [int(x) for x in subprocess.run(
            [a.brute, cat, repr(rad), q], check=True, capture_output=True,
            text=True).stdout.split()]
        got = counts(subprocess.run(
            [a.tav, "-f", q, "-r", repr(rad), "-n", str(LIMIT)], env=env, check=True,
            capture_output=True, text=True).stdout, stars)
        if len(want) != len(cones) or len(got) != len(cones):
            sys.exit("brute_test: radius %s: %d cones, brute gave %d counts, tav %d"
                     % (rad, len(cones), len(want), len(got)))
        for c, w, g in zip(cones, want, got):
            total += w
            print("%10.5f %+9.5f %6.1f'  brute %4d  tav %4d%s"
                  % (c[0], c[1], c[2], w, g, "" if w == g else "  DIFFER"))
            if w != g:
                bad.append(c)
    return total


if __name__ == "__main__":
    main()
