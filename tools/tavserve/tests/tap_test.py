#!/usr/bin/env python3
"""tavserve's TAP service as its clients meet it, on a catalogue written by tavmake.

  tap_test.py KIND --tavserve P --tav P --tavmake P [--tavmatch P] [--require] [--out DIR]

KIND is one of
  protocol  the VOSI documents, /sync in every format compared with /scs, the
            table of refused requests, inline uploads joined and compared with
            tavmatch --all, UWS jobs from creation to deletion, their limits
            (count, lifetime, room for results) and the work directory
            (standard library, and astropy to parse every answer)
  clients   pyvo run_sync / run_async with and without an upload, stilts
            tapquery (sync and async, with an upload) and stilts taplint
Exit status 77: a client that KIND needs is missing (without --require).
"""
import argparse
import csv
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve_test as st  # noqa: E402  (Server, make_catalogue, check, votable)

check = st.check
NS = st.NS
UWS = "{http://www.ivoa.net/xml/UWS/v1.0}"
XLINK = "{http://www.w3.org/1999/xlink}"

CONE = ("SELECT * FROM tav.main WHERE 1 = CONTAINS(POINT('ICRS', ra, dec), "
        "CIRCLE('ICRS', %s, %s, %s))")
JOIN = ("SELECT u.name, s.id FROM TAP_UPLOAD.t AS u JOIN tav.main AS s "
        "ON 1 = CONTAINS(POINT('ICRS', s.ra, s.dec), CIRCLE('ICRS', u.ra, u.dec, %s))")


def request(s, method, path, body=None, headers=None, timeout=60):
    import http.client
    c = http.client.HTTPConnection("127.0.0.1", s.port, timeout=timeout)
    c.request(method, path, body=body, headers=headers or {})
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, r.headers, data


def form(s, path, params, method="POST"):
    body = urllib.parse.urlencode(params).encode()
    return request(s, method, path, body, {"Content-Type": "application/x-www-form-urlencoded"})


def multipart(s, path, params, files):
    """A multipart/form-data POST: params as fields, files as (name, bytes)."""
    b = "tavtapboundary7d1f"
    out = io.BytesIO()
    for k, v in params.items():
        out.write(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (b, k, v)).encode())
    for k, data in files:
        out.write(("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s.vot\"\r\n"
                   "Content-Type: application/x-votable+xml\r\n\r\n" % (b, k, k)).encode())
        out.write(data + b"\r\n")
    out.write(("--%s--\r\n" % b).encode())
    return request(s, "POST", path, out.getvalue(), {"Content-Type": "multipart/form-data; boundary=" + b})


def sync(s, query, **extra):
    p = {"REQUEST": "doQuery", "LANG": "ADQL", "QUERY": query}
    p.update(extra)
    return form(s, "/tap/sync", p)


def astropy_parses(name, body):
    """astropy reads the answer; its first table, or None."""
    from astropy.io.votable import parse
    try:
        v = parse(io.BytesIO(body), verify="exception")
        t = v.get_first_table().to_table() if v.resources and v.resources[0].tables else None
        check(name + ": astropy parses it", True)
        return t
    except Exception as e:
        check(name + ": astropy parses it", False, repr(e)[:300])
        return None


def upload_table(rows):
    """A VOTable of (name, ra, dec) rows, TABLEDATA."""
    tr = "".join("<TR><TD>%s</TD><TD>%r</TD><TD>%r</TD></TR>" % r for r in rows)
    return ('<?xml version="1.0"?><VOTABLE version="1.3" xmlns="http://www.ivoa.net/xml/VOTable/v1.3">'
            '<RESOURCE><TABLE><FIELD name="name" datatype="char" arraysize="*"/>'
            '<FIELD name="ra" datatype="double" unit="deg"/><FIELD name="dec" datatype="double" unit="deg"/>'
            '<DATA><TABLEDATA>%s</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>' % tr).encode()


def targets(cat, n=300):
    """Positions near catalogue stars (and some far from any), from the truth file."""
    rows = []
    for i, line in enumerate(open(cat + ".truth")):
        if len(rows) >= n:
            break
        if i % 151:
            continue
        w = line.split()
        ra, dec = float(w[2]), float(w[3])
        rows.append(("t%d" % len(rows), round(ra + 0.0004, 6) % 360, max(-90.0, min(90.0, round(dec - 0.0003, 6)))))
    return rows


