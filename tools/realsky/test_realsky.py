#!/usr/bin/python3
"""The real-sky checks.

  test_realsky.py convert              brightstars on small tables: pairing, fixes, errors
  test_realsky.py famous --tav P --tavmake P --out DIR
                                       the Debian catalogues converted, imported with
                                       tavmake, and the famous stars found by tav

Exit status 77 (a skip) when the famous stars' data packages are missing,
except under CI=true, where that is a failure.
"""
import argparse
import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import brightstars  # noqa: E402
import famous  # noqa: E402

CONVERT = [sys.executable, os.path.join(HERE, "brightstars.py")]

# Alpha Centauri as the catalogue has it: both components at one rounded
# place; the Hipparcos list tells them apart by position and V.
BSC = """\
#    Dec      RA   Mag         Name  BSN     HD    SAO
-60.8353 14.6600 -0.01 "   Alp1Cen" 5459 128620 252838
-60.8356 14.6600  1.33 "   Alp2Cen" 5460 128621      0
  5.2250  7.6550  0.38 " 10Alp CMi" 2943  61421 115756
 10.0000 24.0000  6.10 "          " 9999      0      0
 62.9318  0.5500  5.90 "          " 9998      1      2
"""
HIP = """\
#  RA        DEC      pmRA     pmDEC  plx      mag  BV SpT b? dV   vper, genetive name, long name
143935.08 -605013.8 -003600.3+000952.100742.1 01.3500.90K1 1            , alp2Cen
143936.50 -605002.3 -003678.2+000481.800742.1 -0.0100.71G2 1            , alp1Cen, Rigel Kentaurus
073918.12 +051329.9 -000716.6-001034.600285.9 00.4000.43F5 1            , alp CMi, Procyon
003260.00 +625554.4 +000015.9-000035.100006.8 05.9000.03B8 0
"""
TABLE = """\
hr,hd,ra_deg,dec_deg,pos_err_arcsec,mag,band_code,plate,multiplicity,name,common_name
5459,128620,219.9020833,-60.8339722,0.1,-0.01,4,HIP,T,Alp1Cen,Rigel Kentaurus
5460,128621,219.8961667,-60.8371667,0.1,1.33,4,HIP,T,Alp2Cen,
2943,61421,114.8255000,+5.2249722,0.1,0.38,4,HIP,T,10Alp CMi,Procyon
9999,,0.0000000,+10.0000000,3.0,6.10,4,BSC,F,,
9998,1,8.2500000,+62.9317778,0.1,5.90,4,HIP,F,,
"""
SUMMARY = ("brightstars: 5 stars: 4 at their Hipparcos position, 1 at the "
           "catalogue's own; 1 at 24h written as 0h; 0 dropped\n")


def run(argv, **kw):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, timeout=300, **kw)
    return r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace"), r.returncode


def test_convert():
    work = tempfile.mkdtemp(prefix="realsky-")
    try:
        def put(name, text):
            p = os.path.join(work, name)
            with open(p, "w", encoding="latin-1") as f:
                f.write(text)
            return p
        bsc, hip = put("BSC", BSC), put("stars.dat", HIP)
        bad_bsc = put("bad-BSC", BSC + ' 10.0000 25.0000  6.10 "" 1 0 0\n')
        bad_hip = put("bad-stars.dat", HIP.replace("143935.08", "1439x5.08"))
        long_bsc = put("long-BSC", "#" * 2000 + "\n")
        out = os.path.join(work, "out.csv")
        usage = f"usage: {brightstars.PROG} "
        # (what, argv, stdout, stderr, status); stdout None: only its start is checked.
        cases = [
            ("pairs, fixes", ["--bsc", bsc, "--hipparcos", hip], TABLE, SUMMARY, 0),
            ("to a file", ["--bsc", bsc, "--hipparcos", hip, "-o", out, "-q"], "", "", 0),
            ("missing file", ["--bsc", bsc, "--hipparcos", work + "/none"], "",
             f"brightstars: {work}/none: No such file or directory\n", 1),
            ("a directory", ["--bsc", work, "--hipparcos", hip], "",
             f"brightstars: {work}: not a regular file\n", 1),
            ("bad row", ["--bsc", bad_bsc, "--hipparcos", hip], "",
             f"brightstars: {bad_bsc}:7: position out of range: 10.0000 25.0000\n", 1),
            ("bad fixed column", ["--bsc", bsc, "--hipparcos", bad_hip], "",
             f"brightstars: {bad_hip}:2: not a row of the fixed columns RA, Dec, ..., mag\n", 1),
            ("long line", ["--bsc", long_bsc, "--hipparcos", hip], "",
             f"brightstars: {long_bsc}:1: line longer than 1024 bytes\n", 1),
            ("unwritable", ["--bsc", bsc, "--hipparcos", hip, "-o", work + "/no/such.csv"], "",
             None, 1),
            ("usage", ["--frobnicate"], "", None, 2),
            ("help", ["--help"], None, "", 0),
        ]
        bad = 0
        for what, argv, want_out, want_err, want_st in cases:
            got = run(CONVERT + argv)
            ok = got[2] == want_st
            ok &= got[0] == want_out if want_out is not None else got[0].startswith(usage)
            if want_err is not None:
                ok &= got[1] == want_err
            elif want_st == 2:
                ok &= got[1].startswith(usage)
            else:
                ok &= got[1].startswith("brightstars: ") and got[1].count("\n") == 1
            if not ok:
                bad += 1
                print(f"FAIL {what}: {argv}\n  status {got[2]}, want {want_st}\n"
                      f"  stdout {got[0]!r}\n  stderr {got[1]!r}")
        with open(out, encoding="utf-8") as f:
            if f.read() != TABLE:
                bad += 1
                print("FAIL -o: the file differs from standard output")
        left = sorted(os.listdir(work))
        if left != sorted(["BSC", "stars.dat", "bad-BSC", "bad-stars.dat", "long-BSC", "out.csv"]):
            bad += 1
            print(f"FAIL: left behind: {left}")
        print(f"{len(cases) - bad} passed, {bad} failed")
        return 1 if bad else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def star_rows(text):
    """(ra, dec, mag) of each star line of tav's default format."""
    rows = []
    for line in text.splitlines():
        f = line.split()
        if len(f) >= 5 and len(f[0]) == 10 and f[0].isdigit():
            rows.append((float(f[1]), float(f[2]), float(f[4])))
    return rows


