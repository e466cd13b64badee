#!/usr/bin/python3
"""The table readers as users meet them: tables that astropy writes, and
damaged ones, through tavmatch.

  readers.py --tavmatch PROG --tavmake PROG --work DIR

Every table goes in with its names, types, units and missing values and
comes out of tavmatch's VOTable output with them; the faults once found
(an ASCII-table FITS file, a huge arraysize, a pipe as input) each have a
case.  Exit status 77: astropy is missing.
"""
import argparse
import os
import subprocess
import sys

ARGS = None
FAILED = []


def check(cond, what):
    if not cond:
        FAILED.append(what)
        print("FAIL:", what)


def tavmatch(args, stdin=None):
    r = subprocess.run([ARGS.tavmatch, "-q", "--catalogue", os.path.join(ARGS.work, "cat"),
                        "--radius", "1arcsec", "--join", "all"] + args,
                       input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       cwd=ARGS.work)
    return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")


def sample():
    """A table as an astropy user has one: text with a blank and a
    character beyond ASCII, positions with a unit and a description, a
    masked float32 magnitude, an integer, a boolean."""
    import numpy as np
    from astropy.table import MaskedColumn, Table
    import astropy.units as u
    t = Table()
    t["name"] = ["alpha", "b\u00e9ta two", "gamma"]
    t["ra"] = np.array([10.0, 200.5, 300.25]) * u.deg
    t["dec"] = np.array([20.0, -30.25, 45.125]) * u.deg
    t["dec"].description = "Declination"
    t["mag"] = MaskedColumn(np.array([12.5, 13.25, 14.0], dtype=np.float32), mask=[False, True, False])
    t["n"] = np.array([1, 2, 3], dtype=np.int32)
    t["flag"] = [True, False, True]
    return t


def c_round_trip():
    """Each format astropy writes, read by tavmatch and written as a
    VOTable: the input's columns come back as they went in."""
    import numpy as np
    from astropy.table import Table
    t = sample()
    ascii_t = sample()
    ascii_t["name"] = ["alpha", "beta two", "gamma"]  # FITS text is ASCII
    w = ARGS.work
    files = {}
    for fmt in ("tabledata", "binary", "binary2"):
        p = f"in_{fmt}.xml"
        t.write(os.path.join(w, p), format="votable", tabledata_format=fmt, overwrite=True)
        files[p] = t
    t.write(os.path.join(w, "in.ecsv"), overwrite=True)
    t.write(os.path.join(w, "in_comma.ecsv"), delimiter=",", overwrite=True)
    ascii_t.write(os.path.join(w, "in.fits"), overwrite=True)
    files.update({"in.ecsv": t, "in_comma.ecsv": t, "in.fits": ascii_t})
    names = ("name", "ra", "dec", "mag", "n", "flag")
    for p, src in files.items():
        out = os.path.join(w, "rt.xml")
        rc, _, err = tavmatch([p, out])
        check(rc == 0 and err == "", f"{p}: status {rc}, {err}")
        if rc:
            continue
        o = Table.read(out)
        for c in names:
            a, b = src[c], o[c]
            check(str(b.unit or "") == str(a.unit or ""), f"{p}: unit of {c}: {b.unit} for {a.unit}")
            am = np.ma.getmaskarray(a)
            bm = np.ma.getmaskarray(b)
            check(list(am) == list(bm), f"{p}: missing values of {c}: {list(bm)} for {list(am)}")
            same = [x == y for x, y, m in zip(list(a), list(b), am) if not m]
            check(all(same), f"{p}: values of {c}: {list(b)} for {list(a)}")
        check(o["mag"].dtype == np.float32, f"{p}: mag as {o['mag'].dtype}, not float32")
        if p.endswith(".ecsv") or p.endswith(".xml"):
            check(o["dec"].description == "Declination", f"{p}: the description of dec")