def tavmatch_pairs(a, cat, work, rows, radius_arcsec):
    f = os.path.join(work, "targets.vot")
    with open(f, "wb") as fh:
        fh.write(upload_table(rows))
    out = os.path.join(work, "pairs.csv")
    subprocess.run([a.tavmatch, "--catalogue", cat, "--radius", "%garcsec" % radius_arcsec, "--all",
                    "-q", f, out], check=True, timeout=120)
    return sorted((r["name"], r["tav_id"]) for r in csv.DictReader(open(out)))


def td_rows(body):
    status, _, rows, root = st.votable(body)
    after = [i.get("value") for i in root.iter(NS + "INFO") if i.get("name") == "QUERY_STATUS"]
    return status, rows, after


# ---------------------------------------------------------------------------


def vosi(s):
    for path in ("/tap/tables", "/tap/capabilities", "/tap/availability"):
        code, h, body = request(s, "GET", path)
        ok = code == 200 and "xml" in (h.get("Content-Type") or "")
        try:
            root = ET.fromstring(body)
        except ET.ParseError as e:
            ok, root = False, None
        check("VOSI %s" % path, ok and root is not None, body[:200])
    root = ET.fromstring(request(s, "GET", "/tap/tables")[2])
    tables = [t.findtext("name") for t in root.iter("table")]
    check("tables: the catalogue and TAP_SCHEMA's five",
          tables == ["tav.main", "TAP_SCHEMA.schemas", "TAP_SCHEMA.tables", "TAP_SCHEMA.columns",
                     "TAP_SCHEMA.keys", "TAP_SCHEMA.key_columns"], str(tables))
    cols = [c.findtext("name").strip('"') for c in next(root.iter("table")).iter("column")]
    check("tables: the columns of the cone answer",
          cols == ["id", "region", "star", "ra", "dec", "pos_err", "mag", "mag_err", "band", "class",
                   "plate", "epoch", "multiple"], str(cols))
    caps = request(s, "GET", "/tap/capabilities")[2].decode()
    for want in ("ivo://ivoa.net/std/TAP", "ivo://ivoa.net/std/ADQL#v2.0", "upload-inline",
                 "output-votable-td", "output-votable-binary2", "<form>CONTAINS</form>",
                 "<hard unit=\"byte\">1048576</hard>", "VOSI#tables", "VOSI#availability"):
        check("capabilities name %s" % want, want in caps)
    check("capabilities: no URL upload", "upload-http" not in caps)
    check("availability: true", b"<vosi:available>true" in request(s, "GET", "/tap/availability")[2])


