#!/usr/bin/python3
"""Real clients read tavconv's tables, and the values match tav's output.

For every tav output given (files, or outputs of a real tav run on a small
synthetic catalogue with --tav/--tavmake), this script
  - reads tav's lines itself, by their fixed columns,
  - converts them with tavconv to VOTable, CSV and TSV,
  - parses the VOTable with astropy.io.votable.parse, validation on and every
    warning an error, and checks it against the VOTable 1.4 schema with
    xmllint when xmllint is installed,
  - reads the CSV with astropy.table.Table.read, the CSV and TSV with the
    csv module,
and compares every value with what tav printed.

Exit status: 0 all good, 1 a check failed, 77 astropy is not importable (the
checks that need no astropy have then passed).  Run it with Debian's
/usr/bin/python3, which sees python3-astropy.
"""
import argparse
import csv
import io
import math
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

try:
    import numpy as np
    from astropy.io import votable
    from astropy.io.ascii import convert_numpy
    from astropy.table import Table
    from astropy.utils.data import get_pkg_data_filename
    HAVE_ASTROPY = True
except ImportError:
    HAVE_ASTROPY = False
try:
    import pyvo.dal
    HAVE_PYVO = True
except ImportError:
    HAVE_PYVO = False

HEADERS = {
    "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa": (0, 1, 0),
    "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   epoch  mu     d'  pa": (0, 1, 1),
    "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa": (0, 1, 3),
    "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl mu     d'  pa": (1, 1, 0),
    "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   epoch  mu     d'  pa": (1, 1, 1),
    "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa": (1, 1, 3),
    "TAV-id      ra   (2000)   dec    mag      d'  pa": (0, 0, 0),
    "TAV-id        ra   (2000)   dec      mag      d'  pa": (1, 0, 0),
}
TAIL = {0: 5, 1: 9, 3: 14}
FLOATS = ["pos_err", "mag", "mag_err", "epoch", "dist", "pa"]
INTS = ["band", "class"]


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# ---- tav's output, read by its columns -------------------------------------

def sexa(text, hours):
    h, m, s = text[1:].split()
    v = (int(h) + int(m) / 60 + float(s) / 3600) * (15 if hours else 1)
    if hours and v > 360 - 1e-9:
        v -= 360  # 23 59 60.00: tav's seconds carry no minute
    return -v if text[0] == "-" else v


def position(line, is_sexa):
    if is_sexa:
        return sexa(line[10:22], True), sexa(line[23:34], False)
    return float(line[11:20]), float(line[21:30])


def read_tav(text):
    """Queries as dicts: rows, truncated, centre."""
    queries, last = [], None
    q = None

    def new():
        return dict(rows=[], truncated=False, centre=None, layout=None, header=False)

    def content(q):
        return q["rows"] or q["header"] or q["truncated"] or q["centre"]

    def end(q):
        # Sorted output keeps 30 rows by default and says nothing of a cut.
        q["truncated"] = q["truncated"] or len(q["rows"]) == 30
        queries.append(q)

    q = new()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        line = line.rstrip("\r")
        if line == "":
            end(q)
            q = new()
        elif line.startswith("TAV-id"):
            if content(q):
                end(q)
                q = new()
            q["layout"], q["header"] = HEADERS[line], True
        elif line.startswith("####Output truncated to ") and q["rows"]:
            q["truncated"] = True
        elif line.startswith("#         ") and q["header"] and not q["rows"]:
            q["centre"] = position(line, line[13] == " ")
        elif line[:1].isdigit():
            q["rows"].append(star(line, q["layout"], last))
            last = q["rows"][-1]["layout"]
    if content(q):
        end(q)
    return queries