def c_ascii_fits():
    """An ASCII table (XTENSION 'TABLE') with an A40 column: its text whole
    (its buffer was once sized by the repeat count, 1 in such a table, and
    overflowed)."""
    import numpy as np
    from astropy.io import fits
    from astropy.table import Table
    names = ["short", "a name of forty characters, no less: xyz"]
    cols = [fits.Column(name="name", format="A40", array=np.array(names)),
            fits.Column(name="ra", format="F12.6", array=np.array([10.0, 200.5])),
            fits.Column(name="dec", format="E15.7", array=np.array([20.0, -30.25]))]
    p = os.path.join(ARGS.work, "ascii.fits")
    fits.HDUList([fits.PrimaryHDU(), fits.TableHDU.from_columns(cols)]).writeto(p, overwrite=True)
    out = os.path.join(ARGS.work, "ascii_out.xml")
    rc, _, err = tavmatch(["ascii.fits", out])
    check(rc == 0 and err == "", f"ASCII table: status {rc}, {err}")
    if rc == 0:
        o = Table.read(out)
        check(list(o["name"]) == names, f"ASCII table: names {list(o['name'])}")
        check(list(o["dec"]) == [20.0, -30.25], f"ASCII table: dec {list(o['dec'])}")
    check(not [f for f in os.listdir(ARGS.work) if ".tmp" in f], "ASCII table: a temporary file left")


def c_fits_arrays():
    """Arrays in a binary table: of fixed size, and of varying length in the
    heap (a string of varying length once overflowed a buffer sized for a
    fixed one), as their values' text."""
    import numpy as np
    from astropy.io import fits
    cols = [fits.Column(name="ra", format="D", array=np.array([10.0, 20.0])),
            fits.Column(name="dec", format="D", array=np.array([5.0, 6.0])),
            fits.Column(name="s", format="PA()",
                        array=np.array(["a long string of varying length", "b"], dtype=object)),
            fits.Column(name="v", format="PJ()", array=np.array([np.array([1, 2, 3]), np.array([4])],
                                                                 dtype=object)),
            fits.Column(name="a", format="3E", array=np.array([[1.5, 2, 3], [4, 5, np.nan]]))]
    fits.BinTableHDU.from_columns(cols).writeto(os.path.join(ARGS.work, "arrays.fits"), overwrite=True)
    rc, got, err = tavmatch(["arrays.fits", "-", "--to", "csv"])
    rows = [l.split(",")[:5] for l in got.decode().splitlines()]
    want = [["ra", "dec", "s", "v", "a"], ["10", "5", "a long string of varying length", "1 2 3", "1.5 2 3"],
            ["20", "6", "b", "4", "4 5 NaN"]]
    check(rc == 0 and rows == want, f"FITS arrays: status {rc}, {rows}, {err}")


VOT = ('<VOTABLE><RESOURCE><TABLE><FIELD name="ra" datatype="double"/>'
       '<FIELD name="dec" datatype="double"/>{field}<DATA><TABLEDATA>{rows}'
       '</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n')


def c_hostile():
    """Damaged VOTables: each refused as FILE:LINE: reason, nothing written;
    a VALUES null is a missing value."""
    row = "<TR><TD>1</TD><TD>2</TD><TD>x</TD></TR>"
    cases = [
        ("huge arraysize", '<FIELD name="s" datatype="char" arraysize="2000000000"/>',
         "FIELD 's': arraysize '2000000000' is larger than 65536"),
        ("arraysize beyond 32 bits", '<FIELD name="s" datatype="char" arraysize="99999999999"/>',
         "FIELD 's': arraysize '99999999999' is larger than 65536"),
        ("bad arraysize", '<FIELD name="s" datatype="char" arraysize="-5"/>',
         "FIELD 's': arraysize '-5' is not a size"),
        ("datatype not VOTable's", '<FIELD name="s" datatype="char&quot;/&gt;&lt;FIELD name=&quot;x"/>',
         "FIELD 's': datatype 'char\"/><FIELD name=\"x' is not a VOTable datatype"),
    ]
    out = os.path.join(ARGS.work, "bad.fits")
    for name, field, why in cases:
        open(os.path.join(ARGS.work, "bad.xml"), "w").write(VOT.format(field=field, rows=row))
        rc, _, err = tavmatch(["bad.xml", out])
        check((rc, err) == (1, f"tavmatch: bad.xml: 1: {why}\n"), f"{name}: status {rc}, {err!r}")
        check(not os.path.exists(out), f"{name}: an output was written")
    open(os.path.join(ARGS.work, "null.xml"), "w").write(VOT.format(
        field='<FIELD name="k" datatype="int"><VALUES null="-99"/></FIELD>',
        rows="<TR><TD>1</TD><TD>2</TD><TD>-99</TD></TR><TR><TD>1</TD><TD>2</TD><TD>7</TD></TR>"))
    rc, got, err = tavmatch(["null.xml", "-", "--to", "csv"])
    lines = got.decode().splitlines()
    check(rc == 0 and [l.split(",")[2] for l in lines[1:]] == ["", "7"],
          f"VALUES null: status {rc}, {lines}")