def sync_formats(a, s, cat):
    """A cone by ADQL equals the same /scs cone, in every format."""
    for ra, dec, sr in ((150.0, 20.0, 2.0), (0.0, -90.0, 3.0), (359.9, -30.0, 1.5), (200.0, 45.0, 0.001)):
        name = "cone %g %g %g" % (ra, dec, sr)
        q = CONE % (ra, dec, sr)
        code, h, body = sync(s, q, MAXREC="5000")
        check(name + ": 200 VOTable", code == 200 and "votable" in h.get("Content-Type", ""), body[:300])
        status, got, after = td_rows(body)
        check(name + ": OK", after == ["OK"], str(after))
        scs = st.votable(s.get("/scs?RA=%r&DEC=%r&SR=%r&VERB=3&MAXREC=5000" % (ra, dec, sr))[2])[2]
        keys = [k for k in (got[0] if got else {})]
        want = sorted([{k: r[k] for k in keys} for r in scs], key=lambda r: r["id"])
        check(name + ": the rows and their texts equal /scs's",
              sorted(got, key=lambda r: r["id"]) == want and (got or ra == 200),
              "%d vs %d rows" % (len(got), len(scs)))
        t = astropy_parses(name, body)
        # The same answer as BINARY2, CSV and TSV.
        code, _, b2 = sync(s, q, MAXREC="5000", RESPONSEFORMAT="votable/b2")
        t2 = astropy_parses(name + " BINARY2", b2)
        if t is not None and t2 is not None:
            same = len(t) == len(t2) and all(
                [str(x) for x in t[c]] == [str(x) for x in t2[c]] for c in t.colnames)
            check(name + ": BINARY2 holds the TABLEDATA's values", code == 200 and same)
        for fmt, sep in (("csv", ","), ("text/tab-separated-values", "\t")):
            code, h, text = sync(s, q, MAXREC="5000", FORMAT=fmt)
            rows = list(csv.DictReader(io.StringIO(text.decode()), delimiter=sep))
            back = {"True": "T", "False": "F"}
            flat = sorted([{k: back.get(v, v) if k == "multiple" else v for k, v in r.items()} for r in rows],
                          key=lambda r: r["id"])
            check("%s %s: the rows equal the VOTable's" % (name, fmt),
                  code == 200 and flat == sorted(got, key=lambda r: r["id"]), text[:200])
    # MAXREC cuts: OVERFLOW after the table; TOP below it is no overflow.
    q = CONE % (120, -45, 6)
    status, rows, after = td_rows(sync(s, q, MAXREC="7")[2])
    check("MAXREC 7: 7 rows and OVERFLOW after the table", len(rows) == 7 and after == ["OK", "OVERFLOW"], str(after))
    status, rows, after = td_rows(sync(s, q.replace("SELECT *", "SELECT TOP 5 *"), MAXREC="7")[2])
    check("TOP 5 under MAXREC 7: no overflow", len(rows) == 5 and after == ["OK"], str(after))
    status, rows, after = td_rows(sync(s, q, MAXREC="0")[2])
    check("MAXREC 0: the columns alone", rows == [] and after[:1] == ["OK"], str(after))
    # GET takes the same parameters, in any case.
    code, _, body = request(s, "GET", "/tap/sync?request=doQuery&lang=ADQL&maxrec=3&query=" +
                            urllib.parse.quote(CONE % (150, 20, 2)))
    check("GET, lower-case names", code == 200 and len(td_rows(body)[1]) == 3, body[:300])
    # TAP_SCHEMA answers queries.
    code, _, body = sync(s, "SELECT table_name FROM TAP_SCHEMA.tables")
    names = sorted(r["table_name"] for r in td_rows(body)[1])
    check("TAP_SCHEMA.tables by ADQL", code == 200 and "tav.main" in names and len(names) == 6, str(names))


# (what, params or None for a raw body, HTTP status, a word of the message)
REFUSED = [
    ("no LANG", {"REQUEST": "doQuery", "QUERY": "SELECT * FROM tav.main"}, 400, "LANG"),
    ("LANG SQL", {"LANG": "SQL", "QUERY": "SELECT * FROM tav.main"}, 400, "ADQL"),
    ("no QUERY", {"LANG": "ADQL"}, 400, "QUERY"),
    ("REQUEST other", {"REQUEST": "getCapabilities", "LANG": "ADQL", "QUERY": "x"}, 400, "doQuery"),
    ("unknown format", {"LANG": "ADQL", "QUERY": "SELECT * FROM tav.main", "FORMAT": "fits"}, 400, "format"),
    ("MAXREC text", {"LANG": "ADQL", "QUERY": "SELECT * FROM tav.main", "MAXREC": "ten"}, 400, "MAXREC"),
    ("URL upload", {"LANG": "ADQL", "QUERY": "SELECT * FROM TAP_UPLOAD.t",
                    "UPLOAD": "t,http://127.0.0.1:1/t.vot"}, 400, "fetches nothing"),
    ("ivo upload", {"LANG": "ADQL", "QUERY": "SELECT * FROM TAP_UPLOAD.t", "UPLOAD": "t,ivo://x/y"}, 400, "inline"),
    ("upload of no part", {"LANG": "ADQL", "QUERY": "SELECT * FROM TAP_UPLOAD.t", "UPLOAD": "t,param:x"}, 400, "no part"),
    ("upload name", {"LANG": "ADQL", "QUERY": "SELECT 1", "UPLOAD": "1t,param:x"}, 400, "table name"),
    ("bad ADQL", {"LANG": "ADQL", "QUERY": "SELECT FROM WHERE"}, 400, ""),
    ("unknown table", {"LANG": "ADQL", "QUERY": "SELECT * FROM nowhere"}, 400, ""),
]


