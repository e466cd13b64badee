#!/usr/bin/python3
"""brightstars: the Yale Bright Star Catalogue as a table for `tavmake import`.

Reads the catalogue as xplanet ships it (Dec and RA in hours to 4 decimals,
V, name, HR, HD, SAO) and the Hipparcos-based star list of KStars (RA and
Dec to 0.01 s and 0.1", J2000 at epoch 2000), pairs each bright star with
its Hipparcos entry, and writes one CSV row per bright star: the Hipparcos
position where a pair was found, else the catalogue's own (whose RA, to
0.0001 h, may be 2.7" off), with the catalogue's V and its HR number.
"""
import argparse
import collections
import csv
import io
import math
import os
import re
import sys
import tempfile

PROG = "brightstars"
VERSION = "1.0.0"
BSC = "/usr/share/xplanet/stars/BSC"
HIPPARCOS = "/usr/share/kstars/stars.dat"
MAX_LINE = 1024            # both files' lines are under 100 bytes
MAX_ROWS = 1_000_000       # either file holds far fewer

# A pair is a Hipparcos star this close, of a V this near; the closest in
# both counts wins, so that the components of a double keep their own.
PAIR_ARCSEC = 10.0
PAIR_MAG = 1.0
# Position errors written for tav's pos-e: the Hipparcos text's rounding,
# and the catalogue's rounding with its own scatter against Hipparcos.
POS_ERR_HIP = 0.1
POS_ERR_BSC = 3.0

COLUMNS = ["hr", "hd", "ra_deg", "dec_deg", "pos_err_arcsec", "mag",
           "band_code", "plate", "multiplicity", "name", "common_name"]

Bright = collections.namedtuple("Bright", "ra dec mag name hr hd")
Hip = collections.namedtuple("Hip", "ra dec mag multiple name")


class Bad(Exception):
    """Input that is not what it should be: the message names the line."""


def lines(path):
    """(number, text) of each line, each bounded, as Latin-1."""
    try:
        os.stat(path)
    except OSError as e:
        raise Bad(f"{path}: {e.strerror}")
    if not os.path.isfile(path):
        raise Bad(f"{path}: not a regular file")
    try:
        f = open(path, "rb")
    except OSError as e:
        raise Bad(f"{path}: {e.strerror or e}")
    with f:
        n = 0
        while True:
            try:
                raw = f.readline(MAX_LINE + 1)
            except OSError as e:
                raise Bad(f"{path}: {e.strerror or e}")
            if not raw:
                return
            n += 1
            if len(raw) > MAX_LINE:
                raise Bad(f"{path}:{n}: line longer than {MAX_LINE} bytes")
            if n > MAX_ROWS:
                raise Bad(f"{path}: more than {MAX_ROWS} lines")
            yield n, raw.decode("latin-1").rstrip("\r\n")


BSC_ROW = re.compile(r'\s*([-+]?\d{1,2}\.\d{4})\s+(\d{1,2}\.\d{4})\s+([-+]?\d{1,2}\.\d{2})'
                     r'\s+"([^"]{0,20})"\s+(\d{1,4})\s+(\d{1,6})\s+(\d{1,6})\s*')


def read_bsc(path):
    stars = []
    for n, text in lines(path):
        if not text.strip() or text.lstrip().startswith("#"):
            continue
        m = BSC_ROW.fullmatch(text)
        if not m:
            raise Bad(f"{path}:{n}: not a row of Dec, RA, V, \"name\", HR, HD, SAO")
        dec, ra_h, mag = float(m[1]), float(m[2]), float(m[3])
        if abs(dec) > 90 or ra_h > 24:
            raise Bad(f"{path}:{n}: position out of range: {m[1]} {m[2]}")
        stars.append(Bright(ra_h * 15, dec, mag, " ".join(m[4].split()),
                            int(m[5]), int(m[6])))
    if not stars:
        raise Bad(f"{path}: no stars")
    return stars


HIP_ROW = re.compile(r"(\d\d)(\d\d)(\d\d\.\d\d) ([-+])(\d\d)(\d\d)(\d\d\.\d)"
                     r" .{26}(-\d\.\d\d|\d\d\.\d\d).{8}([01 ]).*")


def read_hipparcos(path):
    stars = []
    for n, text in lines(path):
        if text.startswith("#") or not text.strip():
            continue
        m = HIP_ROW.fullmatch(text)
        if not m:
            raise Bad(f"{path}:{n}: not a row of the fixed columns RA, Dec, ..., mag")
        h, mi, s, sign, d, dm, ds = m.group(1, 2, 3, 4, 5, 6, 7)
        # A few rows carry seconds rounded up to 60: the next minute.
        if int(h) > 23 or int(mi) > 59 or float(s) > 60 or int(d) > 90 \
                or int(dm) > 59 or float(ds) > 60:
            raise Bad(f"{path}:{n}: position out of range: {text[:19]}")
        ra = (int(h) + int(mi) / 60 + float(s) / 3600) * 15 % 360
        dec = (int(d) + int(dm) / 60 + float(ds) / 3600) * (-1 if sign == "-" else 1)
        if abs(dec) > 90:
            raise Bad(f"{path}:{n}: position out of range: {text[:19]}")
        names = text.split(",")[1:]
        stars.append(Hip(ra, dec, float(m[8]), m[9] == "1",
                         names[1].strip() if len(names) > 1 else ""))
    if not stars:
        raise Bad(f"{path}: no stars")
    return stars