def star(line, layout, last):
    is_sexa = line[13] == " "
    p = 34 if is_sexa else 30
    sc = line.rindex(";")
    ra, dec = position(line, is_sexa)
    r = dict(id=line[:10], region=int(line[:5]), star=int(line[5:10]), ra=ra, dec=dec,
             sexa=is_sexa)
    after = line[sc + 1:].split()
    r["dist"], r["pa"] = (float(after[0]), float(after[1])) if after else (None, None)
    if layout is None:
        w = sc - p
        layout = {6: (is_sexa, 0, 0), 29: (is_sexa, 1, 0), 33: (is_sexa, 1, 1),
                  38: (is_sexa, 1, 3)}.get(w, last)
    r["layout"] = layout
    for k in FLOATS + INTS + ["plate", "multiple"]:
        r.setdefault(k, None)
    if not layout[1]:
        r["mag"] = float(line[p:sc])
        return r
    tw = TAIL[layout[2]]
    t0 = sc - 2 - tw
    if t0 - p == 22:
        nums = [line[p:p + 6], line[p + 6:p + 12], line[p + 12:p + 17], line[p + 17:p + 20],
                line[p + 20:p + 22]]
    else:
        nums = line[p:t0].split()
    r["pos_err"], r["mag"], r["mag_err"] = (float(x) for x in nums[:3])
    r["band"], r["class"] = int(nums[3]), int(nums[4])
    if layout[2] != 1:
        r["plate"] = line[t0:t0 + 5].strip() or None
    if layout[2] != 0:
        e = line[t0 + tw - 9:t0 + tw].strip()
        r["epoch"] = None if e == "........" else float(e)
    r["multiple"] = line[sc - 1] == "T"
    return r


# ---- comparisons -----------------------------------------------------------

def close(a, b, tol):
    return a is not None and b is not None and abs(a - b) <= tol


def same_value(key, got, want, is_sexa):
    """got: the converted value, None when empty or masked."""
    if want is None:
        return got is None
    if got is None:
        return False
    if key in ("ra", "dec"):
        return close(float(got), want, 1e-7 if is_sexa else 1e-9)
    if key in FLOATS:
        return close(float(got), want, 1e-5 * max(1.0, abs(want)))
    if key == "multiple":
        return bool(got) == want
    if key in ("region", "star") or key in INTS:
        return int(got) == want
    return str(got) == want


KEYS = ["id", "region", "star", "ra", "dec", "pos_err", "mag", "mag_err", "band", "class",
        "plate", "epoch", "multiple", "dist", "pa"]


def csv_id(v):
    """Every table writes the identifier as RRRRR-NNNNN, which stays text."""
    if v is None:
        return None
    check(isinstance(v, str) and len(v) == 11 and v[5] == "-", "CSV id %r is not RRRRR-SSSSS" % v)
    return v[:5] + v[6:]


def compare_rows(where, rows, get):
    """get(i, key) -> converted value or None."""
    for i, r in enumerate(rows):
        for k in KEYS:
            g = get(i, k)
            check(same_value(k, g, r[k], r["sexa"]),
                  "%s row %d column %s: %r, tav printed %r" % (where, i + 1, k, g, r[k]))


def plain(v):
    """A masked or empty cell as None, numpy scalars as Python values."""
    if v is None or v is np.ma.masked:
        return None
    if isinstance(v, (bytes, str)):
        return v if v != "" else None
    if isinstance(v, float) and math.isnan(v):
        return None
    return v.item() if hasattr(v, "item") else v


def run(cmd, data=None, env=None):
    p = subprocess.run(cmd, input=data, capture_output=True, env=env)
    check(p.returncode == 0, "%s failed with status %d: %s" %
          (" ".join(cmd), p.returncode, p.stderr.decode("latin-1")))
    return p.stdout


def check_stdlib(name, queries, csv_bytes, tsv_bytes):
    """CSV and TSV read with the csv module."""
    tables = []
    for data, sep in ((csv_bytes, ","), (tsv_bytes, "\t")):
        text = data.decode("utf-8")
        rows = list(csv.DictReader(io.StringIO(text, newline=""), delimiter=sep))
        tables.append(rows)
        want = [(n, q, r) for n, q in enumerate(queries, 1) for r in q["rows"]]
        check(len(rows) == len(want), "%s: %d rows in the %s, tav printed %d stars" %
              (name, len(rows), "CSV" if sep == "," else "TSV", len(want)))
        for (n, q, r), got in zip(want, rows):
            check(got["query"] == str(n), "%s: query number %s, expected %d" %
                  (name, got["query"], n))
            check(got["truncated"] == str(q["truncated"]), "%s: truncated flag" % name)
            for k in KEYS:
                g = got[k]
                if k == "multiple" and g:
                    g = g == "True"
                if k == "id":
                    g = csv_id(g)
                check(same_value(k, g if g != "" else None, r[k], r["sexa"]),
                      "%s %s column %s: %r, tav printed %r" % (name, sep, k, g, r[k]))
    check(tables[0] == tables[1], "%s: CSV and TSV differ" % name)