def refused(a, s, work):
    for what, params, status, word in REFUSED:
        code, h, body = form(s, "/tap/sync", params)
        st_, err, rows, root = st.votable(body) if body.startswith(b"<?xml") else (None, None, [], None)
        msg = "".join(i.text or "" for i in root.iter(NS + "INFO")) if root is not None else ""
        check("refused %s: %d, ERROR, the reason" % (what, status),
              code == status and st_ == "ERROR" and word in msg, "%d %s" % (code, body[:300]))
        astropy_parses("refused " + what, body)
    # A body that is no form, and a method /sync does not take.
    code, _, _ = request(s, "POST", "/tap/sync", b"QUERY=1", {"Content-Type": "application/json"})
    check("a JSON body: 415", code == 415)
    code, h, _ = request(s, "PUT", "/tap/sync", b"", {})
    check("PUT: 405 with Allow", code == 405 and "POST" in (h.get("Allow") or ""))
    # Uploads: not VOTable, too many rows, too many bytes.
    p = {"LANG": "ADQL", "QUERY": "SELECT * FROM TAP_UPLOAD.t", "UPLOAD": "t,param:t"}
    code, _, body = multipart(s, "/tap/sync", p, [("t", b"ra,dec\n1,2\n")])
    check("upload not a VOTable: 400", code == 400 and b"not a VOTable" in body, body[:300])
    rows = [("r%d" % i, 1.0 + i / 1000, 2.0) for i in range(11)]
    code, _, body = multipart(s, "/tap/sync", p, [("t", upload_table(rows))])
    check("upload over --max-upload-rows: 400", code == 400 and b"rows" in body, body[:300])
    big = upload_table([("r%d" % i, 1.0, 2.0) for i in range(10)]) + b" " * (1100 << 10)
    code, _, body = multipart(s, "/tap/sync", p, [("t", big)])
    check("upload over --max-upload: 413", code == 413, "%d %s" % (code, body[:200]))
    check("still answers", request(s, "GET", "/tap/availability")[0] == 200)


def uploads(a, s, cat, work):
    rows = targets(cat)
    want = tavmatch_pairs(a, cat, work, rows, 7.2)
    check("tavmatch finds pairs", len(want) > 50, str(len(want)))
    p = {"LANG": "ADQL", "QUERY": JOIN % 0.002, "UPLOAD": "t,param:tab", "MAXREC": "100000"}
    code, _, body = multipart(s, "/tap/sync", p, [("tab", upload_table(rows))])
    got = sorted((r["name"], r["id"]) for r in td_rows(body)[1])
    check("upload join (multipart) equals tavmatch --all", code == 200 and got == want,
          "%d vs %d pairs %s" % (len(got), len(want), body[:300]))
    astropy_parses("upload join", body)
    # DISTANCE as the join condition, the other order of 1 =, CSV.
    q = ("SELECT u.name, s.id FROM TAP_UPLOAD.t AS u JOIN tav.main AS s ON "
         "DISTANCE(POINT('ICRS', s.ra, s.dec), POINT('ICRS', u.ra, u.dec)) < 0.002")
    code, _, body = multipart(s, "/tap/sync", dict(p, QUERY=q, FORMAT="csv"), [("tab", upload_table(rows))])
    got = sorted((r["name"], r["id"]) for r in csv.DictReader(io.StringIO(body.decode())))
    check("upload join by DISTANCE, CSV", code == 200 and got == want, "%d vs %d" % (len(got), len(want)))
    # A large upload goes to the work directory while it comes in (and leaves nothing there).
    many = [("m%d" % i, (i * 0.37) % 360, ((i * 0.11) % 170) - 85) for i in range(90000)]
    code, _, body = multipart(s, "/tap/sync", dict(p, QUERY=JOIN % 0.0001), [("tab", upload_table(many))])
    check("an upload of 90,000 rows (spooled) answers", code == 200, body[:300])


def job_path(loc):
    return urllib.parse.urlparse(loc).path


def wait_done(s, path, limit=60):
    t0 = time.time()
    while time.time() - t0 < limit:
        code, _, body = request(s, "GET", path + "?WAIT=5")
        ph = ET.fromstring(body).findtext(UWS + "phase")
        if ph not in ("PENDING", "QUEUED", "EXECUTING"):
            return ph, body
    return None, b""