def unit(ra, dec):
    a, d = math.radians(ra), math.radians(dec)
    return (math.cos(d) * math.cos(a), math.cos(d) * math.sin(a), math.sin(d))


def arcsec(u, v):
    return math.degrees(2 * math.asin(min(1.0, math.dist(u, v) / 2))) * 3600


def pair(bright, hip):
    """{index in bright: index in hip}, one Hipparcos star for each at most."""
    cell = 0.05  # degrees
    ncell = round(360 / cell)
    grid = collections.defaultdict(list)
    for j, s in enumerate(hip):
        grid[(math.floor(s.dec / cell), math.floor(s.ra / cell) % ncell)].append(j)
    hip_u = [unit(s.ra, s.dec) for s in hip]
    r = PAIR_ARCSEC / 3600
    cands = []
    for i, b in enumerate(bright):
        u = unit(b.ra, b.dec)
        # Near a pole the cone spans more right ascension than its radius.
        c = math.cos(math.radians(min(89.9, abs(b.dec) + r)))
        lo, hi = math.floor((b.ra - r / c) / cell), math.floor((b.ra + r / c) / cell)
        ras = range(ncell) if hi - lo + 1 >= ncell else {k % ncell for k in range(lo, hi + 1)}
        for dc in range(math.floor((b.dec - r) / cell), math.floor((b.dec + r) / cell) + 1):
            for rc in ras:
                for j in grid.get((dc, rc), ()):
                    sep, dmag = arcsec(u, hip_u[j]), abs(hip[j].mag - b.mag)
                    if sep <= PAIR_ARCSEC and dmag <= PAIR_MAG:
                        cands.append((sep / 2 + dmag / 0.1, i, j))
    cands.sort()
    got, used = {}, set()
    for _, i, j in cands:
        if i not in got and j not in used:
            got[i] = j
            used.add(j)
    return got


def rows(bright, hip, paired):
    """The table's rows and what was done: (rows, counts)."""
    out, counts = [], collections.Counter()
    for i, b in enumerate(bright):
        j = paired.get(i)
        if j is not None:
            h = hip[j]
            ra, dec, err, src, mu, common = h.ra, h.dec, POS_ERR_HIP, "HIP", h.multiple, h.name
            counts["hip"] += 1
        else:
            ra, dec, err, src, mu, common = b.ra, b.dec, POS_ERR_BSC, "BSC", False, ""
            counts["bsc"] += 1
        ra = round(ra, 7)  # as written, so that no 359.99999999 prints as 360
        if ra >= 360:
            ra -= 360  # 24h rounded up: the same meridian as 0h
            counts["ra24"] += 1
        out.append([b.hr, b.hd or "", f"{ra:.7f}", f"{dec:+.7f}", f"{err:.1f}",
                    f"{b.mag:.2f}", 4, src, "T" if mu else "F", b.name, common])
    return out, counts


def write(path, table):
    text = io.StringIO()
    w = csv.writer(text, lineterminator="\n")
    w.writerow(COLUMNS)
    w.writerows(table)
    data = text.getvalue().encode("utf-8")
    if path is None or path == "-":
        try:
            sys.stdout.buffer.write(data)
            sys.stdout.buffer.flush()
        except OSError as e:
            raise Bad(f"standard output: {e.strerror or e}")
        return
    # Written beside the target and renamed, so that a failed run leaves
    # no half table; only the temporary file is ever removed.
    d = os.path.dirname(os.path.abspath(path))
    try:
        fd, tmp = tempfile.mkstemp(prefix=".brightstars-", dir=d)
    except OSError as e:
        raise Bad(f"{path}: {e.strerror or e}")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except OSError as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise Bad(f"{path}: {e.strerror or e}")


def main(argv):
    ap = argparse.ArgumentParser(
        prog=PROG,
        description="Write the Yale Bright Star Catalogue, with Hipparcos "
                    "positions, as a CSV table that `tavmake import` reads.",
        epilog="Columns: " + ",".join(COLUMNS) + ". The summary goes to "
               "standard error. Exit status: 0, 1 for bad input or a failed "
               "write, 2 for a usage error.")
    ap.add_argument("-o", "--output", metavar="FILE",
                    help="the table (default: standard output)")
    ap.add_argument("--bsc", metavar="FILE", default=BSC,
                    help=f"the Bright Star Catalogue (default {BSC}, package xplanet)")
    ap.add_argument("--hipparcos", metavar="FILE", default=HIPPARCOS,
                    help=f"the Hipparcos star list (default {HIPPARCOS}, package kstars-data)")
    ap.add_argument("-q", "--quiet", action="store_true", help="no summary")
    ap.add_argument("--version", action="version", version=f"{PROG} {VERSION}")
    a = ap.parse_args(argv)
    try:
        bright = read_bsc(a.bsc)
        hip = read_hipparcos(a.hipparcos)
        table, counts = rows(bright, hip, pair(bright, hip))
        write(a.output, table)
    except Bad as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    if not a.quiet:
        print(f"{PROG}: {len(table)} stars: {counts['hip']} at their Hipparcos "
              f"position, {counts['bsc']} at the catalogue's own; "
              f"{counts['ra24']} at 24h written as 0h; 0 dropped", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