def check_votable(name, queries, xml, radius):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "t.xml")
        with open(path, "wb") as f:
            f.write(xml)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            vot = votable.parse(path, verify="exception")
        if shutil.which("xmllint"):
            xsd = get_pkg_data_filename("data/VOTable.v1.4.xsd", package="astropy.io.votable")
            p = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", xsd, path],
                               capture_output=True)
            check(p.returncode == 0, "%s: not valid against the VOTable 1.4 schema: %s" %
                  (name, p.stderr.decode()))
    check(vot.version == "1.4", "%s: VOTable version %s" % (name, vot.version))
    resources = [r for r in vot.resources if r.tables]
    check(len(resources) == len(queries), "%s: %d tables for %d queries" %
          (name, len(resources), len(queries)))
    for n, (res, q) in enumerate(zip(resources, queries), 1):
        where = "%s VOTable query %d" % (name, n)
        status = [i.value for i in res.infos if i.name == "QUERY_STATUS"]
        check(status == ["OVERFLOW" if q["truncated"] else "OK"], "%s: QUERY_STATUS %s" %
              (where, status))
        tab = res.tables[0]
        params = {p.name: p for p in tab.params}
        if q["centre"]:
            check(close(float(params["ra_centre"].value), q["centre"][0], 1e-7) and
                  close(float(params["dec_centre"].value), q["centre"][1], 1e-7),
                  "%s: centre PARAMs" % where)
            check(str(params["ra_centre"].unit) == "deg", "%s: centre unit" % where)
            if radius:
                check(close(float(params["radius"].value), float(radius.split(",")[-1]), 0),
                      "%s: radius PARAM" % where)
        else:
            check("ra_centre" not in params, "%s: a centre without a position line" % where)
        t = tab.to_table()
        check(len(t) == len(q["rows"]), "%s: %d rows, tav printed %d" %
              (where, len(t), len(q["rows"])))
        units = {"ra": "deg", "dec": "deg", "pos_err": "arcsec", "mag": "mag", "dist": "arcmin",
                 "pa": "deg", "epoch": "yr"}
        for k, u in units.items():
            check(str(t[k].unit) == u, "%s: unit of %s is %s" % (where, k, t[k].unit))
        ucds = {f.name: f.ucd for f in tab.fields}
        check(ucds["id"] == "meta.id;meta.main" and ucds["ra"] == "pos.eq.ra;meta.main" and
              ucds["dec"] == "pos.eq.dec;meta.main", "%s: UCDs" % where)
        compare_rows(where, q["rows"],
                     lambda i, k: csv_id(plain(t[k][i])) if k == "id" else plain(t[k][i]))


def check_astropy_csv(name, queries, csv_bytes):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "t.csv")
        with open(path, "wb") as f:
            f.write(csv_bytes)
        # No converter for id: astropy must read it as text by itself.
        conv = {"plate": [convert_numpy(str)],
                "multiple": [convert_numpy(bool)], "truncated": [convert_numpy(bool)]}
        t = Table.read(path, format="ascii.csv", converters=conv)
    want = [(n, q, r) for n, q in enumerate(queries, 1) for r in q["rows"]]
    check(len(t) == len(want), "%s: %d CSV rows for %d stars" % (name, len(t), len(want)))
    if not want:
        return
    check(list(t["query"]) == [n for n, _, _ in want], "%s: CSV query numbers" % name)
    check(list(t["truncated"]) == [q["truncated"] for _, q, _ in want], "%s: CSV truncated" % name)
    check(t["id"].dtype.kind in "US", "%s: astropy reads the CSV id as %s" % (name, t["id"].dtype))
    compare_rows(name + " CSV", [r for _, _, r in want],
                 lambda i, k: csv_id(plain(t[k][i])) if k == "id" else plain(t[k][i]))