def test_famous(a):
    missing = [f"{p} (Debian package {pkg})" for p, pkg in
               ((brightstars.BSC, "xplanet"), (brightstars.HIPPARCOS, "kstars-data"))
               if not os.path.isfile(p)]
    if missing:
        msg = "not installed: " + ", ".join(missing)
        if os.environ.get("CI") == "true":
            print(f"FAIL: {msg}; CI installs them from .ci/packages.d/realsky.txt")
            return 1
        print(f"SKIP: {msg}")
        return 77
    os.makedirs(a.out, exist_ok=True)
    table, sky = os.path.join(a.out, "bsc.csv"), os.path.join(a.out, "sky")
    shutil.rmtree(sky, ignore_errors=True)
    steps = [(CONVERT + ["-o", table, "-q"], "brightstars"),
             ([a.tavmake, "import", sky, table, "--quiet", "--id-column", "hr"], "tavmake import")]
    for argv, what in steps:
        out, err, st = run(argv)
        if (out, err, st) != ("", "", 0):
            print(f"FAIL {what}: status {st}\n{out}{err}")
            return 1
    env = dict(os.environ, TAVDAT=sky)
    env.pop("TAVBIN", None)
    found, bad = {}, 0
    for s in famous.STARS:
        # A cone of 1': every star near, so that a wrong neighbour shows; the
        # brightest need the magnitude limits opened.
        out, err, st = run([a.tav, "-c", f"{s.ra:.6f} {s.dec:+.6f}", "-r", "1",
                            "-m", "-30", "99", "-s"], env=env)
        if err or st:
            print(f"FAIL {s.name}: tav status {st}: {err}")
            bad += 1
        found[s.name] = star_rows(out)
    problems = famous.check_all(found)
    for p in problems:
        print(f"FAIL {p}")
    bad += len(problems)
    checks = len(famous.STARS)
    if a.tavserve:
        n, failed = served(a, sky)
        checks += n
        bad += failed
    print(f"{checks - bad} passed, {bad} failed")
    return 1 if bad else 0


def served(a, sky):
    """The same stars through tavserve: by cone with pyvo, a cone-search
    client, and by their HR number (the source map of --id-column hr)."""
    sys.path.insert(0, "/usr/lib/python3/dist-packages")
    import pyvo
    import urllib.request
    proc = subprocess.Popen([a.tavserve, "--catalogue", sky, "--port", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    bad = 0
    try:
        line = proc.stdout.readline()
        base = line.rstrip().rsplit(" at ", 1)[-1]
        if not base.startswith("http://127.0.0.1:"):
            print(f"FAIL tavserve did not start: {line!r}")
            return 1, 1
        svc = pyvo.dal.SCSService(base + "scs")
        found = {}
        for s in famous.STARS:
            t = svc.search(pos=(s.ra, s.dec), radius=1 / 60).to_table()
            found[s.name] = [(float(r["ra"]), float(r["dec"]), float(r["mag"])) for r in t]
        problems = famous.check_all(found)
        for p in problems:
            print(f"FAIL pyvo: {p}")
        bad += len(problems)
        for s in famous.STARS:
            body = urllib.request.urlopen(base + "star/%d?FORMAT=csv" % s.hr).read().decode()
            rows = list(csv.DictReader(io.StringIO(body)))
            ok = len(rows) == 1 and rows[0]["source_id"] == str(s.hr)
            p = ok and famous.check(s, [(float(rows[0]["ra"]), float(rows[0]["dec"]),
                                          float(rows[0]["mag"]))])
            if not ok or p:
                print(f"FAIL /star/{s.hr}: {p or body[:200]}")
                bad += 1
    finally:
        proc.terminate()
        proc.wait(20)
    return 2 * len(famous.STARS), bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["convert", "famous"])
    ap.add_argument("--tav")
    ap.add_argument("--tavmake")
    ap.add_argument("--tavserve")
    ap.add_argument("--out")
    a = ap.parse_args()
    if a.what == "convert":
        return test_convert()
    if not (a.tav and a.tavmake and a.out):
        ap.error("famous needs --tav, --tavmake and --out")
    return test_famous(a)


if __name__ == "__main__":
    sys.exit(main())
