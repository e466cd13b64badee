#!/usr/bin/python3
"""A star table for timing `tavmake import`: N rows of random positions
over the whole sky, as a CSV with a header row and a source_id column.

    bench/import_table.py N OUT.csv [--seed S]

The same N and seed give the same bytes.  Plates follow a 5-degree grid of
the sky, so that no region holds more than a few; magnitudes 6 to 20,
errors and epochs as a survey gives them.
"""
import argparse
import math
import random
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("rows", type=int)
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    bands = (0, 1, 3, 4, 6, 8, 10, 11, 12, 13, 14, 16, 18)
    with open(a.out, "w", newline="") as out:
        out.write("source_id,ra,dec,pos_e,mag,mag_e,band,class,plate,epoch,mu\n")
        lines = []
        for i in range(a.rows):
            ra = rnd.random() * 360
            dec = math.degrees(math.asin(rnd.random() * 2 - 1))
            mag = 6 + 14 * rnd.random() ** 0.3
            cell = int(ra // 5) * 36 + int((dec + 90) // 5)
            epoch = 1950 + (cell % 50) * 0.5
            lines.append("%d,%.7f,%.7f,%.2f,%.2f,%.2f,%d,%d,P%03X,%.1f,%s\n" % (
                4295806720000000000 + i * 7919, ra, dec, 0.05 + rnd.random() * 0.5,
                mag, 0.01 + mag / 200, bands[i % 13], i % 8 == 0 and 3 or 0,
                cell % 4096, epoch, "T" if i % 17 == 0 else "F"))
            if len(lines) == 65536:
                out.write("".join(lines))
                lines = []
        out.write("".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