def check_output(tavconv, name, text, radius=None):
    queries = read_tav(text.decode("latin-1"))
    extra = ["--radius", radius] if radius else []
    out = {f: run([tavconv, "--to", f] + extra, text) for f in ("votable", "csv", "tsv")}
    check_stdlib(name, queries, out["csv"], out["tsv"])
    if HAVE_ASTROPY:
        check_votable(name, queries, out["votable"], radius)
        check_astropy_csv(name, queries, out["csv"])
    return sum(len(q["rows"]) for q in queries)


# ---- a real tav on a synthetic catalogue -----------------------------------

def real_tav_outputs(tav, tavmake, workdir):
    """(name, output, radius) of several tav runs on a small catalogue."""
    cat = os.path.join(workdir, "cat")
    if os.path.isdir(cat):
        shutil.rmtree(cat)
    os.makedirs(workdir, exist_ok=True)
    run([tavmake, "synth", cat, "--stars", "20000", "--seed", "1"])
    env = dict(os.environ, TAVDAT=cat, TAVBIN=cat)

    def tav_run(args, data=b""):
        return run([tav] + args, data, env)

    # A star of the catalogue to centre the searches on, so that they find some.
    centre = None
    for probe in ("180 +30", "0 +0", "90 -45", "270 +60", "45 +75", "300 -70"):
        out = tav_run(["-c", probe, "-r", "600", "-n", "1"]).decode("latin-1")
        stars = [l for l in out.split("\n") if l[:1].isdigit()]
        if stars:
            centre = "%s %s" % (stars[0][11:20], stars[0][21:30])
            region = stars[0][:5]
            break
    check(centre is not None, "the synthetic catalogue has no star near the probes")

    runs = [("plate", ["-h", "-c", centre, "-r", "30", "-s", "5"], "30"),
            ("sexa_both", ["-h", "-c", centre, "-r", "30", "-s", "5", "-p", "1", "-e+"], "30"),
            ("short", ["-h", "-c", centre, "-r", "30", "-p", "2"], "30"),
            ("short_sexa_epoch", ["-h", "-c", centre, "-r", "2,30", "-p", "3", "-e"], "2,30"),
            ("wide_sexa", ["-h", "-c", centre, "-r", "240", "-s", "11", "-p", "1", "-e"], "240"),
            ("truncated", ["-h", "-c", centre, "-r", "600", "-n", "3"], "600"),
            ("ident", ["-h", "-g", region, "-e+", "-n", "5"], None)]
    outs = [(n, tav_run(a), r) for n, a, r in runs]
    queries = ("%s\n# a comment line\nM31\n%s\n" % (centre, probe)).encode()
    outs.append(("file", tav_run(["-h", "-e", "-v", "-r", "30"], queries), "30"))
    for n, o, _ in outs:
        with open(os.path.join(workdir, n + ".out"), "wb") as f:
            f.write(o)
    return outs, env, centre


def status_of(xml):
    """(QUERY_STATUS, its text, rows) of a one-query VOTable, as pyvo reads
    it when pyvo is there, else as astropy does."""
    vot = votable.parse(io.BytesIO(xml), verify="exception")
    if HAVE_PYVO:
        r = pyvo.dal.DALResults(vot)
        return r.status[0], r.status[1], len(r)
    res = [r for r in vot.resources if r.tables][0]
    info = [i for i in res.infos if i.name == "QUERY_STATUS"][0]
    return info.value, info.content, len(res.tables[0].array)


