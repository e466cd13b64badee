#!/usr/bin/env python3
"""tavserve as its clients meet it, on a catalogue written by tavmake.

  serve_test.py KIND --tavserve P --tav P --tavmake P [--require] [--out DIR]

KIND is one of
  service   the cone searches compared with tav's own answers and with the
            decoded values, the identifier look-up, the metadata, bright
            stars, damaged catalogues, the page's typed positions, the command
            line and the stop on SIGTERM and SIGHUP with a request in flight
            (standard library only)
  bad       the table of bad requests, a stalled half request, and the server
            still answering afterwards
  slow      2,000 clients sending their request heads a byte at a time
  pyvo      pyvo and STILTS (cone and votlint) against the service
  browser   Chromium through Selenium: the web page, its form, chart and links
  load      a short wrk run on 10' cones: no request may fail, and a sanitizer
            build of tavserve reports nothing
  heavy     large searches streamed and queued (whole or 503), clients that
            leave, a source identifier 30,000 stars share, a dense cone
  soak      mixed load for a sanitizer build: cones, large searches, slow
            heads and bodies, smuggling shapes, a normal client throughout
            (TAV_SOAK_SECONDS, default 15)
Exit status 77: a client that KIND needs is missing (without --require).
"""
import argparse
import csv
import html
import http.client
import io
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

NS = "{http://www.ivoa.net/xml/VOTable/v1.3}"
failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append(name)
        print("FAIL %s %s" % (name, detail))
    return ok


def skip(a, what):
    print("skipped: %s not found" % what)
    if a.require:
        check(what + " present", False)
        return 1
    return 77