def c_pipes():
    """A table from a named pipe or standard input into VOTable and FITS
    outputs, whose column types need a first pass: every row arrives (the
    first pass once drained the pipe)."""
    from astropy.table import Table
    w = ARGS.work
    n = 100000
    text = "name,ra,dec\n" + "".join(f"s{i},{(i * 0.0036) % 360!r},{(i % 1700) * 0.1 - 85:.1f}\n"
                                     for i in range(n))
    for out in ("p.xml", "p.fits"):
        fifo = os.path.join(w, "fifo")
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        writer = subprocess.Popen(["sh", "-c", 'cat > "$0"', fifo], stdin=subprocess.PIPE)
        p = subprocess.Popen([ARGS.tavmatch, "-q", "--catalogue", os.path.join(w, "cat"),
                              "--radius", "1arcsec", "--join", "all", "--from", "csv", fifo,
                              os.path.join(w, out)], stderr=subprocess.PIPE)
        writer.communicate(text.encode())
        err = p.communicate()[1].decode()
        check(p.returncode == 0 and err == "", f"named pipe to {out}: status {p.returncode}, {err}")
        if p.returncode == 0:
            rows = len(Table.read(os.path.join(w, out)))
            check(rows == n, f"named pipe to {out}: {rows} rows of {n}")
        rc, _, err = tavmatch(["-", out], stdin=text.encode())
        check(rc == 0 and err == "", f"standard input to {out}: status {rc}, {err}")
        if rc == 0:
            rows = len(Table.read(os.path.join(w, out)))
            check(rows == n, f"standard input to {out}: {rows} rows of {n}")
    # ECSV from standard input, named by --from: its units still come through.
    sample().write(os.path.join(w, "pipe.ecsv"), overwrite=True)
    rc, got, err = tavmatch(["--from", "ecsv", "-", "-", "--to", "votable"],
                            stdin=open(os.path.join(w, "pipe.ecsv"), "rb").read())
    check(rc == 0 and b'name="ra" datatype="double" unit="deg"' in got,
          f"ECSV from standard input: status {rc}, {err}")
    # A FITS table itself from standard input.
    rc, got, err = tavmatch(["--from", "fits", "-", "-", "--to", "csv"],
                            stdin=open(os.path.join(w, "p.fits"), "rb").read())
    check(rc == 0 and got.count(b"\n") == n + 1, f"FITS from standard input: status {rc}, {err}")


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--tavmatch", required=True)
    ap.add_argument("--tavmake", required=True)
    ap.add_argument("--work", required=True)
    ARGS = ap.parse_args()
    try:
        import astropy  # noqa: F401
    except ImportError:
        print("astropy is missing")
        return 77
    os.makedirs(ARGS.work, exist_ok=True)
    cat = os.path.join(ARGS.work, "cat")
    if not os.path.exists(os.path.join(cat, "regions.bin")):
        subprocess.run([ARGS.tavmake, "synth", cat, "--stars", "20000", "--seed", "5", "-q"],
                       check=True)
    for c in (c_round_trip, c_ascii_fits, c_fits_arrays, c_hostile, c_pipes):
        c()
    print(f"{len(FAILED)} failed" if FAILED else "table readers: all cases passed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