def uws(a, s, work_dir):
    q = CONE % (150, 20, 2)
    code, h, _ = form(s, "/tap/async", {"LANG": "ADQL", "QUERY": q, "MAXREC": "5000", "RUNID": "r1"})
    loc = h.get("Location") or ""
    check("create: 303 to the job", code == 303 and "/tap/async/" in loc, loc)
    job = job_path(loc)
    code, _, body = request(s, "GET", job)
    root = ET.fromstring(body)
    check("new job PENDING, its parameters", root.findtext(UWS + "phase") == "PENDING" and
          any(p.get("id") == "query" and p.text == q for p in root.iter(UWS + "parameter")), body[:500])
    check("phase as text", request(s, "GET", job + "/phase")[2] == b"PENDING")
    listing = ET.fromstring(request(s, "GET", "/tap/async")[2])
    check("the job list names it", any(r.get("id") == job.rsplit("/", 1)[1] for r in listing.iter(UWS + "jobref")))
    # executionduration and destruction: read and set.
    check("set executionduration", form(s, job + "/executionduration", {"EXECUTIONDURATION": "30"})[0] == 303)
    check("executionduration reads back", request(s, "GET", job + "/executionduration")[2] == b"30")
    when = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 3600))
    check("set destruction", form(s, job + "/destruction", {"DESTRUCTION": when})[0] == 303)
    check("destruction reads back", request(s, "GET", job + "/destruction")[2].decode() == when)
    check("a bad destruction: 400", form(s, job + "/destruction", {"DESTRUCTION": "tomorrow"})[0] == 400)
    check("PHASE=SUSPEND: 400", form(s, job + "/phase", {"PHASE": "SUSPEND"})[0] == 400)
    # Run; WAIT until it ends; the result equals the sync answer.
    check("PHASE=RUN: 303", form(s, job + "/phase", {"PHASE": "RUN"})[0] == 303)
    ph, body = wait_done(s, job)
    check("the job COMPLETED", ph == "COMPLETED", body[:500])
    res = [r.get(XLINK + "href") for r in ET.fromstring(body).iter(UWS + "result")]
    check("one result, at results/result", len(res) == 1 and res[0].endswith(job + "/results/result"), str(res))
    code, h, result = request(s, "GET", job + "/results/result")
    check("the result equals the sync answer", code == 200 and result == sync(s, q, MAXREC="5000")[2])
    astropy_parses("async result", result)
    jid = job.rsplit("/", 1)[1]
    files = sorted(os.listdir(os.path.join(work_dir, "job-" + jid)))
    check("the work directory holds the result alone", files == ["result.vot"], str(files))
    check("work directory 0700", os.stat(work_dir).st_mode & 0o777 == 0o700)
    code, h, _ = request(s, "DELETE", job)
    check("DELETE: 303 to the list", code == 303 and (h.get("Location") or "").endswith("/tap/async"))
    check("deleted: 404", request(s, "GET", job)[0] == 404)
    check("deleted: its files are gone", not os.path.exists(os.path.join(work_dir, "job-" + jid)))
    # A bad query: ERROR, the reason in error; ACTION=DELETE; ABORT of a pending job.
    code, h, _ = form(s, "/tap/async", {"LANG": "ADQL", "QUERY": "SELECT FROM", "PHASE": "RUN"})
    job = job_path(h.get("Location") or "")
    ph, body = wait_done(s, job)
    code, _, err = request(s, "GET", job + "/error")
    check("a bad query: ERROR, error is a VOTable ERROR", ph == "ERROR" and st.votable(err)[0] == "ERROR" and
          ET.fromstring(body).find(UWS + "errorSummary") is not None, body[:400])
    check("ACTION=DELETE: 303", form(s, job, {"ACTION": "DELETE"})[0] == 303 and request(s, "GET", job)[0] == 404)
    code, h, _ = form(s, "/tap/async", {"LANG": "ADQL", "QUERY": q})
    job = job_path(h.get("Location") or "")
    form(s, job + "/phase", {"PHASE": "ABORT"})
    check("ABORT of a pending job: ABORTED", request(s, "GET", job + "/phase")[2] == b"ABORTED")
    check("an unknown job: 404", request(s, "GET", "/tap/async/0000000000000000/phase")[0] == 404)
    # An upload with the job, run later.
    rows = targets(s.cat, 8)  # within --max-upload-rows 10
    code, h, _ = multipart(s, "/tap/async", {"LANG": "ADQL", "QUERY": JOIN % 0.002, "UPLOAD": "t,param:t"},
                           [("t", upload_table(rows))])
    job = job_path(h.get("Location") or "")
    form(s, job + "/phase", {"PHASE": "RUN"})
    ph, body = wait_done(s, job)
    check("an async upload join COMPLETED", ph == "COMPLETED", body[:400])
    request(s, "DELETE", job)


