#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

The region files and tables come from the end-to-end fixture writer, so
that the seeds are well-formed catalogue data for the fuzzer to damage.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from catalog import Region  # noqa: E402

PLATES = (("+017", "1989.500"), ("+056", "1991.250"), ("A123", "--------"), ("B7", "2000.000"))


def region_files():
    r1 = Region(1, 5, 15, 0, 7.5, mag_off=6.0, plates=PLATES)
    r1.star(10.0, 5.0, mag=12.0, band=1, pe=3, me=5)
    r1.star(10.0, 5.1, mag=14.5, band=10, cls=3, mu=1, plate=1, pe=12, me=20)
    r1.star(10.05, 5.0, mag=9.25, band=11, plate=2, pe=1, me=1)
    r1.star(10.1, 5.1, mag=26.0, band=12, plate=3)
    r2 = Region(593, 355, 365, 0, 7.5, plates=PLATES[:1])
    r2.star(359.99, 3.0, mag=12.5)
    r2.star(360.5, 3.0, mag=12.7, mu=1)
    cap = Region(4615, 0, 360, 82.5, 90, ra_scale=10000.0, plates=PLATES)
    cap.star(10.0, 89.9, mag=15.0)
    return [r1.content(), r2.content(), cap.content()]


def tables(recs, ind):
    b = b"".join(struct.pack(">6i", *r) for r in recs)
    i = struct.pack(">%di" % len(ind), *ind)
    return b, i


def write(target, name, data):
    # Both builds' table readers start from the same seeds.
    for t in (target, target + "_win") if target == "tables" else (target,):
        d = os.path.join(HERE, "corpus", t)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


def main():
    coords = ["10 20 30 +40 50 60", "10 20 30 -40 50 60", "10:20:30 +40:50:60",
              "155.125 +40.85", "155.125+40.85", "10 20.5 -0 30", "12 00 - 5 30",
              "12 -5 30", "155.125\t+40.85", "10\t20\t30 +40", "   155.125 +40.85",
              "150 20", "+20", ".5 +20", "1e400 -nan", "inf+inf"]
    for k, t in enumerate(coords):
        write("coords", "pos%02d" % k, t.encode())
    for k, t in enumerate(["01234-00567", "1234", "123456789", " 12 34", "", "99999-99999x"]):
        write("parse_id", "id%02d" % k, t.encode())

    lines = [["tav", "-c", "10", "+5", "-r", "5", "-s", "-5", "-n", "3"],
             ["tav", "10.5+20.3", "5", "2"],
             ["tav", "10.5", "+20.3", "5", "2", "7"],
             ["tav", "-v+", "-g", "01234-00567", "-e+", "-p", "257", "-m", "12", "15"],
             ["/usr/local/cat/bin/tav.exe", "-h", "-f", "-", "-s", "14"],
             ["tav", "-r", "2,5", "-c", "10", "20", "30", "-40", "-h"],
             ["tav", "-H"], ["tav", "-s", "0"], ["tav", "-n", "2147483647", "-s"]]
    for k, words in enumerate(lines):
        write("cmdline", "argv%02d" % k, bytes([k & 1]) + b"\0".join(w.encode() for w in words))

    # Star records field by field, as fuzz_format reads them.
    def rec(fmt, em, *fields):
        return bytes([fmt, em]) + struct.pack("<ddiifffbb5scfff", *fields)

    inf, nan = float("inf"), float("nan")
    recs = [rec(0, 0, 155.125, 40.85, 1234, 567, 0.3, 12.34, 0.2, 1, 0, b"+017", b"F",
                3.21, 123.4, 0.0),
            rec(1, 3, 359.999995, -0.000005, 1, 16383, 51.1, 9.995, 1.27, -1, 7, b"B7  ",
                b"T", 0.005, 359.5, -10.5),
            rec(2, 1, 10.000005, 89.999995, 99999, 0, 0.05, 26.0, 0.0, 16, 3, b"A123", b"F",
                10799.995, 0.5, 1e30),
            rec(0x13, 0x12, 1e300, -1e300, -5, -1, 3e38, -3e38, 1e-40, 4, 0, b"\xff\xfe",
                b"T", inf, nan, 0.0),
            rec(4, 2, nan, -inf, 0, 0, 0.0, 0.0, 0.0, 0, 0, b"", b"\0", 0.0, 0.0, 0.0)]
    for k, r in enumerate(recs):
        write("format", "rec%d" % k, r)

    files = region_files()
    for k, f in enumerate(files):
        write("header", "region%d" % k, f)
        # options byte pairs: sorted position search, unsorted, identifier.
        for j, ctl in enumerate((bytes([10, 0, 30, 7, 134, 40, 0, 0]),
                                 bytes([0, 0x31, 3, 252, 133, 255, 16, 2]),
                                 bytes([3, 0x10, 0, 1, 0, 0, 0, 1]),
                                 bytes([0, 0x80, 200, 7, 134, 60, 0, 0x80]))):
            write("search", "region%d-%d" % (k, j), ctl + f)

    recs = [(1, 0, 18000000, 54000000, 324000000, 351000000),
            (593, 0, 1278000000, 1314000000, 324000000, 351000000),
            (4615, 0, 0, 1296000000, 621000000, 648000000)]
    b, i = tables(recs, [0, 1, 256])
    write("tables", "three", bytes([1, len(i)]) + i + b)
    b, i = tables(recs * 40, [0, 324000000, 324000000])
    write("tables", "two-chunks", bytes([2, len(i)]) + i + b)
    # The same tables in the host order of a little-endian machine.
    le = b"".join(struct.pack("<6i", *r) for r in recs)
    write("tables", "host-order", bytes([1, 12]) + struct.pack("<3i", 0, 1, 256) + le)


if __name__ == "__main__":
    main()
