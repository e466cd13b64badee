#!/usr/bin/python3
"""tavmatch as users run it, on a catalogue built by tavmake.

  e2e.py CHECK --tavmatch PROG --tavmake PROG --work DIR [--require]

CHECK is one of
  astropy   --best against match_to_catalog_sky and --all against
            search_around_sky on 100,000 positions (RA 0 and 360, both
            poles, positions on stars): the same pairs, separations within
            1e-6 arcsec, n_matches the number astropy finds
  threads   1, 4 and 16 threads give byte-identical CSV and FITS
  cache     a cache smaller than the rows' region files: the default's
            output, and one line on standard error saying so
  formats   VOTable and FITS written and read back by astropy, input
            columns, types and units kept; VOTable and FITS input
  hostile   unreadable tables: whole stdout, stderr and status
  usage     the command line: whole outputs
  outputs   what tavmatch writes: input names that clash with its own
            columns renamed (astropy reads every format, tavmatch reads its
            own output again), a hostile datatype refused, a huge arraysize
            bounded, magnitudes as the shortest float text, the output file
            (mode kept, symlink written through, signals, unknown endings,
            .fits.gz), votlint on the VOTables
  stilts    stilts tmatch2 finds the same pairs between the input and the
            stars of its cones (tav, exported with tavconv); stilts votlint
            is silent on the VOTable output (needs --tav and --tavconv)
Exit status 77: astropy (or stilts) is missing (without --require).
"""
import argparse
import os
import re
import subprocess
import sys

ARGS = None
CAT_STARS = 200000


def run(args, stdin=None, env_extra=None):
    env = dict(os.environ)
    env.pop("TAVBIN", None)
    env["TAVDAT"] = os.path.join(ARGS.work, "cat")
    if env_extra:
        env.update(env_extra)
    r = subprocess.run([ARGS.tavmatch] + args, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, cwd=ARGS.work)
    return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")


def catalogue():
    """Builds the catalogue once; returns the truth rows (reg, num, ra, dec, mag)."""
    cat = os.path.join(ARGS.work, "cat")
    truth = os.path.join(ARGS.work, "truth.txt")
    if not os.path.exists(truth):
        os.makedirs(ARGS.work, exist_ok=True)
        subprocess.run([ARGS.tavmake, "synth", cat, "--stars", str(CAT_STARS), "--seed", "3",
                        "--truth", truth, "--quiet"], check=True)
    rows = []
    for line in open(truth):
        f = line.split()
        rows.append((int(f[0]), int(f[1]), float(f[2]), float(f[3]), float(f[5])))
    return rows


def positions(stars, n=100000, seed=42):
    """Random positions with the edges of the sky and positions on stars."""
    import numpy as np
    rng = np.random.default_rng(seed)
    ra, dec = [], []
    k = n - 10000
    ra += list(rng.uniform(0, 360, k))
    dec += list(np.degrees(np.arcsin(rng.uniform(-1, 1, k))))
    # RA 0 and 360 exactly, and either side of them.
    for r in (0.0, 360.0):
        ra += [r] * 500
        dec += list(rng.uniform(-80, 80, 500))
    ra += list(rng.uniform(0, 0.02, 500)) + list(rng.uniform(359.98, 360, 500))
    dec += list(rng.uniform(-80, 80, 1000))
    # Both poles, exactly and near.
    for s in (1, -1):
        ra += list(rng.uniform(0, 360, 1000))
        dec += [s * 90.0] * 200 + list(s * (90 - rng.uniform(0, 0.2, 800)))
    # Exactly on stars, and a fraction of an arcsecond off.
    pick = rng.choice(len(stars), 6000, replace=False)
    for j, i in enumerate(pick):
        r, d = stars[i][2], stars[i][3]
        if j % 2:
            d = max(-90.0, min(90.0, d + rng.uniform(-3e-4, 3e-4)))
        ra.append(r)
        dec.append(d)
    assert len(ra) == n
    return ra, dec


def write_csv(path, ra, dec):
    with open(path, "w") as f:
        f.write("name,ra,dec\n")
        for i, (r, d) in enumerate(zip(ra, dec)):
            f.write(f"s{i},{r!r},{d!r}\n")


def read_csv(data):
    import csv
    import io
    rows = list(csv.reader(io.StringIO(data.decode())))
    return rows[0], rows[1:]


def check(cond, msg):
    if not cond:
        print("FAIL:", msg)
        sys.exit(1)