def limits(a, cat, work):
    # At most --max-jobs; each gone after --job-lifetime with its files.
    wd = os.path.join(work, "given-work")
    os.mkdir(wd, 0o755)
    foreign = os.path.join(wd, "not-the-servers")
    open(foreign, "w").write("kept\n")
    s = st.Server(a, cat, "--max-jobs", "2", "--job-lifetime", "2", "--work-dir", wd, "--work-max", "2K")
    s.cat = cat
    try:
        locs = [form(s, "/tap/async", {"LANG": "ADQL", "QUERY": CONE % (150, 20, 2)})[1].get("Location")
                for _ in range(2)]
        code, _, body = form(s, "/tap/async", {"LANG": "ADQL", "QUERY": "x"})
        check("a third job past --max-jobs 2: 503", code == 503, body[:200])
        # Uploads that wait with a job count in the room for results.
        for l in locs:
            request(s, "DELETE", job_path(l))
        big = upload_table([("r%d" % i, 1.0, 2.0) for i in range(100)])
        code, _, body = multipart(s, "/tap/async", {"LANG": "ADQL", "QUERY": "x", "UPLOAD": "t,param:t"},
                                  [("t", big)])
        check("an upload past --work-max for a job: 503", code == 503, "%d %s" % (code, body[:200]))
        locs = [form(s, "/tap/async", {"LANG": "ADQL", "QUERY": CONE % (150, 20, 2)})[1].get("Location")
                for _ in range(2)]
        time.sleep(3.5)
        check("jobs gone after --job-lifetime", all(request(s, "GET", job_path(l))[0] == 404 for l in locs))
        check("and their directories", [n for n in os.listdir(wd) if n.startswith("job-")] == [])
        # A result larger than --work-max: ERROR, nothing kept.
        code, h, _ = form(s, "/tap/async", {"LANG": "ADQL", "QUERY": CONE % (150, 20, 2), "PHASE": "RUN"})
        ph, body = wait_done(s, job_path(h.get("Location")))
        check("a result past --work-max: ERROR", ph == "ERROR" and b"room" in body, body[:400])
    finally:
        stop(s)
    check("the stop leaves the given work directory and what was there",
          os.path.isdir(wd) and os.listdir(wd) == ["not-the-servers"], str(os.listdir(wd)))


def stop(s):
    """Stops the server: status 0, else its log (a sanitizer's report) is shown."""
    rc = s.stop()
    check("stops cleanly", rc == 0, s.log()[-3000:])


def protocol(a, work):
    try:
        import astropy.io.votable  # noqa: F401
    except ImportError:
        return st.skip(a, "astropy")
    cat = st.make_catalogue(a, work)
    wd = os.path.join(work, "work")
    s = st.Server(a, cat, "--work-dir", wd, "--max-upload", "1M", "--max-upload-rows", "10")
    s.cat = cat
    try:
        vosi(s)
        sync_formats(a, s, cat)
        refused(a, s, work)
        uws(a, s, wd)
    finally:
        stop(s)
    check("the work directory it made is removed at the stop", not os.path.exists(wd))
    s = st.Server(a, cat)
    s.cat = cat
    try:
        uploads(a, s, cat, work)
    finally:
        stop(s)
    limits(a, cat, work)


# ---------------------------------------------------------------------------

# taplint's stages the service must pass without an error line.
STAGES = "TMV TME TMS TMC CPV CAP AVV QGE QPO QAS UWS MDQ UPL"
# The one error taplint reports by design: TAPRegExt asks a service with
# uploads to fetch URLs too, and this one fetches nothing from the network.
ALLOWED_ERRORS = ("E-CAP-MUPM",)