def check_cuts(tavconv, tav, env, centre):
    """Sorted output is cut to -n rows without a notice: a result that may be
    cut is never OK, and a search run through tavconv knows."""
    cone = ["-h", "-c", centre, "-r", "600"]
    lines = [l for l in run([tav] + cone + ["-n", "1000"], b"", env).decode().split("\n")
             if l[:1].isdigit()]
    k = len(lines)
    check(40 <= k < 1000, "%d stars in the cut test's cone, not 40 to 999" % k)
    big = ["-h", "-c", centre, "-r", "6000"]
    ok = ("OK", None)
    cases = [  # (tavconv args, tav args, status and text, rows)
        ([], cone + ["-s", "5"], ("OVERFLOW", "Output truncated to 30 records (-n option)"), 30),
        (None, cone + ["-s", "5"],
         ("OVERFLOW", "may be cut: sorted output keeps 30 rows unless -n says otherwise"), 30),
        ([], cone + ["-s", "5", "-n", str(k)], ok, k),
        ([], cone + ["-s", "5", "-n", str(k - 1)],
         ("OVERFLOW", "Output truncated to %d records (-n option)" % (k - 1)), k - 1),
        (["--limit", str(k)], cone + ["-s", "5", "-n", str(k)],
         ("OVERFLOW", "may be cut: the search keeps %d rows (--limit %d)" % (k, k)), k),
        (["--limit", str(k + 1)], cone + ["-s", "5", "-n", str(k + 1)], ok, k),
        ([], cone + ["-n", str(k)], ok, k),  # complete and unsorted
        ([], big + ["-s", "5", "-n", "1000"],
         ("OVERFLOW", "may be cut: tav's output is restricted to 1000 stars"), 1000),
        ([], big, ("OVERFLOW", "Output truncated to 1000 records (-n option)"), 1000),
    ]
    for conv, args, (st, text), rows in cases:
        if conv is not None and not conv[:1] == ["--limit"]:
            xml = run([tavconv, "--to", "votable"] + conv + ["--", tav] + args, b"", env)
            how = "tavconv -- tav " + " ".join(args)
        else:
            out = run([tav] + args, b"", env)
            xml = run([tavconv, "--to", "votable"] + (conv or []), out)
            how = "tav %s | tavconv %s" % (" ".join(args), " ".join(conv or []))
        got = status_of(xml)
        check(got[0] == st and (text is None or got[1] == text) and got[2] == rows,
              "%s: status, text and rows %r, want %r" % (how, got, (st, text, rows)))
    # The rows kept are the first of the sorted list, the extra one dropped.
    csv_run = run([tavconv, "--to", "csv", "--", tav] + cone + ["-s", "5"], b"", env)
    csv_tav = run([tavconv, "--to", "csv"], run([tav] + cone + ["-s", "5"], b"", env))
    check(csv_run == csv_tav, "the run's rows differ from tav's own 30")
    check(csv_run.split(b"\n")[1].startswith(b"1,True,"), "the CSV of a cut run is not truncated")
    return len(cases)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tavconv", required=True)
    ap.add_argument("--radius")
    ap.add_argument("--tav")
    ap.add_argument("--tavmake")
    ap.add_argument("--workdir")
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    try:
        outputs = []
        for f in a.files:
            with open(f, "rb") as fh:
                outputs.append((os.path.basename(f), fh.read(), a.radius))
        cuts = 0
        if a.tav:
            outs, env, centre = real_tav_outputs(a.tav, a.tavmake, a.workdir)
            outputs += outs
            if HAVE_ASTROPY:
                cuts = check_cuts(a.tavconv, a.tav, env, centre)
        total = 0
        for name, text, radius in outputs:
            total += check_output(a.tavconv, name, text, radius)
        check(not a.tav or total > 0, "the real tav runs printed no star at all")
    except Failure as e:
        print("FAIL:", e)
        return 1
    print("%d outputs, %d stars: values match%s" % (
        len(outputs), total, "" if HAVE_ASTROPY else " (CSV/TSV only: astropy not importable)"))
    if cuts:
        print("%d cut and complete searches: status as %s reads it is right" %
              (cuts, "pyvo" if HAVE_PYVO else "astropy (pyvo not importable)"))
    return 0 if HAVE_ASTROPY else 77


if __name__ == "__main__":
    sys.exit(main())