def c_astropy():
    import numpy as np
    from astropy.coordinates import SkyCoord, search_around_sky
    import astropy.units as u
    stars = catalogue()
    ra, dec = positions(stars)
    src = os.path.join(ARGS.work, "pos.csv")
    write_csv(src, ra, dec)
    ids = [f"{s[0]:05d}-{s[1]:05d}" for s in stars]
    cat = SkyCoord(np.array([s[2] for s in stars]) * u.deg, np.array([s[3] for s in stars]) * u.deg)
    pos = SkyCoord(np.array(ra) * u.deg, np.array(dec) * u.deg)
    tol = 1e-6
    for radius_s, rtext in ((600.0, "10arcmin"), (2.0, "2arcsec")):
        rad = radius_s * u.arcsec
        i1, i2, sep, _ = search_around_sky(pos, cat, rad)
        sep = sep.to_value(u.arcsec)
        want = {}
        for a, b, s in zip(i1, i2, sep):
            want[(int(a), ids[b])] = s
        count = np.bincount(i1, minlength=len(ra))
        # --all: every pair, nearest first within a row.
        rc, out, err = run(["--radius", rtext, "--all", "-q", src])
        check(rc == 0 and err == "", f"--all {rtext}: status {rc}, {err}")
        head, rows = read_csv(out)
        ci, cs, cn = head.index("tav_id"), head.index("sep_arcsec"), head.index("n_matches")
        got, worst, last = {}, 0.0, (-1, -1.0)
        for r in rows:
            k = (int(r[0][1:]), r[ci])
            s = float(r[cs])
            check(k not in got, f"pair {k} twice")
            check(last[0] != k[0] or s >= last[1], f"row {k[0]}: not nearest first")
            last = (k[0], s)
            got[k] = s
            check(int(r[cn]) == count[k[0]], f"row {k[0]}: n_matches {r[cn]}, astropy {count[k[0]]}")
        for k in set(want) | set(got):
            if k in want and k in got:
                worst = max(worst, abs(want[k] - got[k]))
            else:
                s = want.get(k, got.get(k))
                check(abs(s - radius_s) < tol,
                      f"--all {rtext}: pair {k} at {s}\" {'only astropy' if k in want else 'only tavmatch'}")
        check(worst <= tol, f"--all {rtext}: separations differ by {worst}\"")
        print(f"--all {rtext}: {len(got)} pairs as search_around_sky's, separations within {worst:.2g}\"")
        # --best: the nearest star, every row kept.
        idx, sep2d, _ = pos.match_to_catalog_sky(cat)
        sep2d = sep2d.to_value(u.arcsec)
        rc, out, err = run(["--radius", rtext, "--best", "--join", "all", "-q", src])
        check(rc == 0 and err == "", f"--best {rtext}: status {rc}, {err}")
        head, rows = read_csv(out)
        check(len(rows) == len(ra), f"--best --join all: {len(rows)} rows for {len(ra)}")
        worst, matched = 0.0, 0
        for i, r in enumerate(rows):
            check(r[0] == f"s{i}", f"row {i} out of order: {r[0]}")
            if abs(sep2d[i] - radius_s) < tol:
                continue
            if sep2d[i] > radius_s:
                check(r[ci] == "" and r[cn] == "0", f"row {i}: matched beyond the radius")
                continue
            matched += 1
            s = float(r[cs])
            worst = max(worst, abs(s - sep2d[i]))
            # A tie between two stars may pick either of them.
            check(r[ci] == ids[idx[i]] or abs(s - sep2d[i]) <= tol, f"row {i}: {r[ci]}, astropy {ids[idx[i]]}")
            check(int(r[cn]) == count[i], f"row {i}: n_matches {r[cn]}, astropy {count[i]}")
        check(worst <= tol, f"--best {rtext}: separations differ by {worst}\"")
        print(f"--best {rtext}: {matched} rows matched as match_to_catalog_sky, within {worst:.2g}\"")


def random_csv(name, n, seed):
    """n positions uniform on the sphere, as the CSV file name in the work directory."""
    import numpy as np
    rng = np.random.default_rng(seed)
    ra = rng.uniform(0, 360, n)
    dec = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    src = os.path.join(ARGS.work, name)
    write_csv(src, ra, dec)
    return src


def c_threads():
    catalogue()
    src = random_csv("threads.csv", 100000, 7)
    outs = {}
    for t in (1, 4, 16):
        rc, out, err = run(["--radius", "15arcmin", "--all", "--join", "all", "--threads", str(t),
                            "-q", src])
        check(rc == 0 and err == "", f"--threads {t}: status {rc}, {err}")
        fits = os.path.join(ARGS.work, f"threads{t}.fits")
        if os.path.exists(fits):
            os.unlink(fits)
        rc, _, err = run(["--radius", "15arcmin", "--threads", str(t), "-q", src, fits])
        check(rc == 0 and err == "", f"--threads {t} FITS: status {rc}, {err}")
        outs[t] = (out, open(fits, "rb").read())
    check(outs[1] == outs[4] == outs[16], "1, 4 and 16 threads differ")
    rows = outs[1][0].count(b"\n") - 1
    print(f"1, 4 and 16 threads: the same {rows} CSV rows and FITS bytes")


def c_cache():
    catalogue()
    n = 300000
    src = random_csv("cache.csv", n, 8)
    # The default holds the whole catalogue: not a word.  A small cache
    # gives the same bytes, and one line saying that it is small.
    rc, out, err = run(["--radius", "20arcsec", "--join", "all", "-q", src])
    check(rc == 0 and err == "", f"default cache: status {rc}, {err}")
    for size in ("256K", "1M"):
        rc, small, err = run(["--radius", "20arcsec", "--join", "all", "--cache", size, "-q", src])
        check(rc == 0 and small == out, f"--cache {size}: status {rc}, same output {small == out}")
        want = (r"tavmatch: the rows touch [0-9]+(\.[0-9])? MiB of region files, more than the "
                + size[:-1] + (" KiB" if size[-1] == "K" else " MiB")
                + r" cache: regions will be read more than once; a larger --cache would help\n")
        check(re.fullmatch(want, err), f"--cache {size}: {err!r}")
    print(f"--cache 256K and 1M: the default's {n} rows, and one line on standard error")