class Server:
    """A tavserve on a free loopback port; the port is read from its start line."""

    def __init__(self, a, cat, *extra):
        self.proc = subprocess.Popen([a.tavserve, "--catalogue", cat, "--port", "0"] + list(extra),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("serving %s at http://127.0.0.1:" % cat):
            self.proc.kill()
            raise SystemExit("tavserve did not start: %r %r" % (line, self.proc.stderr.read()))
        self.port = int(line.rstrip().rstrip("/").rsplit(":", 1)[1])
        self.base = "http://127.0.0.1:%d/" % self.port
        # The log is read as it comes: a server whose standard error fills
        # its pipe would block in a write and never stop.
        self.err = []
        self.reader = threading.Thread(target=lambda: self.err.extend(iter(self.proc.stderr.readline, b"")))
        self.reader.start()

    def log(self):
        """What the server wrote to standard error (whole once it has stopped)."""
        return b"".join(self.err).decode(errors="replace")

    def get(self, path, method="GET", timeout=30):
        st, headers, body = self.get_h(path, method, timeout)
        return st, headers.get("Content-Type") or "", body

    def get_h(self, path, method="GET", timeout=30):
        """The status, the headers and the body."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        c.request(method, path)
        r = c.getresponse()
        body = r.read()
        c.close()
        return r.status, r.headers, body

    def stop(self):
        # The server's own bound on its stop is --timeout (10 s) and 2 s.
        self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            rc = None
        self.reader.join(10)
        return rc


def make_catalogue(a, work, stars=50000, seed=7):
    cat = os.path.join(work, "sky")
    subprocess.run([a.tavmake, "synth", cat, "--stars", str(stars), "--seed", str(seed),
                    "--truth", cat + ".truth"], check=True, stdout=subprocess.DEVNULL)
    return cat


def truth(cat):
    """Every star as the library decodes it: id -> (ra, dec, mag) texts."""
    out = {}
    for line in open(cat + ".truth"):
        w = line.split()
        out["%05d%05d" % (int(w[0]), int(w[1]))] = (w[2], w[3], w[5])
    return out


# Stars brighter than magnitude 0 and a faint neighbour of each.
BRIGHT = [("101.28715", "-16.71612", "-1.46"), ("95.98796", "-52.69566", "-0.74"),
          ("213.91530", "19.18241", "-0.05"), ("101.3", "-16.7", "11.5"), ("214.0", "19.2", "12.0")]


def make_bright(a, work):
    cat = os.path.join(work, "bright")
    table = os.path.join(work, "bright.txt")
    with open(table, "w") as f:
        f.write("ra,dec,mag\n" + "".join(",".join(r) + "\n" for r in BRIGHT))
    subprocess.run([a.tavmake, "import", cat, table, "--header", "--quiet"], check=True)
    return cat


def same_rows(got, want):
    """The service's rows (full precision) against tav's printed ones."""
    return len(got) == len(want) and all(
        g[0] == w[0] and abs(g[1] - w[1]) <= 6e-6 and abs(g[2] - w[2]) <= 6e-6 and
        abs(g[3] - w[3]) <= 0.006 and abs(g[4] - w[4]) <= 0.006 for g, w in zip(got, want))


def tav_rows(a, cat, ra, dec, amin, n, sort="11", extra=()):
    """The stars tav prints for a cone, as a user asks it: (id, ra, dec, mag, dist)."""
    env = dict(os.environ, TAVDAT=cat, TAVBIN=cat)
    pos = "%.9f %+.9f" % (ra, dec)
    out = subprocess.run([a.tav, "-s", sort, "-n", str(n)] + list(extra) +
                         ["-r", "%.9f" % amin, "-c", pos],
                         env=env, check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        if line[:1].isdigit():
            w = line.split()
            rows.append((w[0], float(w[1]), float(w[2]), float(w[4]), float(line.split(";")[1].split()[0])))
    return rows


def votable(body):
    """QUERY_STATUS, the Error INFO value and the rows (as dicts) of an answer."""
    root = ET.fromstring(body)
    status = error = None
    for info in root.iter(NS + "INFO"):
        if info.get("name") == "QUERY_STATUS":
            status = info.get("value")
        if info.get("name") == "Error":
            error = info.get("value")
    names = [f.get("name") for f in root.iter(NS + "FIELD")]
    rows = [dict(zip(names, [td.text or "" for td in tr.findall(NS + "TD")]))
            for tr in root.iter(NS + "TR")]
    return status, error, rows, root


# The cones compared with tav: (name, ra, dec, sr deg, maxrec, extra params)
CONES = [
    ("plain", 150.0, 20.0, 2.0, 500, ""),
    ("north pole", 33.0, 90.0, 3.0, 500, ""),
    ("south pole", 0.0, -90.0, 3.0, 500, ""),
    ("across ra 0", 0.0, 10.0, 2.5, 500, ""),
    ("ra 359.9", 359.9, -30.0, 2.0, 500, ""),
    ("empty", 200.0, 45.0, 0.001, 500, ""),
    ("overflow", 120.0, -45.0, 6.0, 7, ""),
    ("exactly full", 150.0, 20.0, 2.0, None, ""),
    ("magnitudes, by mag", 80.0, 5.0, 5.0, 500, "&MAGMIN=12&MAGMAX=15.5&SORT=mag"),
]


def service(a, work):
    cat = make_catalogue(a, work)
    s = Server(a, cat, "--max-records", "999")
    try:
        for name, ra, dec, sr, maxrec, extra in CONES:
            want_all = tav_rows(a, cat, ra, dec, sr * 60, 1000,
                                sort="5" if "SORT=mag" in extra else "11",
                                extra=("-m", "12", "15.5") if "MAGMIN" in extra else ())
            if maxrec is None:
                maxrec = len(want_all)
            q = "scs?RA=%r&DEC=%r&SR=%r&MAXREC=%d%s" % (ra, dec, sr, maxrec, extra)
            st, ctype, body = s.get("/" + q)
            status, _, rows, _ = votable(body)
            got = [(r["id"].replace("-", ""), float(r["ra"]), float(r["dec"]), float(r["mag"]),
                    float(r["dist"])) for r in rows]
            want = want_all[:maxrec]
            check(name + ": rows equal tav's", same_rows(got, want), "%d vs %d rows" % (len(got), len(want)))
            check(name + ": status", st == 200 and status == ("OVERFLOW" if len(want_all) > maxrec else "OK"),
                  "%s %s" % (st, status))
            if name == "overflow":
                check("overflow: some stars", len(want_all) > maxrec, str(len(want_all)))
            if name == "empty":
                check("empty: no stars", not rows)
        # SCS fields, VERB levels and the CSV of the same search.
        _, _, body = s.get("/scs?RA=150&DEC=20&SR=1")
        _, _, rows2, root = votable(body)
        # Every position and magnitude as the library decodes it, exactly.
        known = truth(cat)
        exact = [r["id"] for r in rows2 if (float(r["ra"]), float(r["dec"]), float(r["mag"])) !=
                 tuple(float(v) for v in known[r["id"].replace("-", "")][:2]) +
                 (float("%.7g" % float(known[r["id"].replace("-", "")][2])),)]
        check("positions as decoded", rows2 and not exact, str(exact[:3]))
        types = {f.get("name"): (f.get("datatype"), f.get("unit")) for f in root.iter(NS + "FIELD")}
        check("distances in full precision", types.get("dist") == ("double", "arcmin") and
              types.get("pa") == ("double", "deg"), str(types))
        ucds = {f.get("name"): f.get("ucd") for f in root.iter(NS + "FIELD")}
        check("scs ucds", (ucds.get("id"), ucds.get("ra"), ucds.get("dec")) ==
              ("ID_MAIN", "POS_EQ_RA_MAIN", "POS_EQ_DEC_MAIN"), str(ucds))
        for verb, n in (("1", 3), ("2", 10), ("3", 15)):
            _, _, b = s.get("/scs?RA=150&DEC=20&SR=1&VERB=" + verb)
            check("VERB=%s columns" % verb, len(list(ET.fromstring(b).iter(NS + "FIELD"))) == n)
        st, ctype, b = s.get("/scs?RA=150&DEC=20&SR=1&FORMAT=csv")
        crows = list(csv.DictReader(io.StringIO(b.decode())))
        check("csv", st == 200 and ctype.startswith("text/csv") and
              [r["id"] for r in crows] == [r["id"] for r in rows2] and rows2, ctype)
        st, ctype, b = s.get("/scs?RA=150&DEC=20&SR=1&FORMAT=tsv")
        check("tsv", st == 200 and b.count(b"\n") == len(rows2) + 1 and b"\t" in b)
        # Identifier look-up: the first star of the cone, and a missing one.
        # Identifier look-up: the first star of the cone in each spelling
        # (as tav -g takes it, as the tables write it, as tav prints it),
        # and a missing one.
        first = rows2[0]["id"]
        for form in ("%d-%d" % (int(first[:5]), int(first[6:])), first, first.replace("-", "")):
            st, _, b = s.get("/star/%s?VERB=3" % form)
            status, _, rows, _ = votable(b)
            check("star look-up " + form, status == "OK" and [r["id"] for r in rows] == [first] and
                  "dist" not in rows[0], str(rows))
        for missing in ("1-99999", "99999-1"):
            st, _, b = s.get("/star/" + missing)
            check("star not there: " + missing, st == 404 and votable(b)[1] == "no such star " + missing
                  and cat.encode() not in b and b".TAV" not in b, "%s %r" % (st, b[-300:]))
        # Stars without an epoch come last, sorted either way.
        for sort in ("epoch", "-epoch"):
            _, _, rows, _ = votable(s.get("/scs?RA=150&DEC=20&SR=10&VERB=3&MAXREC=999&SORT=" + sort)[2])
            ep = [r["epoch"] for r in rows]
            known = [float(e) for e in ep if e]
            check("SORT=%s: missing epochs last" % sort, "" in ep and ep.index("") == len(known) and
                  known == sorted(known, reverse=sort[0] == "-"), str(ep[:5] + ep[-5:]))
        # SR=0 asks for the columns: every field, no rows (pyvo's describe()).
        status, _, rows, root = votable(s.get("/scs?RA=0&DEC=0&SR=0")[2])
        check("SR=0", status == "OK" and rows == [] and len(list(root.iter(NS + "FIELD"))) == 15)
        # A right ascension of -0 or -360 is 0.
        want = votable(s.get("/scs?RA=0&DEC=10&SR=2.5")[2])[2]
        for ra in ("-0", "-0.0", "360"):
            status, _, rows, _ = votable(s.get("/scs?RA=%s&DEC=10&SR=2.5" % ra)[2])
            check("RA=%s is 0" % ra, status == "OK" and rows == want and rows, str(status))
        # Metadata and the registry's records.
        status, _, rows, root = votable(s.get("/scs?FORMAT=METADATA")[2])
        check("metadata", status == "OK" and rows == [] and
              len(list(root.iter(NS + "FIELD"))) == 15)
        st, _, b = s.get("/capabilities")
        check("capabilities", st == 200 and b"ivo://ivoa.net/std/ConeSearch" in b and
              ("http://127.0.0.1:%d/scs?" % s.port).encode() in b, b[:300])
        c = http.client.HTTPConnection("127.0.0.1", s.port, timeout=30)
        c.request("GET", "/capabilities", headers={"Host": "evil.example:99"})
        b = c.getresponse().read()
        c.close()
        check("capabilities: not from Host", b"evil" not in b and
              ("http://127.0.0.1:%d/scs?" % s.port).encode() in b, b[:300])
        check("health", s.get("/health")[:1] == (200,))
        # The most records by default: 10,000, and OVERFLOW beyond.
        big = Server(a, cat, "--max-radius", "90")
        try:
            status, _, rows, _ = votable(big.get("/scs?RA=0&DEC=0&SR=90&MAXREC=5000&VERB=1")[2])
            check("MAXREC=5000", status == "OVERFLOW" and len(rows) == 5000, "%s %d" % (status, len(rows)))
            # A MAXREC above --max-records, of any length, is cut to it.
            for maxrec in ("20000", "99999999999999999999", "0000000000030000"):
                status, _, rows, _ = votable(big.get("/scs?RA=0&DEC=0&SR=90&VERB=1&MAXREC=" + maxrec)[2])
                check("MAXREC=%s above --max-records" % maxrec, status == "OVERFLOW" and len(rows) == 10000,
                      "%s %d" % (status, len(rows)))
            st, _, b = big.get("/scs?RA=0&DEC=0&SR=90&MAXREC=99999999999999999999&FORMAT=csv")
            check("MAXREC clamped: csv", st == 200 and b.count(b"\n") == 10001 and b",True," in b, str(st))
        finally:
            check("big answers: stops cleanly", big.stop() == 0)
        bright(a, work)
    finally:
        if s.proc.poll() is None:
            s.stop()
    # SIGTERM or SIGHUP while a search runs: that request is answered, then status 0.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        s = Server(a, cat, "--max-records", "999")
        result = {}
        t = threading.Thread(target=lambda: result.update(
            r=s.get("/scs?RA=120&DEC=-45&SR=10&MAXREC=999")))
        t.start()
        time.sleep(0.05)
        s.proc.send_signal(sig)
        try:
            rc = s.proc.wait(20)
        except subprocess.TimeoutExpired:
            s.proc.kill()
            rc = None
        t.join(30)
        st, _, b = result.get("r", (None, None, b""))
        name = signal.Signals(sig).name
        check(name + ": the request in flight answered",
              st == 200 and votable(b)[0] in ("OK", "OVERFLOW"), str(st))
        check(name + ": status 0", rc == 0, str(rc))
    page(a, cat)
    failing(a, work, cat)
    command_line(a, cat)


def bright(a, work):
    """Stars brighter than magnitude 0 come without a limit, and with any real limits."""
    cat = make_bright(a, work)
    s = Server(a, cat)
    try:
        ids = lambda q: [("%.3f" % float(r["ra"]), float(r["mag"])) for r in votable(s.get(q)[2])[2]]
        check("bright: no limit by default", ids("/scs?RA=101.287&DEC=-16.716&SR=0.5&SORT=mag") ==
              [("101.287", -1.46), ("101.300", 11.5)], str(ids("/scs?RA=101.287&DEC=-16.716&SR=0.5")))
        check("bright: MAGMIN=-5", ids("/scs?RA=101.287&DEC=-16.716&SR=0.5&MAGMIN=-5&MAGMAX=0") ==
              [("101.287", -1.46)])
        check("bright: MAGMAX=-0.5", [m for _, m in ids("/scs?RA=0&DEC=0&SR=0&MAXREC=0")] == [] and
              ids("/scs?RA=101&DEC=-20&SR=5&MAGMAX=-0.5&SORT=mag") == [("101.287", -1.46)])
        st, _, b = s.get("/?pos=06+45+08.9+-16+42+58&r=1")
        check("bright: the page shows Sirius", st == 200 and b"-1.46" in b, str(st))
    finally:
        check("bright: stops cleanly", s.stop() == 0)


# A table with its own identifiers: a space, UTF-8, and digits alone.
SOURCES = [("HD 48915", "101.28715", "-16.71612", "-1.46"),
           ("Gaia DR3 4295806720123456789", "213.91530", "19.18241", "-0.05"),
           ("\u03b1 Lyr", "279.23473", "38.78369", "0.03"),
           ("5459", "219.90206", "-60.83399", "-0.01")]


def sources(a, work):
    """The imported table's identifiers: a source_id column in every table,
    and /star/<source id> beside /star/R-N."""
    cat = os.path.join(work, "ids")
    table = os.path.join(work, "ids.csv")
    with open(table, "w", encoding="utf-8") as f:
        f.write("name,ra,dec,mag\n" + "".join(",".join(r) + "\n" for r in SOURCES))
    subprocess.run([a.tavmake, "import", cat, table, "--quiet", "--id-column", "name"], check=True)
    s = Server(a, cat)
    try:
        for name, ra, dec, mag in SOURCES:
            st, _, b = s.get("/star/" + urllib.parse.quote(name) + "?FORMAT=csv")
            rows = list(csv.DictReader(io.StringIO(b.decode())))
            check("sources: /star/%s" % name, st == 200 and len(rows) == 1 and
                  rows[0]["source_id"] == name and abs(float(rows[0]["ra"]) - float(ra)) < 1e-5, b[:300])
            st, _, b = s.get("/scs?RA=%s&DEC=%s&SR=0.01" % (ra, dec))
            _, _, trs, _ = votable(b)
            check("sources: cone's source_id", [r.get("source_id") for r in trs] == [name], str(trs))
        st, _, b = s.get("/star/no%20such")
        check("sources: a missing source is 404 without a path",
              st == 404 and b"no such star no such" in b and cat.encode() not in b, b[:300])
        st, _, b = s.get("/star/%s?FORMAT=csv" % csv.DictReader(io.StringIO(
            s.get("/star/5459?FORMAT=csv")[2].decode())).__next__()["id"])
        check("sources: /star/R-N still", st == 200 and b",5459\n" in b, b[:300])
        # Ten digits name the TAV star when no imported identifier has them.
        tav_id = csv.DictReader(io.StringIO(b.decode())).__next__()["id"]
        st, _, b = s.get("/star/%s?FORMAT=csv" % tav_id.replace("-", ""))
        check("sources: /star/ten digits", st == 200 and b",5459\n" in b, b[:300])
        # The page shows the imported identifiers too.
        st, _, b = s.get("/?pos=101.28715+-16.71612&r=1")
        check("sources: the page's source_id column", st == 200 and b"<th>source_id</th>" in b and
              b"<td>HD 48915</td>" in b, b[-600:])
    finally:
        check("sources: stops cleanly", s.stop() == 0)


def failing(a, work, cat):
    """Damaged region files give the stars of the rest with a warning; damaged
    region tables stop the start."""
    broken = os.path.join(work, "broken")
    shutil.copytree(cat, broken)
    env = dict(os.environ, TAVDAT=broken, TAVBIN=broken)
    v = subprocess.run([a.tav, "-v", "-c", "10 +20", "-r", "5"], env=env, capture_output=True,
                       text=True).stdout
    region = [w for w in v.split() if w.startswith(broken) and w.endswith(".TAV")]
    check("a region in the cone", bool(region), v[:500])
    # A region file shorter than its header says: the stars that are there,
    # and a warning.
    s = Server(a, broken, "--cache", "0")
    try:
        want = votable(s.get("/scs?RA=10&DEC=20&SR=3")[2])[2]
        os.truncate(region[0], os.path.getsize(region[0]) - 1)
        st, _, b = s.get("/scs?RA=10&DEC=20&SR=3")
        status, _, rows, root = votable(b)
        warn = [i.get("value") for i in root.iter(NS + "INFO") if i.get("name") == "Warning"]
        check("short region: fewer stars, a warning", st == 200 and status == "OK" and
              0 < len(want) - len(rows) and len(warn) == 1 and b".TAV" not in b,
              "%d %d %s" % (len(want), len(rows), warn))
    finally:
        s.stop()
        shutil.rmtree(broken)
        shutil.copytree(cat, broken)
    # A damaged region file: the stars of the rest of the cone, a warning
    # without the path, and the file named in the server's log.
    s = Server(a, broken, "--cache", "0")
    try:
        want = votable(s.get("/scs?RA=10&DEC=20&SR=0.5")[2])[2]
        damaged = [r["id"] for r in want if r["id"].startswith("%05d-" % int(os.path.basename(region[0])[:-4]))]
        with open(region[0], "wb") as f:
            f.write(b"\0\xff" * 2500)
        st, _, b = s.get("/scs?RA=10&DEC=20&SR=0.5")
        status, _, rows, root = votable(b)
        warn = [i.get("value") for i in root.iter(NS + "INFO") if i.get("name") == "Warning"]
        check("damaged region: the other stars", st == 200 and status == "OK" and
              [r for r in want if r["id"] not in damaged] == rows and damaged and rows,
              "%s %s %d %d" % (st, status, len(rows), len(damaged)))
        check("damaged region: a warning without path", len(warn) == 1 and "could not be read" in warn[0]
              and broken.encode() not in b and b".TAV" not in b, str(warn))
        # The plain tables carry it in a header.
        for fmt in ("csv", "tsv"):
            st, h, b = s.get_h("/scs?RA=10&DEC=20&SR=0.5&FORMAT=" + fmt)
            check("damaged region: %s has the TAV-Warning header" % fmt, st == 200 and
                  "could not be read" in (h.get("TAV-Warning") or "") and b.count(b"\n") == len(rows) + 1,
                  "%s %s" % (st, h.get("TAV-Warning")))
        st, h, _ = s.get_h("/scs?RA=150&DEC=-20&SR=0.5&FORMAT=csv")
        check("sound region: no TAV-Warning", st == 200 and h.get("TAV-Warning") is None, str(h))
        st, _, b = s.get("/?pos=00+40+00+%2B20+00+00&r=30")
        check("damaged region: the page warns", st == 200 and b"could not be read" in b and
              b".TAV" not in b, str(st))
    finally:
        check("damaged region: stops cleanly", s.stop() == 0)
        log = s.log()
        check("damaged region: the log names the file", region[0] in log, log[-300:])
    # Damaged region tables: the server does not start.
    for name, damage, reason in (
            ("missing regions.bin", lambda p: os.remove(p), "regions.bin"),
            ("empty regions.bin", lambda p: open(p, "wb").close(), "is damaged"),
            ("regions.bin cut to 100 bytes", lambda p: os.truncate(p, 100), "is damaged")):
        shutil.rmtree(broken)
        shutil.copytree(cat, broken)
        for d in (broken, os.path.join(broken, "bin")):
            if os.path.exists(os.path.join(d, "regions.bin")):
                damage(os.path.join(d, "regions.bin"))
        p = subprocess.run([a.tavserve, "--catalogue", broken, "--port", "0"], capture_output=True,
                           text=True, timeout=30)
        check("%s: refused at start" % name, p.returncode == 1 and p.stdout == "" and
              p.stderr.startswith("tavserve: ") and reason in p.stderr, p.stderr)


# Typed positions of the page: (text, (ra, dec) in degrees) or (text, the
# words of the refusal).
POSITIONS = [
    ("101.287 -16.716", (101.287, -16.716)),
    ("06 45 08.9 -16 42 58", (101.287083, -16.716111)),
    ("06:45:08.9 -16:42:58", (101.287083, -16.716111)),
    ("10h20m30s +20d30m15s", (155.125, 20.504167)),
    ("10h20m30s +20d30m", (155.125, 20.5)),
    ("10h20m30.5s +20d30'15\"", (155.127083, 20.504167)),
    ("10h 20m 30s -0d30m", (155.125, -0.5)),
    ("155.125d +20.5d", (155.125, 20.5)),
    ("24 00 00 +90", (0.0, 90.0)),
    ("1e-1 -20", 'not understood at "e"'),
    ("10 +1e1", 'not understood at "e1"'),
    ("0x1p3 +10", 'not understood at "x1p3"'),
    ("abc +10", 'not understood at "abc"'),
    ("10 20", "with its sign"),
    ("-10 +20", "the right ascension comes first"),
    ("10 +20 -5", 'not understood at "-5"'),
    ("10h20m30 +20", "mixes numbers with and without letters"),
    ("10h20d +20", "the letters of"),
    ("10 +20h", "the letters of"),
    ("10.5 30 +20", "only the last number may have a fraction"),
    ("10 61 +20", "below 60"),
    ("25h +10", "at most 24h"),
    ("10 +91", "between -90 and +90"),
    ("10\u00b0 +20", "a character that is not understood"),
]


def page(a, cat):
    """The page's reading of typed positions, its text, and its chart bound."""
    s = Server(a, cat, "--max-radius", "180")
    try:
        for text, want in POSITIONS:
            st, _, b = s.get("/?r=1&pos=" + urllib.parse.quote(text))
            body = b.decode()
            if isinstance(want, tuple):
                m = body.split('id="summary">', 1)[-1].split("</p>")[0]
                try:
                    got = tuple(float(w.rstrip(".;")) for w in m.split(" of ", 1)[1].split()[:2])
                except (IndexError, ValueError):
                    got = None
                ok = st == 200 and got and all(abs(g - w) < 2e-6 for g, w in zip(got, want))
            else:
                got = body.split('id="error">', 1)[-1].split("</p>")[0]
                ok = st == 400 and html.escape(want, quote=True) in got
            check("position %r" % text, ok, "%s %r" % (st, got))
        # UTF-8 in, UTF-8 out.
        st, _, b = s.get("/?r=1&pos=" + urllib.parse.quote("\u00e9t\u00e9"))
        check("page: UTF-8 kept", st == 400 and 'value="\u00e9t\u00e9"'.encode() in b and b"\xc3\x83" not in b)
        # A radius beyond the chart's projection: no chart, and never NaN.
        st, _, b = s.get("/?pos=10+%2B20&r=120&unit=deg&magmin=30&magmax=31")
        check("page: no chart beyond 80 degrees", st == 200 and b'id="nochart"' in b and
              b"nan" not in b.lower(), str(st))
        st, _, b = s.get("/?pos=10+%2B20&r=60&unit=deg&magmin=30&magmax=31")
        check("page: a chart at 60 degrees", st == 200 and b"<svg" in b and b"nan" not in b.lower(), str(st))
        st, _, b = s.get("/")
        check("page: no magnitude limit by default", b'name="magmin" id="magmin" value=""' in b and
              b'name="magmax" id="magmax" value=""' in b)
    finally:
        check("page server stops cleanly", s.stop() == 0)


def command_line(a, cat):
    def run(*args):
        p = subprocess.run([a.tavserve] + list(args), capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout, p.stderr

    rc, out, _ = run("--help")
    check("--help", rc == 0 and out.startswith("usage: tavserve --catalogue DIR"))
    rc, out, _ = run("--version")
    check("--version", rc == 0 and out.startswith("tavserve "))
    for args in ([], ["--port", "70000", "--catalogue", cat], ["--max-records", "0", "--catalogue", cat],
                 ["--max-records", "1000001", "--catalogue", cat], ["--cache", "12X", "--catalogue", cat],
                 ["--bind", "localhost", "--catalogue", cat], ["--catalogue"], ["stray"],
                 ["--max-radius", "nan", "--catalogue", cat], ["--public-url", "http://x/<", "--catalogue", cat],
                 ["--per-address", "0", "--catalogue", cat]):
        rc, out, err = run(*args)
        check("usage error %s" % args, rc == 2 and out == "" and err.startswith("tavserve: "), err)
    for args in (["--frobnicate"], ["--frobnicate", "1"], ["--frobnicate=1", "--catalogue", cat],
                 ["--tav", "/usr/bin/tav", "--catalogue", cat]):
        rc, out, err = run(*args)
        check("unknown option %s" % args, (rc, out, err) ==
              (2, "", "tavserve: unknown option %s\nTry 'tavserve --help'.\n" % args[0].split("=")[0]), err)
    rc, out, err = run("--catalogue", os.path.join(cat, "nothing-here"))
    check("missing catalogue", rc == 1 and "not a directory" in err, err)
    empty = tempfile.mkdtemp(prefix="tavserve-empty-")
    rc, out, err = run("--catalogue", empty)
    check("empty catalogue", (rc, out, err) == (1, "", "tavserve: %s: the directory is empty\n" % empty), err)
    if os.geteuid() != 0:  # root reads a directory of mode 000
        os.chmod(empty, 0)
        rc, out, err = run("--catalogue", empty)
        check("unreadable catalogue", (rc, out) == (1, "") and "Permission denied" in err, err)
        os.chmod(empty, 0o700)
    os.rmdir(empty)


def raw(port, data, wait=10):
    """Sends bytes as they are and returns what comes back before the close."""
    s = socket.create_connection(("127.0.0.1", port), timeout=wait)
    try:
        s.sendall(data)
        got = b""
        while True:
            b = s.recv(65536)
            if not b:
                return got
            got += b
    except (ConnectionResetError, socket.timeout):
        return got
    finally:
        s.close()


# (name, request path or raw bytes, HTTP status, the reason's words or None)
BAD = [
    ("no parameters", "/scs", 200, "RA is missing"),
    ("no SR", "/scs?RA=10&DEC=20", 200, "SR is missing"),
    ("empty RA", "/scs?RA=&DEC=20&SR=1", 200, "RA is missing"),
    ("doubled RA", "/scs?RA=10&RA=11&DEC=20&SR=1", 200, "more than once"),
    ("doubled, other case", "/scs?RA=10&ra=11&DEC=20&SR=1", 200, "more than once"),
    ("RA=abc", "/scs?RA=abc&DEC=20&SR=1", 200, "RA is not a finite decimal number"),
    ("RA=10abc", "/scs?RA=10abc&DEC=20&SR=1", 200, "RA is not a finite"),
    ("hex RA", "/scs?RA=0x10&DEC=20&SR=1", 200, "RA is not a finite"),
    ("RA=NaN", "/scs?RA=NaN&DEC=20&SR=1", 200, "RA is not a finite"),
    ("DEC=inf", "/scs?RA=10&DEC=inf&SR=1", 200, "DEC is not a finite"),
    ("SR=1e999", "/scs?RA=10&DEC=20&SR=1e999", 200, "SR is not a finite"),
    ("SR=-1", "/scs?RA=10&DEC=20&SR=-1", 200, "SR must be 0 or above"),

    ("SR=1e308", "/scs?RA=10&DEC=20&SR=1e308", 200, "SR must be at most 10 degrees"),
    ("DEC=95", "/scs?RA=10&DEC=95&SR=1", 200, "DEC must lie between"),
    ("DEC=-90.001", "/scs?RA=10&DEC=-90.001&SR=1", 200, "DEC must lie between"),
    ("RA=1000", "/scs?RA=1000&DEC=0&SR=1", 200, "RA must lie between"),
    ("RA=400", "/scs?RA=400&DEC=0&SR=1", 200, "RA must lie between"),
    ("RA=-360", "/scs?RA=-360&DEC=0&SR=1", 200, "RA must lie between"),
    ("RA=-0.001", "/scs?RA=-0.001&DEC=0&SR=1", 200, "RA must lie between"),
    ("MAXREC=1e3", "/scs?RA=10&DEC=20&SR=1&MAXREC=1e3", 200, "MAXREC must be"),
    ("VERB=4", "/scs?RA=10&DEC=20&SR=1&VERB=4", 200, "VERB must be"),
    ("MAXREC=-1", "/scs?RA=10&DEC=20&SR=1&MAXREC=-1", 200, "MAXREC must be"),
    ("SORT=bogus", "/scs?RA=10&DEC=20&SR=1&SORT=bogus", 200, "SORT must name"),
    ("FORMAT=fits", "/scs?RA=10&DEC=20&SR=1&FORMAT=fits", 200, "FORMAT must be"),
    ("MAGMIN above MAGMAX", "/scs?RA=10&DEC=20&SR=1&MAGMIN=15&MAGMAX=10", 200, "the first is above"),
    ("MAGMIN=abc", "/scs?RA=10&DEC=20&SR=1&MAGMIN=abc", 200, "must be decimal numbers"),
    ("MAGMAX=inf", "/scs?RA=10&DEC=20&SR=1&MAGMAX=inf", 200, "must be decimal numbers"),
    ("bad identifier", "/star/1-2-3", 200, "an identifier is"),
    ("region 0", "/star/0-1", 200, "an identifier is"),
    ("csv error", "/scs?RA=10&DEC=95&SR=1&FORMAT=csv", 400, "ERROR: DEC"),
    ("NUL in a value", "/scs?RA=10%00junk&DEC=20&SR=1", 400, "NUL"),
    ("NUL in a name", "/scs?RA%00x=10&DEC=20&SR=1", 400, "NUL"),
    ("65 parameters", "/scs?RA=1&DEC=1&SR=1&" + "&".join("X%d=1" % i for i in range(62)), 400,
     "too many parameters"),
    ("doubled RA after 61 others", "/scs?" + "&".join("X%d=1" % i for i in range(61)) +
     "&RA=1&DEC=1&SR=1&RA=2", 400, "too many parameters"),
    ("1,000 parameters in 7 kB", "/scs?" + "&".join("X%d=1" % i for i in range(1000)), 400,
     "too many parameters"),
    ("a 9,000-byte URL", "/scs?RA=" + "1" * 9000 + "&DEC=0&SR=1", 414, None),
    ("a 65,000-byte URL", "/scs?RA=" + "1" * 65000 + "&DEC=0&SR=1", 414, None),
    ("a 65,000-byte URL, raw", b"GET /scs?RA=" + b"1" * 65000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414, None),
    ("100 kB query", "/scs?RA=" + "1" * 100000 + "&DEC=0&SR=1", 414, None),
    ("100 kB of parameters", "/scs?" + "&".join("X%d=1" % i for i in range(20000)), 414, None),
    ("unknown path", "/etc/passwd", 404, None),
    ("dot-dot", b"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, None),
    ("encoded dot-dot", "/star/%2e%2e%2f%2e%2e%2fetc", 404, None),
    ("scs below", "/scs/x?RA=1&DEC=1&SR=1", 404, None),
    ("page: bad position", "/?pos=%2B10+20&r=1", 400, "the right ascension comes first"),
    ("page: unit", "/?pos=10+%2B20&r=1&unit=furlong", 400, "unit must be"),
    ("page: radius too big", "/?pos=10+%2B20&r=11&unit=deg", 400, "at most 10 deg"),
    ("POST", ("POST", "/scs?RA=10&DEC=20&SR=1"), 405, None),
    ("OPTIONS", ("OPTIONS", "/scs"), 405, None),
    ("PUT", ("PUT", "/"), 405, None),
    ("not HTTP", b"HELLO THERE\r\n\r\n", 400, None),
    ("Content-Length: -1", b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400, None),
    ("Content-Length: abc", b"GET /scs HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400, None),
    ("Content-Length: 10^20", b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n",
     413, None),
    # Heads that would let a body be read as a second request, or leave the
    # client waiting: refused at once, and the connection closed.
    ("two Content-Lengths", b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 37\r\n\r\n"
     b"GET /star/99999-1 HTTP/1.1\r\nHost: x\r\n\r\n", 400, "more than one Content-Length"),
    ("Content-Length twice, the same", b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
     b"Content-Length: 0\r\n\r\n", 400, "more than one Content-Length"),
    ("a blank before the colon", b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length : 38\r\n\r\n"
     b"GET /capabilities HTTP/1.1\r\nHost: x\r\n\r\n", 400, "header name"),
    ("Transfer-Encoding: gzip", b"GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", 501,
     "transfer coding"),
    ("chunked and a length", b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, "both"),
    ("GET with a body", b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\nab", 400,
     "carries no body"),
    ("GET with a chunked body", b"GET /scs HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"3\r\nabc\r\n0\r\n\r\n", 400, "carries no body"),
    ("POST with a body", b"POST /scs HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\nab", 405, None),
]


def bad(a, work):
    cat = make_catalogue(a, work, stars=20000)
    s = Server(a, cat, "--idle-timeout", "2")
    try:
        # A client that sends half a request and stalls is cut off after the
        # idle timeout, and others are served meanwhile.
        stalled = socket.create_connection(("127.0.0.1", s.port), timeout=15)
        stalled.sendall(b"GET /scs?RA=10&DEC=20&SR=1 HTTP/1.1\r\nHost: x\r\n")
        t0 = time.monotonic()
        for name, req, want, reason in BAD:
            if isinstance(req, bytes):
                t1 = time.monotonic()
                got = raw(s.port, req)
                check("bad request: %s: closed at once" % name, time.monotonic() - t1 < 3,
                      "%.1f s" % (time.monotonic() - t1))
                st = int(got.split(b" ", 2)[1]) if got.startswith(b"HTTP/1.") else None
                body = got.split(b"\r\n\r\n", 1)[-1]
                check("bad request: %s: one status line" % name, got.count(b"HTTP/1.1 ") == 1, repr(got[:300]))
            else:
                method, path = req if isinstance(req, tuple) else ("GET", req)
                try:
                    st, _, body = s.get(path, method)
                except (ConnectionError, http.client.HTTPException) as e:
                    st, body = str(e), b""
            ok = st == want
            if ok and reason and want == 200:
                status, err, _, _ = votable(body)
                ok = status == "ERROR" and reason in (err or "")
            elif ok and reason:
                ok = reason.encode() in body
            check("bad request: " + name, ok, "%s %r" % (st, body[:200]))
        st, _, body = s.get("/scs?RA=10&DEC=20&SR=1", "HEAD")
        check("HEAD", st == 200 and body == b"", str(st))
        # A bad Content-Length after an answer on the same connection, and
        # with its head in two pieces: one status line for it.
        got = raw(s.port, b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
                  b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", wait=5)
        check("bad Content-Length after a kept-alive answer", got.count(b"HTTP/1.1 ") == 2 and
              got.startswith(b"HTTP/1.1 200") and b"HTTP/1.1 400" in got, repr(got[:400]))
        c = socket.create_connection(("127.0.0.1", s.port), timeout=5)
        c.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n")
        time.sleep(0.3)
        c.sendall(b"Content-Length: -5\r\n\r\n")
        got = b""
        try:
            while True:
                b = c.recv(65536)
                if not b:
                    break
                got += b
        except OSError:
            pass
        c.close()
        check("bad Content-Length in a head in two pieces", got.count(b"HTTP/1.1 ") == 1 and
              got.startswith(b"HTTP/1.1 400"), repr(got[:300]))
        try:
            left = stalled.recv(100)
        except OSError:
            left = b""
        waited = time.monotonic() - t0
        check("stalled client closed", left == b"" or left.startswith(b"HTTP/1.1 408"), repr(left))
        check("stalled client closed in time", waited < 12, "%.1f s" % waited)
        stalled.close()
        st, _, body = s.get("/scs?RA=10&DEC=20&SR=1")
        check("still answering", st == 200 and votable(body)[0] == "OK", str(st))
    finally:
        check("stops cleanly", s.stop() == 0)


def slow(a, work):
    """2,000 clients that send their request heads a byte at a time, from 100
    loopback addresses, and 100 more from one address: a normal client is
    still answered within a second, the slow heads are cut after the head
    timeout, and one address gets no more than its share."""
    cat = make_catalogue(a, work, stars=2000)
    s = Server(a, cat, "--head-timeout", "2", "--idle-timeout", "30")
    socks = []
    try:
        for i in range(2000):
            c = socket.socket()
            c.setblocking(False)
            c.bind(("127.0.0.%d" % (2 + i % 100), 0))
            c.connect_ex(("127.0.0.1", s.port))
            socks.append(c)
        one = []
        for i in range(100):
            c = socket.create_connection(("127.0.0.1", s.port), source_address=("127.0.0.250", 0))
            c.setblocking(False)
            one.append(c)
        head = b"GET /health HTTP/1.1\r\nHost: x\r\n"
        closed = set()

        def drip(k):
            for j, c in enumerate(socks + one):
                if j in closed:
                    continue
                try:
                    c.send(head[k % len(head):k % len(head) + 1])
                except OSError:
                    closed.add(j)

        def normal(what):
            t0 = time.monotonic()
            try:
                st = s.get("/health", timeout=1)[0]
            except OSError as e:
                st = str(e)
            check("slow clients: %s: /health within a second" % what, st == 200,
                  "%s after %.2f s" % (st, time.monotonic() - t0))

        time.sleep(0.3)
        drip(0)
        normal("all connected")
        # One address is held to its share (32): the rest are closed at once.
        time.sleep(0.5)
        open_one = 0
        for c in one:
            try:
                open_one += c.recv(1) != b""
            except BlockingIOError:
                open_one += 1
            except OSError:
                pass
        check("slow clients: one address held to 32", open_one <= 32, str(open_one))
        for k in range(1, 9):
            time.sleep(0.5)
            drip(k)
            normal("dripping %d" % k)

        def alive():
            n = 0
            for c in socks:
                try:
                    n += c.recv(1) != b""
                except BlockingIOError:
                    n += 1
                except OSError:
                    pass
            return n
        check("slow clients: cut after the head timeout", alive() == 0, "%d still open" % alive())
    finally:
        for c in socks + one:
            c.close()
        check("stops cleanly", s.stop() == 0)
    slow_bodies(a, cat)


def slow_bodies(a, cat):
    """16 uploads that trickle their bodies a byte at a time hold every
    connection the server takes: the body timeout cuts them, however
    steadily the bytes come, and the next client is answered."""
    s = Server(a, cat, "--max-connections", "16", "--body-timeout", "2", "--idle-timeout", "30")
    head = (b"POST /tap/sync HTTP/1.1\r\nHost: x\r\n"
            b"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000000\r\n\r\n")
    socks = []
    try:
        for i in range(16):
            c = socket.create_connection(("127.0.0.1", s.port), source_address=("127.0.0.%d" % (2 + i), 0))
            c.sendall(head)
            c.setblocking(False)
            socks.append(c)
        t0 = time.monotonic()
        cut = set()
        # A byte every 0.2 s: never idle, never done, for up to 6 s.
        while len(cut) < len(socks) and time.monotonic() - t0 < 6:
            time.sleep(0.2)
            for j, c in enumerate(socks):
                if j in cut:
                    continue
                try:
                    if c.recv(4096) == b"":
                        cut.add(j)
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    cut.add(j)
                    continue
                try:
                    c.send(b"x")
                except OSError:
                    cut.add(j)
        took = time.monotonic() - t0
        check("slow bodies: every one cut by the body timeout", len(cut) == len(socks) and took < 5,
              "%d of %d cut after %.1f s" % (len(cut), len(socks), took))
        st = s.get("/health", timeout=2)[0]
        check("slow bodies: the next client is answered", st == 200, str(st))
    finally:
        for c in socks:
            c.close()
        check("stops cleanly", s.stop() == 0)


def pyvo_stilts(a, work):
    try:
        sys.path.insert(0, "/usr/lib/python3/dist-packages")
        import pyvo
    except ImportError:
        return skip(a, "pyvo")
    stilts = shutil.which("stilts")
    if not stilts:
        return skip(a, "stilts")
    cat = make_catalogue(a, work)
    s = Server(a, cat, "--max-records", "999")
    try:
        svc = pyvo.dal.SCSService(s.base + "scs")
        for name, ra, dec, sr, maxrec, extra in CONES:
            if extra or maxrec is None:
                continue
            want = tav_rows(a, cat, ra, dec, sr * 60, 1000)
            res = svc.search(pos=(ra, dec), radius=sr, maxrec=maxrec)
            t = res.to_table()
            got = [(str(r["id"]).replace("-", ""), float(r["ra"]), float(r["dec"]), float(r["mag"]), float(r["dist"]))
                   for r in t] if len(t) else []
            check("pyvo %s: rows equal tav's" % name, same_rows(got, want[:maxrec]),
                  "%d vs %d" % (len(got), len(want)))
            # pyvo reports only the Error INFO of SCS; the overflow is in the
            # QUERY_STATUS of the results resource as astropy parsed it.
            qs = [i.value for i in res.votable.resources[0].infos if i.name == "QUERY_STATUS"]
            check("pyvo %s: overflow flag" % name,
                  qs == ["OVERFLOW" if len(want) > maxrec else "OK"], str(qs))
        # describe() asks RA=0&DEC=0&SR=0 for the columns.
        try:
            out = io.StringIO()
            stdout, sys.stdout = sys.stdout, out
            try:
                svc.describe()
            finally:
                sys.stdout = stdout
            check("pyvo describe()", "ID_MAIN" in out.getvalue() or "id" in out.getvalue(), out.getvalue()[:300])
        except Exception as e:  # what a user would see
            check("pyvo describe()", False, repr(e))
        try:
            svc.search(pos=(10, 20), radius=50)
            check("pyvo: SR=50 raises", False)
        except pyvo.dal.DALQueryError as e:
            check("pyvo: SR=50 reason", "SR must be at most 10 degrees" in str(e), str(e))
        # STILTS: the cone command, and votlint on each kind of answer.
        out = os.path.join(work, "cone.csv")
        p = subprocess.run([stilts, "cone", "serviceurl=" + s.base + "scs?", "lon=150", "lat=20",
                            "radius=2", "out=" + out, "ofmt=csv"], capture_output=True, text=True,
                           timeout=120)
        want = tav_rows(a, cat, 150, 20, 120, 1000)
        got = list(csv.DictReader(open(out))) if p.returncode == 0 else []
        check("stilts cone", p.returncode == 0 and sorted(r["id"].replace("-", "") for r in got) ==
              sorted(r[0] for r in want), p.stderr[-500:])
        for q in ("scs?RA=150&DEC=20&SR=2&VERB=3", "scs?RA=120&DEC=-45&SR=6&MAXREC=5",
                  "scs?RA=10&DEC=95&SR=1", "scs?FORMAT=METADATA", "star/100-1?VERB=3",
                  "scs?RA=200&DEC=45&SR=0.001"):
            f = os.path.join(work, "answer.xml")
            with open(f, "wb") as fh:
                fh.write(s.get("/" + q)[2])
            p = subprocess.run([stilts, "votlint", "votable=" + f], capture_output=True, text=True,
                               timeout=120)
            msgs = (p.stdout + p.stderr).strip()
            check("votlint " + q, p.returncode == 0 and msgs == "", msgs[-800:])
    finally:
        check("stops cleanly", s.stop() == 0)
    s = Server(a, make_bright(a, work))
    try:
        t = pyvo.dal.SCSService(s.base + "scs").search(pos=(101.287, -16.716), radius=0.5,
                                                        MAGMIN=-5).to_table()
        check("pyvo: a star brighter than 0", len(t) and min(float(m) for m in t["mag"]) < 0, str(t))
    finally:
        check("stops cleanly", s.stop() == 0)


def browser(a, work):
    try:
        sys.path.insert(0, "/usr/lib/python3/dist-packages")
        from selenium import webdriver
        from selenium.webdriver.common.by import By
    except ImportError:
        return skip(a, "selenium")
    chromium = shutil.which("chromium")
    driver_bin = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not chromium or not os.path.exists(driver_bin):
        return skip(a, "chromium and chromium-driver")
    cat = make_catalogue(a, work)
    s = Server(a, cat)
    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    profile = tempfile.mkdtemp(prefix="tavserve-chromium-")
    for f in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
              "--window-size=1200,1000"):
        opts.add_argument(f)
    # Chromium refuses to start as root with its sandbox; users are not root.
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    from selenium.webdriver.chrome.service import Service
    d = webdriver.Chrome(service=Service(driver_bin), options=opts)
    try:
        d.set_page_load_timeout(60)
        d.get(s.base)
        d.find_element(By.ID, "pos").send_keys("10 00 00 +20 00 00")
        r = d.find_element(By.ID, "r")
        r.clear()
        r.send_keys("2")
        d.find_element(By.ID, "unit").send_keys("deg")
        d.find_element(By.ID, "go").click()
        want = tav_rows(a, cat, 150.0, 20.0, 120, 500)
        # The table is drawn once the answer is in: on a loaded machine
        # that can come after the click returns.
        for _ in range(300):
            rows = d.find_elements(By.CSS_SELECTOR, "#stars tbody tr")
            if len(rows) >= len(want):
                break
            time.sleep(0.1)
        ids = [tr.find_elements(By.TAG_NAME, "td")[0].text for tr in rows]
        check("browser: table rows equal tav's", [i.replace("-", "") for i in ids] == [w[0] for w in want] and ids,
              "%d vs %d" % (len(ids), len(want)))
        marks = d.find_elements(By.CSS_SELECTOR, "#chart .stars circle.star, #chart .stars rect.star")
        check("browser: a chart mark per star", len(marks) == len(want), "%d marks" % len(marks))
        url = d.current_url
        check("browser: a shareable address", "pos=10+00+00+%2B20+00+00" in url and "unit=deg" in url, url)
        os.makedirs(a.out, exist_ok=True)
        png = os.path.join(a.out, "tavserve-page.png")
        d.save_screenshot(png)
        print("screenshot: " + png)
        d.set_window_size(390, 844)
        width = d.execute_script("return document.documentElement.scrollWidth")
        check("browser: fits a phone's width", width <= 400, str(width))
        d.save_screenshot(os.path.join(a.out, "tavserve-phone.png"))
        d.get(url)
        check("browser: the bookmark gives the same table",
              len(d.find_elements(By.CSS_SELECTOR, "#stars tbody tr")) == len(want))
        href = d.find_element(By.ID, "votable").get_attribute("href")
        st, ctype, body = s.get(href[len(s.base) - 1:])
        status, _, vrows, _ = votable(body)
        check("browser: the VOTable link", status == "OK" and [r["id"] for r in vrows] == ids,
              "%s %d" % (status, len(vrows)))
        href = d.find_element(By.ID, "csv").get_attribute("href")
        st, ctype, body = s.get(href[len(s.base) - 1:])
        crows = list(csv.DictReader(io.StringIO(body.decode())))
        check("browser: the CSV link", ctype.startswith("text/csv") and
              [r["id"] for r in crows] == ids, href)
    finally:
        d.quit()
        shutil.rmtree(profile, ignore_errors=True)
        check("stops cleanly", s.stop() == 0)


def fetch(port, path, timeout=60, read=None):
    """GET path on a connection of its own: (status, headers, body, whole).
    whole is 0 when the body ended short (a chunked answer cut); read: close
    after that many bytes."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request("GET", path)
        r = c.getresponse()
        if read is not None:
            return r.status, r.headers, r.read(read), 1
        try:
            return r.status, r.headers, r.read(), 1
        except http.client.IncompleteRead as e:
            return r.status, r.headers, e.partial, 0
    finally:
        c.close()


def whole_or_busy(st, h, body, whole):
    """A large search's reply: a whole VOTable, or 503 with Retry-After."""
    if st == 503:
        return (h.get("Retry-After") or "").isdigit()
    return st == 200 and whole and body.endswith(b"</VOTABLE>\n") and b'value="ERROR"' not in body


def make_cluster(a, work, n=30000):
    """n stars within two degrees of (150, +20) that share one identifier of
    the imported table, and one star of its own elsewhere."""
    cat = os.path.join(work, "cluster")
    table = os.path.join(work, "cluster.csv")
    with open(table, "w") as f:
        f.write("name,ra,dec,mag\n")
        for i in range(n):
            f.write("cluster,%.6f,%.6f,%.2f\n" % (148 + (i % 173) / 173 * 4, 18 + (i // 173) / 174 * 4,
                                                 10 + (i % 97) / 10))
        f.write("gr\u00fcn,10,10,12\n")
    subprocess.run([a.tavmake, "import", cat, table, "--quiet", "--id-column", "name"], check=True)
    return cat


def heavy(a, work):
    """Large searches: streamed whole, behind a bounded queue (503 with
    Retry-After past it), never cut without a sign, and small requests
    answered meanwhile; a source identifier that 30,000 stars share."""
    cat = make_catalogue(a, work, stars=200000)
    s = Server(a, cat, "--max-records", "200000", "--max-radius", "180", "--heavy-workers", "1",
               "--queue", "2", "--queue-wait", "2", "--idle-timeout", "3")
    try:
        # A streamed answer: the rows tav gives, the head's count and OVERFLOW.
        st, h, body, whole = fetch(s.port, "/scs?RA=120&DEC=-30&SR=180&MAXREC=50000")
        status, _, rows, root = votable(body)
        got = [(r["id"].replace("-", ""), float(r["ra"]), float(r["dec"]), float(r["mag"]), float(r["dist"]))
               for r in rows]
        # tav prints at most 1000: the first of them.
        want = tav_rows(a, cat, 120, -30, 10800, 1000)
        check("streamed: chunked", st == 200 and whole and h.get("Transfer-Encoding") == "chunked", str(h))
        check("streamed: rows equal tav's", len(got) == 50000 and same_rows(got[:1000], want),
              "%d vs %d" % (len(got), len(want)))
        check("streamed: OVERFLOW and nrows", status == "OVERFLOW" and
              next(root.iter(NS + "TABLE")).get("nrows") == "50000", status)
        st, h, body, whole = fetch(s.port, "/scs?RA=120&DEC=-30&SR=180&MAXREC=200000&FORMAT=tsv")
        lines = body.split(b"\n")
        check("streamed: tsv whole", st == 200 and whole and len(lines) == 200002 and lines[-1] == b"" and
              all(l.startswith(b"1\tFalse\t") for l in lines[1:-1]), "%s %d" % (st, len(lines)))
        # Eight at once on one thread with a queue of two: each whole or 503,
        # and a small cone and /health answered meanwhile.
        out = []
        ts = [threading.Thread(target=lambda: out.append(fetch(s.port, "/scs?RA=0&DEC=0&SR=180&MAXREC=100000")))
              for _ in range(8)]
        for t in ts:
            t.start()
        time.sleep(0.2)
        st, _, body, _ = fetch(s.port, "/scs?RA=10&DEC=20&SR=0.2", timeout=10)
        check("heavy: a small cone meanwhile", st == 200 and votable(body)[0] == "OK", str(st))
        check("heavy: /health meanwhile", fetch(s.port, "/health", timeout=10)[0] == 200)
        for t in ts:
            t.join(120)
        check("heavy: each whole or 503", len(out) == 8 and all(whole_or_busy(*o) for o in out),
              str([(o[0], len(o[2]), o[3]) for o in out]))
        check("heavy: some whole, some 503", {o[0] for o in out} == {200, 503}, str([o[0] for o in out]))
        # Clients that leave: one after a kilobyte, one that reads nothing
        # past the idle timeout; the thread is free again after them.
        fetch(s.port, "/scs?RA=0&DEC=0&SR=180&MAXREC=200000", read=1000)
        c = socket.create_connection(("127.0.0.1", s.port))
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.sendall(b"GET /scs?RA=0&DEC=0&SR=180&MAXREC=200000 HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(5)
        c.close()
        st, h, body, whole = fetch(s.port, "/scs?RA=0&DEC=0&SR=180&MAXREC=1000")
        check("heavy: the thread free after clients that left", st == 200 and whole_or_busy(st, h, body, whole),
              str(st))
        # SIGTERM with a large answer in flight: it is sent whole, status 0.
        result = {}
        t = threading.Thread(target=lambda: result.update(r=fetch(s.port, "/scs?RA=0&DEC=0&SR=180&MAXREC=200000")))
        t.start()
        time.sleep(0.3)
        rc = s.stop()
        t.join(60)
        r = result.get("r")
        check("heavy: SIGTERM answers the large search in flight", r and r[0] == 200 and whole_or_busy(*r),
              str(r and (r[0], len(r[2]), r[3])))
        check("heavy: stops cleanly", rc == 0, str(rc))
    finally:
        if s.proc.poll() is None:
            s.stop()
    cat = make_cluster(a, work)
    s = Server(a, cat, "--max-records", "1000")
    try:
        # 30,000 stars share "cluster": MAXREC and --max-records hold.
        for q, n, status in (("?MAXREC=5", 5, "OVERFLOW"), ("", 1000, "OVERFLOW"), ("?MAXREC=99999", 1000, "OVERFLOW")):
            st, _, b = s.get("/star/cluster" + q)
            got = votable(b)
            check("shared source id%s: %d rows, %s" % (q, n, status), st == 200 and got[0] == status and
                  len(got[2]) == n and {r["source_id"] for r in got[2]} == {"cluster"}, "%s %s %d" % (st, got[0], len(got[2])))
        st, _, b = s.get("/star/cluster?MAXREC=0")
        got = votable(b)
        check("shared source id, MAXREC=0: the columns alone", st == 200 and got[0] == "OK" and not got[2],
              "%s %s %d" % (st, got[0], len(got[2])))
        st, _, b = s.get("/star/cluster?MAXREC=3&FORMAT=csv")
        rows = list(csv.DictReader(io.StringIO(b.decode())))
        check("shared source id: csv", st == 200 and len(rows) == 3 and
              {r["truncated"] for r in rows} == {"True"}, b[:300])
        # A UTF-8 identifier stays UTF-8 in the error and in the rows.
        st, _, b = s.get("/star/gr%C3%BCnx")
        check("UTF-8 in an error", st == 404 and votable(b)[1] == "no such star gr\u00fcnx" and b"&#x" not in b, b[-300:])
        st, _, b = s.get("/star/gr%C3%BCn")
        check("UTF-8 source id", st == 200 and [r["source_id"] for r in votable(b)[2]] == ["gr\u00fcn"], b[-300:])
    finally:
        check("cluster: stops cleanly", s.stop() == 0)
    # A cone the estimate takes for small (the stars are dense there):
    # moved to the large searches' threads and streamed, the same rows.
    s = Server(a, cat, "--max-records", "100000")
    try:
        st, h, body, whole = fetch(s.port, "/scs?RA=150&DEC=20&SR=2&MAXREC=100000&VERB=3")
        status, _, rows, root = votable(body)
        want = tav_rows(a, cat, 150, 20, 120, 1000)
        check("dense cone: streamed", st == 200 and whole and h.get("Transfer-Encoding") == "chunked", str(h))
        check("dense cone: rows equal tav's", status == "OK" and len(rows) > 20000 and
              next(root.iter(NS + "TABLE")).get("nrows") == str(len(rows)) and
              [r["id"].replace("-", "") for r in rows[:1000]] == [w[0] for w in want],
              "%d vs %d" % (len(rows), len(want)))
    finally:
        check("dense: stops cleanly", s.stop() == 0)


# Requests of the soak that must be refused at once, and how.
SOAK_REFUSED = [req for name, req, want, _ in BAD if isinstance(req, bytes) and want != 200 and
                b"65000" not in name.encode()]


def soak(a, work):
    """Mixed load for a sanitizer build: cones, large searches, clients that
    leave half-way, slow heads and bodies, the smuggling shapes; a normal
    client is served throughout, and the server stops cleanly."""
    secs = float(os.environ.get("TAV_SOAK_SECONDS", "15"))
    cat = make_catalogue(a, work, stars=100000)
    s = Server(a, cat, "--max-records", "100000", "--max-radius", "180", "--head-timeout", "2",
               "--queue", "4", "--queue-wait", "3")
    until = time.monotonic() + secs
    faults = []
    counts = {}

    def note(kind, ok, detail=""):
        counts[kind] = counts.get(kind, 0) + 1
        if not ok and len(faults) < 20:
            faults.append("%s: %s" % (kind, detail))

    def loop(kind, fn, pause):
        n = 0
        while time.monotonic() < until and n < 100000:
            n += 1
            try:
                fn(n)
            except (OSError, http.client.HTTPException) as e:
                note(kind, False, repr(e))
            time.sleep(pause)

    def cone(n):
        st, _, b, whole = fetch(s.port, "/scs?RA=%d&DEC=%d&SR=0.2&FORMAT=%s" %
                                (n * 37 % 360, n * 11 % 170 - 85, ("votable", "csv")[n % 2]), timeout=30)
        note("cone", st == 200 and whole, str(st))

    def large(n):
        if n % 3 == 0:
            fetch(s.port, "/scs?RA=0&DEC=0&SR=180&MAXREC=100000", read=5000)
            note("left half-way", True)
            return
        o = fetch(s.port, "/scs?RA=%d&DEC=0&SR=180&MAXREC=%d" % (n % 360, 10000 * n % 90000 + 1000), timeout=60)
        note("large", whole_or_busy(*o), "%s %d" % (o[0], len(o[2])))

    def slow_head(n):
        c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
        head = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
        try:
            for ch in head[:20]:
                c.send(bytes([ch]))
                time.sleep(0.2)
        except OSError:
            pass
        c.close()
        note("slow head", True)

    def slow_body(n):
        got = raw(s.port, b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nab", wait=10)
        note("slow body", got.startswith(b"HTTP/1.1 400"), repr(got[:60]))

    def smuggle(n):
        req = SOAK_REFUSED[n % len(SOAK_REFUSED)]
        got = raw(s.port, req, wait=10)
        note("smuggling shape", got.count(b"HTTP/1.1 ") == 1 and not got.startswith(b"HTTP/1.1 2"), repr(got[:60]))

    def normal(n):
        st = fetch(s.port, "/health", timeout=5)[0]
        note("normal client", st == 200, str(st))

    try:
        ts = [threading.Thread(target=loop, args=args) for args in (
            ("cone", cone, 0.01), ("cone", cone, 0.01), ("large", large, 0.05), ("large", large, 0.05),
            ("slow head", slow_head, 0), ("slow head", slow_head, 0), ("slow body", slow_body, 0.05),
            ("smuggling shape", smuggle, 0.02), ("normal client", normal, 0.1))]
        for t in ts:
            t.start()
        for t in ts:
            t.join(secs + 120)
        print("soak: %s" % ", ".join("%s %d" % kv for kv in sorted(counts.items())))
        check("soak: every request as it should be", not faults, "; ".join(faults))
        check("soak: each kind ran", len(counts) == 7, str(counts))
    finally:
        check("soak: stops cleanly", s.stop() == 0)
        err = s.log()
        check("soak: no sanitizer report", "Sanitizer" not in err, err[-3000:])


def load(a, work):
    wrk = shutil.which("wrk")
    if not wrk:
        return skip(a, "wrk")
    cat = make_catalogue(a, work, stars=200000)
    s = Server(a, cat)
    try:
        script = WRK_LUA
        p = subprocess.run([wrk, "-t2", "-c16", "-d3s", "--timeout", "10s", "-s", script, s.base],
                           capture_output=True, text=True, timeout=60)
        print(p.stdout)
        check("wrk ran", p.returncode == 0, p.stderr)
        check("wrk: no failed request", "Non-2xx" not in p.stdout and "Socket errors" not in p.stdout
              and "bad answers: 0\n" in p.stdout, p.stdout)
        check("wrk: requests done", " requests in " in p.stdout)
    finally:
        check("stops cleanly", s.stop() == 0)
        # A sanitizer build (80-tavserve.sh) reports here.
        err = s.log()
        check("no sanitizer report", "Sanitizer" not in err, err[-3000:])


# The benchmark's request script: 10' cones over the sky, bad answers counted.
WRK_LUA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench",
                       "serve-cones.lua")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["service", "sources", "bad", "slow", "pyvo", "browser", "load", "heavy",
                                    "soak"])
    p.add_argument("--tavserve", required=True)
    p.add_argument("--tav", required=True)
    p.add_argument("--tavmake", required=True)
    p.add_argument("--require", action="store_true")
    p.add_argument("--out", default=os.getcwd())
    a = p.parse_args()
    work = tempfile.mkdtemp(prefix="tavserve-test-")
    try:
        rc = {"service": service, "sources": sources, "bad": bad, "slow": slow, "pyvo": pyvo_stilts, "browser": browser,
              "load": load, "heavy": heavy, "soak": soak}[a.kind](a, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if rc == 77:
        sys.exit(77)
    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)
    print("%s: all checks passed" % a.kind)


if __name__ == "__main__":
    main()