def clients(a, work):
    try:
        sys.path.insert(0, "/usr/lib/python3/dist-packages")
        import pyvo
        from astropy.table import Table
    except ImportError:
        return st.skip(a, "pyvo")
    stilts = shutil.which("stilts")
    if not stilts:
        return st.skip(a, "stilts")
    cat = st.make_catalogue(a, work)
    # The clients of this run all come from 127.0.0.1, and taplint's Java
    # keeps the connections of answers it did not read to their end open:
    # room for them above the default of 32 an address.
    s = st.Server(a, cat, "--max-records", "5000", "--per-address", "256")
    s.cat = cat
    try:
        svc = pyvo.dal.TAPService(s.base + "tap")
        q = CONE % (150, 20, 2)
        scs = sorted(r["id"] for r in st.votable(s.get("/scs?RA=150&DEC=20&SR=2&VERB=3")[2])[2])
        for how in ("run_sync", "run_async"):
            try:
                t = getattr(svc, how)(q).to_table()
                check("pyvo %s: the cone equals /scs" % how, sorted(str(x) for x in t["id"]) == scs,
                      "%d vs %d" % (len(t), len(scs)))
            except Exception as e:
                check("pyvo %s" % how, False, repr(e)[:400])
        rows = targets(cat)
        want = tavmatch_pairs(a, cat, work, rows, 7.2)
        up = Table(rows=rows, names=("name", "ra", "dec"))
        for how in ("run_sync", "run_async"):
            try:
                t = getattr(svc, how)(JOIN % 0.002, uploads={"t": up}, maxrec=100000).to_table()
                got = sorted((str(r["name"]), str(r["id"])) for r in t)
                check("pyvo %s with an upload equals tavmatch --all" % how, got == want,
                      "%d vs %d" % (len(got), len(want)))
            except Exception as e:
                check("pyvo %s with an upload" % how, False, repr(e)[:400])
        try:
            svc.run_sync("SELECT * FROM tav.main GROUP BY id")
            check("pyvo: an unsupported query raises", False)
        except pyvo.dal.DALQueryError as e:
            check("pyvo: an unsupported query raises with the reason", "GROUP" in str(e), str(e))
        except Exception as e:
            check("pyvo: an unsupported query raises DALQueryError", False, repr(e))
        # stilts tapquery: sync and async, with an upload.
        f = os.path.join(work, "targets.vot")
        with open(f, "wb") as fh:
            fh.write(upload_table(rows))
        for mode in ("sync=true", "sync=false"):
            out = os.path.join(work, "tq.csv")
            p = subprocess.run([stilts, "tapquery", "tapurl=" + s.base + "tap", mode, "adql=" + JOIN % 0.002,
                                "nupload=1", "upload1=" + f, "upname1=t", "maxrec=100000", "out=" + out, "ofmt=csv"],
                               capture_output=True, text=True, timeout=120)
            got = sorted((r["name"], r["id"]) for r in csv.DictReader(open(out))) if p.returncode == 0 else []
            check("stilts tapquery %s with an upload equals tavmatch --all" % mode, got == want,
                  p.stderr[-600:])
        # taplint: no error line in its stages, but the one by design.
        p = subprocess.run([stilts, "taplint", "tapurl=" + s.base + "tap", "stages=" + STAGES,
                            "maxrepeat=3", "truncate=300"], capture_output=True, text=True, timeout=280)
        report = p.stdout + p.stderr
        with open(os.path.join(a.out, "taplint.txt"), "w") as fh:
            fh.write(report)
        errors = [l for l in report.splitlines() if re.match(r"^E-", l) and not l.startswith(ALLOWED_ERRORS)]
        check("taplint: no error line", p.returncode == 0 and not errors and "Totals" in report,
              "\n".join(errors[:20]))
        warnings = sorted(set(l.split()[0].rsplit("-", 1)[0] for l in report.splitlines() if l.startswith("W-")))
        print("taplint warnings: %s" % " ".join(warnings))
    finally:
        stop(s)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["protocol", "clients"])
    p.add_argument("--tavserve", required=True)
    p.add_argument("--tav", required=True)
    p.add_argument("--tavmake", required=True)
    p.add_argument("--tavmatch", required=True)
    p.add_argument("--require", action="store_true")
    p.add_argument("--out", default=os.getcwd())
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tavserve-tap-")
    try:
        rc = {"protocol": protocol, "clients": clients}[a.kind](a, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if rc == 77:
        sys.exit(77)
    if st.failures:
        print("%d checks failed" % len(st.failures))
        sys.exit(1)
    print("%s: all checks passed" % a.kind)


if __name__ == "__main__":
    main()