def c_formats():
    import numpy as np
    from astropy.table import Table
    from astropy.io.votable import parse_single_table
    import astropy.units as u
    stars = catalogue()
    w = ARGS.work
    on = [stars[i] for i in range(0, len(stars), len(stars) // 50)]
    t = Table()
    t["name"] = [f"star {i}" for i in range(len(on))]
    t["RAJ2000"] = np.array([s[2] for s in on]) * u.deg
    t["DEJ2000"] = np.array([s[3] for s in on]) * u.deg
    t["flux"] = np.arange(len(on), dtype=np.float32) * u.mJy
    t["n"] = np.arange(len(on), dtype=np.int16)
    t["ok"] = np.arange(len(on)) % 2 == 0
    fin, vin = os.path.join(w, "in.fits"), os.path.join(w, "in.xml")
    t.write(fin, overwrite=True)
    t.write(vin, format="votable", overwrite=True)
    for src in (fin, vin):
        for ext in (".fits", ".xml", ".csv"):
            out = os.path.join(w, "out" + ext)
            if os.path.exists(out):
                os.unlink(out)
            rc, _, err = run(["--radius", "1arcsec", "-q", src, out])
            check(rc == 0 and err == "", f"{src} -> {out}: status {rc}, {err}")
            r = Table.read(out, format="ascii.csv" if ext == ".csv" else None)
            check(len(r) == len(on), f"{src} -> {out}: {len(r)} rows, not {len(on)}")
            check(list(r["name"]) == list(t["name"]), f"{out}: names")
            check(np.all(r["tav_id"] == [f"{s[0]:05d}-{s[1]:05d}" for s in on]), f"{out}: ids")
            check(np.all(r["sep_arcsec"] == 0), f"{out}: separations of stars on themselves")
            check(np.all(np.asarray(r["flux"]) == np.asarray(t["flux"])), f"{out}: flux values")
            if ext != ".csv":
                for c in ("RAJ2000", "flux", "tav_ra", "sep_arcsec"):
                    check(r[c].unit is not None, f"{out}: {c} has no unit")
                check(r["RAJ2000"].unit == u.deg and r["flux"].unit == u.mJy, f"{out}: units")
                check(r["sep_arcsec"].unit == u.arcsec, f"{out}: sep_arcsec unit")
                check(r["n"].dtype.kind == "i" and r["ok"].dtype == bool, f"{out}: types {r.dtype}")
                check(r["tav_ra"].dtype.kind == "f" and r["tav_ra"].dtype.itemsize == 8, f"{out}: tav_ra is {r['tav_ra'].dtype}")
    # A CSV input written as VOTable: the columns typed by their values.
    csv = os.path.join(w, "in.csv")
    with open(csv, "w") as f:
        f.write("id,ra,dec,note\n")
        for i, s in enumerate(on):
            f.write(f"{i},{s[2]!r},{s[3]!r},\"a, é\"\n")
    rc, out, err = run(["--radius", "1arcsec", "--to", "votable", "-q", csv])
    check(rc == 0 and err == "", f"CSV -> VOTable: {rc} {err}")
    vt = parse_single_table(__import__("io").BytesIO(out)).to_table()
    check(vt["id"].dtype.kind == "i" and vt["ra"].dtype.kind == "f", f"CSV -> VOTable types {vt.dtype}")
    check(list(vt["note"]) == ["a, é"] * len(on), "CSV -> VOTable: quoted text beyond ASCII")
    print("FITS, VOTable and CSV in and out: columns, types and units kept")


# name, input file (name, bytes), arguments, stdout, stderr, status
HOSTILE = [
    ("unterminated quote", ("q.csv", b'name,ra,dec\na,10,20\n"b,10,20\n'), [],
     b"", "tavmatch: q.csv:3: quoted field 1 is not closed\n", 1),
    ("10 MB line", ("long.csv", b"name,ra,dec\n" + b"x" * 10_000_000 + b",1,2\n"), [],
     b"", "tavmatch: long.csv:2: a record longer than 1048576 bytes\n", 1),
    ("hex coordinate", ("hex.csv", b"name,ra,dec\na,10,20\nb,0x1p4,20\n"), [],
     b"", "tavmatch: hex.csv:3: column 'ra': '0x1p4' is not a decimal number\n", 1),
    ("words", ("w.tsv", b"name\tra\tdec\na\t10\ttwenty\n"), [],
     b"", "tavmatch: w.tsv:2: column 'dec': 'twenty' is not a decimal number\n", 1),
    ("short row", ("s.csv", b"name,ra,dec\na,10\n"), [],
     b"", "tavmatch: s.csv:2: 2 fields, the header has 3\n", 1),
    ("duplicate columns", ("d.csv", b"ra,ra,dec\n1,2,3\n"), [],
     b"", "tavmatch: d.csv: column 'ra' appears 2 times; name the right ascension column with --ra\n", 1),
    ("no coordinate column", ("n.csv", b"x,y\n1,2\n"), [],
     b"", "tavmatch: n.csv: no right ascension column found (ra, RA_ICRS, RAJ2000, dec, DE_ICRS, "
     "DEJ2000, ...); name it with --ra\n", 1),
    ("empty file", ("e.csv", b""), [], b"", "tavmatch: e.csv: an empty file: no header row\n", 1),
    ("no such column", ("c.csv", b"ra,dec\n1,2\n"), ["--ra", "alpha"],
     b"", "tavmatch: c.csv: no column 'alpha' (--ra)\n", 1),
    ("not XML", ("x.xml", b"name,ra,dec\n"), [], b"", "tavmatch: x.xml: 1: syntax error\n", 1),
    ("binary VOTable cut short", ("b.xml", b'<VOTABLE><RESOURCE><TABLE><FIELD name="ra" datatype="double"/>'
                                  b'<FIELD name="dec" datatype="double"/>'
                                  b'<DATA><BINARY><STREAM encoding="base64">AAAA</STREAM></BINARY></DATA>'
                                  b"</TABLE></RESOURCE></VOTABLE>"), [],
     b"", "tavmatch: b.xml:1: the binary stream ends inside a row\n", 1),
    # Kept unmatched and counted, never matched to a made-up position.
    ("no positions", ("nan.csv", b"name,ra,dec\na,nan,10\nb,inf,10\nc,10,\nd,10,91\ne,-1,0\nf,1e999,0\n"),
     ["--join", "all"],
     b"name,ra,dec,tav_id,tav_ra,tav_dec,tav_pos_err,tav_mag,tav_mag_err,tav_band,tav_class,tav_plate,"
     b"tav_epoch,tav_multiple,sep_arcsec,n_matches\n"
     + b"".join(row + b",,,,,,,,,,,,,0\n" for row in
                (b"a,nan,10", b"b,inf,10", b"c,10,", b"d,10,91", b"e,-1,0", b"f,1e999,0")),
     "tavmatch: 6 rows, 0 matched, 6 without a position on the sky, T s\n", 0),
    ("header only", ("h.csv", b"name,ra,dec\r\n"), [],
     b"name,ra,dec,tav_id,tav_ra,tav_dec,tav_pos_err,tav_mag,tav_mag_err,tav_band,tav_class,tav_plate,"
     b"tav_epoch,tav_multiple,sep_arcsec,n_matches\n",
     "tavmatch: 0 rows, 0 matched, 0 without a position on the sky, T s\n", 0),
]


def wrong_naxis2():
    """A FITS table whose NAXIS2 counts more rows than the file holds."""
    import numpy as np
    from astropy.table import Table
    p = os.path.join(ARGS.work, "short.fits")
    Table({"ra": np.arange(10.0), "dec": np.arange(10.0)}).write(p, overwrite=True)
    b = bytearray(open(p, "rb").read())
    at = b.find(b"NAXIS2  =", 2880)
    b[at:at + 30] = b"NAXIS2  =                 5000"
    open(p, "wb").write(bytes(b))
    return p


def c_hostile():
    catalogue()
    bad = 0
    cases = list(HOSTILE)
    try:
        wrong_naxis2()
        cases.append(("wrong NAXIS2", None, ["short.fits"], b"",
                      "tavmatch: short.fits: the table is shorter than its header says (NAXIS2)\n", 1))
    except ImportError:
        pass
    out_file = os.path.join(ARGS.work, "out.csv")
    for name, inp, args, out, err, status in cases:
        if inp:
            open(os.path.join(ARGS.work, inp[0]), "wb").write(inp[1])
            args = args + ["--radius", "2arcsec", inp[0]]
        else:
            args = args + ["--radius", "2arcsec"]
        # A failed run writes to a file, which it must leave behind.
        if status:
            args.append(out_file)
        rc, got_out, got_err = run(args)
        got_err = re.sub(r", [0-9.]+ s\n", ", T s\n", got_err)
        ok = (rc, got_out, got_err) == (status, out, err)
        if status and os.path.exists(out_file):
            ok = False
            print(f"{name}: the failed run left {out_file}")
            os.unlink(out_file)
        left = [f for f in os.listdir(ARGS.work) if ".tmp" in f]
        if left:
            ok = False
            print(f"{name}: the run left {left}")
        if not ok:
            bad += 1
            print(f"FAIL {name}: status {rc}\n--- stdout\n{got_out[:400]!r}\n--- stderr\n{got_err[:400]}")
    print(f"{len(cases) - bad} hostile inputs passed, {bad} failed")
    return 1 if bad else 0


USAGE = [
    ([], "tavmatch: --radius R is required\nTry 'tavmatch --help'.\n", 2),
    (["--radius", "2"], "tavmatch: no INPUT table\nTry 'tavmatch --help'.\n", 2),
    (["--radius", "2parsec", "x"], "tavmatch: --radius needs a number and a unit (2arcsec, 0.5arcmin, "
     "0.01deg) up to 180deg, not '2parsec'\nTry 'tavmatch --help'.\n", 2),
    (["--radius", "2", "--best", "--all", "x"], "tavmatch: --best and --all exclude each other\n"
     "Try 'tavmatch --help'.\n", 2),
    (["--radius", "2", "--join", "left", "x"], "tavmatch: --join takes matched or all, not 'left'\n"
     "Try 'tavmatch --help'.\n", 2),
    (["--radius", "2", "--threads", "0", "x"], "tavmatch: --threads needs a whole number from 1 to 1024, "
     "not '0'\nTry 'tavmatch --help'.\n", 2),
    (["--radius", "2", "--mag", "15,10", "x"], "tavmatch: --mag needs LO,HI with LO <= HI, not '15,10'\n"
     "Try 'tavmatch --help'.\n", 2),
    (["--radius", "2", "--bogus", "x"], "tavmatch: unknown option '--bogus'\nTry 'tavmatch --help'.\n", 2),
    (["--radius", "2", "a", "b", "c"], "tavmatch: one INPUT and one OUTPUT at most, not also 'c'\n"
     "Try 'tavmatch --help'.\n", 2),
    (["--radius", "2", "--catalogue", "nowhere", "h.csv"], None, 1),
]


def c_usage():
    catalogue()
    open(os.path.join(ARGS.work, "h.csv"), "wb").write(b"ra,dec\n")
    bad = 0
    for args, err, status in USAGE:
        rc, out, got = run(args)
        ok = rc == status and out == b"" and (err is None or got == err)
        if err is None:
            ok = ok and got.startswith("tavmatch: ") and "nowhere" in got
        if not ok:
            bad += 1
            print(f"FAIL {args}: status {rc}, stderr {got!r}")
    rc, out, err = run(["--help"])
    if rc != 0 or not out.startswith(b"usage: tavmatch --radius R") or err:
        bad += 1
        print("FAIL --help")
    # No catalogue at all.
    rc, out, err = run(["--radius", "2", "h.csv"], env_extra={"TAVDAT": ""})
    if rc != 1 or not err.endswith("; the catalogue is the default /TAV (no --catalogue, no TAVDAT)\n"):
        bad += 1
        print(f"FAIL without TAVDAT: {rc} {err!r}")
    print(f"{len(USAGE) + 2 - bad} command lines passed, {bad} failed")
    return 1 if bad else 0


def votlint(path):
    """stilts votlint's complaints about a VOTable ("" when it finds none,
    or when stilts is missing)."""
    import shutil
    stilts = shutil.which("stilts")
    if not stilts:
        return ""
    r = subprocess.run([stilts, "votlint", "validate=true", "version=1.4", path],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return r.stdout.decode().strip()


def on_stars(n):
    stars = catalogue()
    return [stars[i] for i in range(0, len(stars), len(stars) // n)][:n]


def c_outputs():
    import gzip
    import signal
    import time
    import numpy as np
    from astropy.table import Table
    w = ARGS.work
    on = on_stars(20)

    def fresh(name):
        p = os.path.join(w, name)
        if os.path.lexists(p):
            os.unlink(p)
        return p

    def left_over():
        return [f for f in os.listdir(w) if ".tmp" in f]

    # Columns named as tavmatch's own (its output matched again): renamed
    # by one rule, said once on stderr, and every format reads back.
    src = os.path.join(w, "clash_in.csv")
    with open(src, "w") as f:
        f.write("ra,dec,tav_id,sep_arcsec,n_matches,tav_id_1\n")
        for i, st in enumerate(on):
            f.write(f"{st[2]!r},{st[3]!r},x{i},{i},{i},y{i}\n")
    note = ("tavmatch: input columns renamed, their names being taken: tav_id -> tav_id_2, "
            "sep_arcsec -> sep_arcsec_1, n_matches -> n_matches_1\n")
    for ext in (".fits", ".xml", ".csv"):
        out = fresh("clash" + ext)
        rc, _, err = run(["--radius", "1arcsec", "-q", src, out])
        check(rc == 0 and err == note, f"clash -> {ext}: {rc} {err!r}")
        t = Table.read(out, format="ascii.csv" if ext == ".csv" else None)
        names = t.colnames
        check(len(set(names)) == len(names), f"{out}: duplicate names {names}")
        check(names[:6] == ["ra", "dec", "tav_id_2", "sep_arcsec_1", "n_matches_1", "tav_id_1"],
              f"{out}: {names}")
        check(list(t["tav_id_2"]) == [f"x{i}" for i in range(len(on))], f"{out}: renamed column's values")
        check(list(t["tav_id"]) == [f"{st[0]:05d}-{st[1]:05d}" for st in on], f"{out}: tav_id")
        if ext == ".xml":
            check(votlint(out) == "", f"votlint {out}: {votlint(out)}")
        # The output matched again: every name of the first run kept.
        again = fresh("again" + ext)
        rc, _, err = run(["--radius", "1arcsec", "-q", out, again])
        check(rc == 0, f"{out} matched again: {rc} {err}")
        t2 = Table.read(again, format="ascii.csv" if ext == ".csv" else None)
        check(len(set(t2.colnames)) == len(t2.colnames) and t2.colnames[:len(names)] != names,
              f"{again}: {t2.colnames}")
        check("tav_id_3" in t2.colnames and "n_matches_2" in t2.colnames, f"{again}: {t2.colnames}")

    # Missing values stay missing in every output, from a VOTable and a
    # FITS input, and so do the star columns of a row without a star.
    from astropy.table import MaskedColumn
    t = Table()
    t["ra"] = [on[0][2], 20.0, on[2][2]]
    t["dec"] = [on[0][3], 6.0, on[2][3]]
    t["n"] = MaskedColumn([1, 2, 3], mask=[False, True, False], dtype=np.int32)
    t["f"] = MaskedColumn([1.5, np.nan, 2.5], mask=[False, True, False], dtype=np.float32)
    for src in ("miss_in.xml", "miss_in.fits"):
        t.write(os.path.join(w, src), format="votable" if src.endswith("xml") else None,
                overwrite=True)
        for ext in (".xml", ".fits", ".csv"):
            out = fresh("miss_out" + ext)
            rc, _, err = run(["--radius", "1arcsec", "--join", "all", "-q", src, out])
            check(rc == 0, f"{src} -> {ext}: {rc} {err}")
            r = Table.read(out, format="ascii.csv" if ext == ".csv" else None)
            for c, want in (("n", [False, True, False]), ("f", [False, True, False]),
                            ("tav_band", [False, True, False]), ("tav_mag", [False, True, False])):
                got = np.ma.getmaskarray(r[c])
                if r[c].dtype.kind == "f":  # FITS has NaN for a missing float
                    got = got | np.isnan(np.ma.getdata(r[c]))
                got = list(got)
                check(got == want, f"{src} -> {ext}: missing cells of {c}: {got}")

    # A datatype that would add markup is refused, and no file is left.
    vin = os.path.join(w, "inject.xml")
    open(vin, "w").write(
        '<?xml version="1.0"?><VOTABLE version="1.4"><RESOURCE><TABLE>'
        '<FIELD name="ra" datatype="double"/><FIELD name="dec" datatype="double"/>'
        '<FIELD name="x" datatype="char&quot;/&gt;&lt;FIELD name=&quot;injected" arraysize="*"/>'
        f'<DATA><TABLEDATA><TR><TD>{on[0][2]!r}</TD><TD>{on[0][3]!r}</TD><TD>a</TD></TR>'
        '</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n')
    out = fresh("inject_out.xml")
    rc, got, err = run(["--radius", "1arcsec", "-q", vin, out])
    check(rc == 1 and "datatype" in err and not os.path.exists(out) and not left_over(),
          f"injected datatype: {rc} {err!r} {left_over()}")
    # Markup in names, units and text is escaped: astropy and votlint agree.
    src = os.path.join(w, "markup.csv")
    with open(src, "w") as f:
        f.write('ra,dec,"a""b<c>&d"\n')
        for st in on:
            f.write(f'{st[2]!r},{st[3]!r},"</TD>&amp;\u00e9"\n')
    out = fresh("markup.xml")
    rc, _, err = run(["--radius", "1arcsec", "-q", src, out])
    check(rc == 0, f"markup: {rc} {err}")
    from astropy.io.votable import parse_single_table
    vt = parse_single_table(out)
    names = [f.name for f in vt.fields]
    check(names[2] == 'a"b<c>&d', f"markup names: {names}")
    check(list(vt.to_table()[vt.to_table().colnames[2]]) == ["</TD>&amp;\u00e9"] * len(on),
          "markup values read back")
    check(votlint(out) == "", f"votlint markup: {votlint(out)}")

    # A variable or wide declared arraysize makes a FITS column as wide as
    # its values (3 rows of 60000 bytes each otherwise); a huge one is
    # refused or bounded, never a file of its size.
    rows = "".join(f"<TR><TD>{st[2]!r}</TD><TD>{st[3]!r}</TD><TD>v{i}</TD></TR>"
                   for i, st in enumerate(on[:3]))
    for size in ("*", "60000", "2000000000"):
        vin = os.path.join(w, "wide.xml")
        open(vin, "w").write(
            '<?xml version="1.0"?><VOTABLE version="1.4"><RESOURCE><TABLE>'
            '<FIELD name="ra" datatype="double"/><FIELD name="dec" datatype="double"/>'
            f'<FIELD name="s" datatype="char" arraysize="{size}"/>'
            f'<DATA><TABLEDATA>{rows}</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n')
        out = fresh("wide.fits")
        rc, _, err = run(["--radius", "1arcsec", "-q", vin, out])
        got = os.path.getsize(out) if os.path.exists(out) else None
        if size != "2000000000" or rc == 0:
            check(rc == 0 and got < 20000 and list(Table.read(out)["s"]) == ["v0", "v1", "v2"],
                  f"arraysize {size}: {rc} {err} {got} bytes")
        else:
            check(rc == 1 and "arraysize" in err and got is None and not left_over(),
                  f"arraysize {size}: {rc} {err} {got}")

    # Magnitudes and errors are the shortest text of the stored float,
    # positions that of the double.
    rc, got, err = run(["--radius", "1arcsec", "-q", os.path.join(w, "clash_in.csv")])
    head, rows = read_csv(got)
    for row in rows:
        for c in ("tav_mag", "tav_mag_err", "tav_pos_err"):
            v = row[head.index(c)]
            check(str(np.float32(v)) == v, f"{c} written {v}, shortest float text {np.float32(v)}")
        for c in ("tav_ra", "tav_dec"):
            v = row[head.index(c)]
            check(repr(float(v)) == v or repr(float(v)) == v + ".0", f"{c} written {v}")
    fits = Table.read(os.path.join(w, "clash.fits"))
    check(fits["tav_mag"].dtype.itemsize == 4 and fits["tav_ra"].dtype.itemsize == 8,
          f"FITS types {fits['tav_mag'].dtype} {fits['tav_ra'].dtype}")

    # The output file.  An existing one keeps its mode.
    src = os.path.join(w, "clash_in.csv")
    out = fresh("mode.csv")
    open(out, "w").write("old\n")
    os.chmod(out, 0o600)
    rc, _, err = run(["--radius", "1arcsec", "-q", src, out])
    check(rc == 0 and os.stat(out).st_mode & 0o7777 == 0o600 and open(out).read() != "old\n",
          f"mode kept: {rc} {err} {oct(os.stat(out).st_mode)}")
    # A symbolic link is written through: the link stays, its file is the table.
    os.makedirs(os.path.join(w, "real"), exist_ok=True)
    real = os.path.join(w, "real", "t.csv")
    open(real, "w").write("old\n")
    link = fresh("link.csv")
    os.symlink(real, link)
    rc, _, err = run(["--radius", "1arcsec", "-q", src, link])
    check(rc == 0 and os.path.islink(link) and open(real).read().startswith("ra,dec,"),
          f"symlink: {rc} {err} {os.path.islink(link)}")
    check(not [f for f in os.listdir(os.path.join(w, "real")) if ".tmp" in f], "symlink: temp left")
    dangling = fresh("dangling.csv")
    os.symlink(os.path.join(w, "nowhere", "x.csv"), dangling)
    rc, _, err = run(["--radius", "1arcsec", "-q", src, dangling])
    check(rc == 1 and "symbolic link" in err and os.path.islink(dangling), f"dangling link: {rc} {err}")
    # An ending tavmatch does not write is refused, with the known ones.
    for name in ("t.parquet", "t.ecsv"):
        rc, _, err = run(["--radius", "1arcsec", "-q", src, fresh(name)])
        check(rc == 2 and ".csv, .tsv" in err and ".fits.gz" in err and not os.path.exists(os.path.join(w, name)),
              f"{name}: {rc} {err!r}")
    rc, _, err = run(["--radius", "1arcsec", "-q", "--to", "csv", src, fresh("t.parquet")])
    check(rc == 0, f"--to csv t.parquet: {rc} {err}")
    # .fits.gz is compressed FITS.
    out = fresh("t.fits.gz")
    rc, _, err = run(["--radius", "1arcsec", "-q", src, out])
    raw = open(out, "rb").read()
    check(rc == 0 and raw[:2] == b"\x1f\x8b" and gzip.decompress(raw)[:6] == b"SIMPLE",
          f".fits.gz: {rc} {err} {raw[:8]!r}")
    check(len(Table.read(out)) == len(on), ".fits.gz: rows")
    # SIGINT and SIGTERM remove the temporary file: the input is a pipe
    # held open, so the run waits with its output begun.
    for sig in (signal.SIGTERM, signal.SIGINT):
        fifo = fresh("slow.fifo")
        os.mkfifo(fifo)
        out = fresh("sig.csv")
        env = dict(os.environ, TAVDAT=os.path.join(w, "cat"))
        p = subprocess.Popen([ARGS.tavmatch, "--radius", "1arcsec", "-q", "--from", "csv", fifo, out],
                             cwd=w, env=env, stderr=subprocess.PIPE)
        with open(fifo, "w") as f:
            # More than the reader's buffer, so that it has the header.
            rows = "".join(f"{st[2]!r},{st[3]!r}\n" for st in on)
            f.write("ra,dec\n" + rows * (2_000_000 // len(rows) + 1))
            f.flush()
            deadline = time.time() + 20
            while not left_over() and time.time() < deadline:
                time.sleep(0.05)
            seen = left_over()
            p.send_signal(sig)
            p.wait(timeout=20)
        check(seen and p.returncode == -sig and not left_over() and not os.path.exists(out),
              f"signal {sig}: temp seen {seen}, status {p.returncode}, left {left_over()}")
        os.unlink(fifo)
    print("outputs: names, datatypes, widths, digits and files as they should be")


def c_stilts():
    """STILTS' own sky match between the input and the stars of its cones,
    exported by tav and tavconv, finds tavmatch's pairs; votlint reads the
    VOTable output."""
    import shutil
    import numpy as np
    stilts = shutil.which("stilts")
    if not (stilts and ARGS.tav and ARGS.tavconv):
        print("stilts, tav or tavconv is missing")
        return 1 if ARGS.require else 77
    stars = catalogue()
    w = ARGS.work
    rng = np.random.default_rng(11)
    ra, dec = [], []
    for i in rng.choice(len(stars), 300, replace=False):
        ra.append(stars[i][2])
        dec.append(max(-90.0, min(90.0, stars[i][3] + rng.uniform(-5e-4, 5e-4))))
    ra += list(rng.uniform(0, 360, 100))
    dec += list(np.degrees(np.arcsin(rng.uniform(-1, 1, 100))))
    src = os.path.join(w, "st.csv")
    write_csv(src, ra, dec)
    # The stars of every cone of 0.5', as tav finds and tavconv exports them.
    with open(os.path.join(w, "st.q"), "w") as f:
        for r, d in zip(ra, dec):
            f.write(f"{r:.6f} {d:+.6f}\n")
    env = dict(os.environ, TAVDAT=os.path.join(w, "cat"))
    env.pop("TAVBIN", None)
    tav = subprocess.run([ARGS.tav, "-h", "-r", "0.5", "-f", "st.q"], cwd=w, env=env,
                         stdout=subprocess.PIPE, check=True).stdout
    conv = subprocess.run([ARGS.tavconv, "--to", "csv"], input=tav, stdout=subprocess.PIPE,
                          check=True).stdout.decode()
    seen, lines = set(), conv.splitlines()
    with open(os.path.join(w, "st_stars.csv"), "w") as f:
        f.write("id,ra,dec\n")
        for line in lines[1:]:
            c = line.split(",")
            if c[2] not in seen:
                seen.add(c[2])
                f.write(f"{c[2]},{c[5]},{c[6]}\n")
    r = subprocess.run([stilts, "tmatch2", f"in1={src}", "ifmt1=csv", f"in2={w}/st_stars.csv",
                        "ifmt2=csv", "matcher=sky", "values1=ra dec", "values2=ra dec", "params=3",
                        "find=all", "join=1and2", "ofmt=csv", f"out={w}/st_pairs.csv"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(r.returncode == 0, f"stilts tmatch2: {r.stderr.decode()}")
    head, rows = read_csv(open(f"{w}/st_pairs.csv", "rb").read())
    ci, cs = head.index("id"), head.index("Separation")
    want = {(row[0], row[ci]): float(row[cs]) for row in rows}
    rc, out, err = run(["--radius", "3arcsec", "--all", "-q", src])
    check(rc == 0 and err == "", f"tavmatch: {rc} {err}")
    head, rows = read_csv(out)
    ci, cs = head.index("tav_id"), head.index("sep_arcsec")
    got = {(row[0], row[ci]): float(row[cs]) for row in rows}
    # tav prints positions to 1e-5 degree (0.036"): pairs that far from the
    # radius may fall either way, and separations agree to that.
    for k in set(want) | set(got):
        s = got.get(k, want.get(k))
        if k not in want or k not in got:
            check(abs(s - 3) < 0.05, f"pair {k} at {s}\" {'only stilts' if k in want else 'only tavmatch'}")
        else:
            check(abs(want[k] - got[k]) < 0.05, f"pair {k}: stilts {want[k]}, tavmatch {got[k]}")
    check(len(got) >= 250, f"only {len(got)} pairs")
    # votlint reads the VOTable output, matched rows and unmatched ones.
    vot = os.path.join(w, "st.xml")
    if os.path.exists(vot):
        os.unlink(vot)
    rc, _, err = run(["--radius", "3arcsec", "--all", "--join", "all", "-q", src, vot])
    check(rc == 0, f"tavmatch to VOTable: {err}")
    r = subprocess.run([stilts, "votlint", "validate=true", "version=1.4", vot],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(r.stdout.strip() == b"", f"stilts votlint:\n{r.stdout.decode()}")
    print(f"stilts tmatch2: the same {len(got)} pairs; votlint finds nothing")


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("check")
    ap.add_argument("--tavmatch", required=True)
    ap.add_argument("--tavmake", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--tav")
    ap.add_argument("--tavconv")
    ap.add_argument("--require", action="store_true")
    ARGS = ap.parse_args()
    ARGS.work = os.path.abspath(ARGS.work)
    ARGS.tavmatch, ARGS.tavmake = os.path.abspath(ARGS.tavmatch), os.path.abspath(ARGS.tavmake)
    ARGS.tav = ARGS.tav and os.path.abspath(ARGS.tav)
    os.makedirs(ARGS.work, exist_ok=True)
    if ARGS.check in ("astropy", "threads", "cache", "formats", "stilts", "outputs"):
        try:
            import astropy  # noqa: F401
            import numpy  # noqa: F401
        except ImportError:
            print("astropy or numpy is missing")
            return 1 if ARGS.require else 77
    f = {"astropy": c_astropy, "threads": c_threads, "cache": c_cache, "formats": c_formats,
         "hostile": c_hostile, "usage": c_usage, "stilts": c_stilts,
         "outputs": c_outputs}[ARGS.check]
    return f() or 0


if __name__ == "__main__":
    sys.exit(main())
