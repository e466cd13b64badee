#!/usr/bin/python3
"""An upload join of tavserve's /tap/sync against tavmatch --all on the same
table, in one run so that the ratio holds.

The catalogue is run.sh's (2000000 stars, seed 1, in out/catalog, made when
missing, with its truth file).  The table: ROWS positions (default 100000),
each a catalogue star moved by up to 1", as VOTable TABLEDATA for the
upload and CSV for tavmatch.  Both join every star within 2":

  tavmatch --all --radius 2arcsec --cache 1G in.csv out.csv
  POST /tap/sync  REQUEST=doQuery LANG=ADQL FORMAT=csv UPLOAD=t,param:t
    SELECT u.*, s.*, DISTANCE(...) FROM TAP_UPLOAD.t AS u JOIN tav.main AS s
    ON 1 = CONTAINS(POINT('ICRS', s.ra, s.dec), CIRCLE('ICRS', u.ra, u.dec, 2/3600.))

interleaved, REPEATS times each (default 5), the medians compared: wall
time of the whole request (upload, parse, join, CSV answer read to its end)
against tavmatch's run, and CPU time: the server process's (utime + stime
from /proc around the request) against tavmatch's (its rusage).  Both use
the library's default threads (one per core) and a 1 GiB region cache; the
server is warmed by one join first, tavmatch by one run.  The pairs of both
are counted and must agree.

  bench/tap-upload.py [ROWS [REPEATS]]     (TAV_BUILD_DIR: build)
"""
import http.client
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.join(root, os.environ.get("TAV_BUILD_DIR", "build"))
tools = os.path.join(build, "tools")
tavmake = os.path.join(tools, "tavmake", "tavmake")
tavmatch = os.path.join(tools, "tavmatch", "tavmatch")
tavserve = os.path.join(tools, "tavserve", "tavserve")

QUERY = ("SELECT u.*, s.*, DISTANCE(POINT('ICRS', s.ra, s.dec), POINT('ICRS', u.ra, u.dec)) AS sep "
         "FROM TAP_UPLOAD.t AS u JOIN tav.main AS s "
         "ON 1 = CONTAINS(POINT('ICRS', s.ra, s.dec), CIRCLE('ICRS', u.ra, u.dec, 2/3600.))")


def catalogue():
    cat = os.path.join(root, "out", "catalog")
    if not (os.path.exists(os.path.join(cat, "regions.bin")) and os.path.exists(cat + ".truth")):
        subprocess.run(["rm", "-rf", cat], check=True)
        os.makedirs(os.path.dirname(cat), exist_ok=True)
        subprocess.run([tavmake, "synth", cat, "--stars", "2000000", "--seed", "1", "--truth", cat + ".truth"],
                       check=True)
    return cat


def table(cat, rows, tmp):
    """ROWS positions near catalogue stars, as VOTable and CSV."""
    rnd = random.Random(3)
    with open(cat + ".truth") as f:
        stars = [line.split()[2:4] for line in f]
    pick = rnd.sample(stars, rows)
    pos = []
    for i, (ra, dec) in enumerate(pick):
        r = float(ra) + rnd.uniform(-1, 1) / 3600
        d = max(-90.0, min(90.0, float(dec) + rnd.uniform(-1, 1) / 3600))
        pos.append((i + 1, repr(r % 360), repr(d)))
    csv = os.path.join(tmp, "in.csv")
    with open(csv, "w") as f:
        f.write("name,ra,dec\n")
        for n, r, d in pos:
            f.write(f"{n},{r},{d}\n")
    vot = ['<?xml version="1.0"?>\n<VOTABLE version="1.4" xmlns="http://www.ivoa.net/xml/VOTable/v1.3">'
           '<RESOURCE><TABLE name="t"><FIELD name="name" datatype="int"/>'
           '<FIELD name="ra" datatype="double" unit="deg"/><FIELD name="dec" datatype="double" unit="deg"/>'
           '<DATA><TABLEDATA>\n']
    for n, r, d in pos:
        vot.append(f"<TR><TD>{n}</TD><TD>{r}</TD><TD>{d}</TD></TR>\n")
    vot.append("</TABLEDATA></DATA></TABLE></RESOURCE></VOTABLE>\n")
    return csv, "".join(vot).encode()


def start_server(cat, tmp):
    log = open(os.path.join(tmp, "serve.log"), "w+")
    p = subprocess.Popen([tavserve, "--catalogue", cat, "--port", "0", "--max-records", "1000000",
                          "--timeout", "600", "--body-timeout", "120", "--cache", "1G",
                          "--work-dir", os.path.join(tmp, "work")],
                         stdout=subprocess.PIPE, stderr=log, text=True)
    line = p.stdout.readline()
    if " at http://" not in line:
        p.kill()
        log.seek(0)
        sys.exit("tap-upload: tavserve did not start: " + log.read())
    url = line.strip().split(" at ")[-1]
    host, port = url[len("http://"):].rstrip("/").rsplit(":", 1)
    return p, host, int(port)


def cpu_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        parts = f.read().rsplit(")", 1)[1].split()
    return (int(parts[11]) + int(parts[12])) / os.sysconf("SC_CLK_TCK")


def multipart(fields, files):
    b = "tavbench" + str(random.random())[2:]
    out = []
    for k, v in fields.items():
        out.append(f'--{b}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'.encode())
    for k, v in files.items():
        out.append(f'--{b}\r\nContent-Disposition: form-data; name="{k}"; filename="{k}.xml"\r\n'
                   f'Content-Type: application/x-votable+xml\r\n\r\n'.encode() + v + b"\r\n")
    out.append(f"--{b}--\r\n".encode())
    return b"".join(out), "multipart/form-data; boundary=" + b


def join_tap(server, host, port, vot):
    body, ctype = multipart({"REQUEST": "doQuery", "LANG": "ADQL", "FORMAT": "csv", "MAXREC": "1000000",
                             "UPLOAD": "t,param:t", "QUERY": QUERY}, {"t": vot})
    c0, t0 = cpu_of(server.pid), time.perf_counter()
    h = http.client.HTTPConnection(host, port, timeout=600)
    h.request("POST", "/tap/sync", body, {"Content-Type": ctype})
    r = h.getresponse()
    data = r.read()
    wall, cpu = time.perf_counter() - t0, cpu_of(server.pid) - c0
    h.close()
    if r.status != 200 or b"ERROR" in data[:2000] and b"QUERY_STATUS" in data[:2000]:
        sys.exit(f"tap-upload: /tap/sync answered {r.status}: {data[:400]!r}")
    return wall, cpu, data.count(b"\n") - 1


def join_tavmatch(cat, csv, tmp):
    out = os.path.join(tmp, "out.csv")
    u0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run([tavmatch, "--all", "--radius", "2arcsec", "--cache", "1G", "--catalogue", cat, "-q",
                    csv, out], check=True)
    wall = time.perf_counter() - t0
    u1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (u1.ru_utime - u0.ru_utime) + (u1.ru_stime - u0.ru_stime)
    with open(out, "rb") as f:
        n = sum(1 for _ in f) - 1
    return wall, cpu, n


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    for p in (tavmake, tavmatch, tavserve):
        if not os.access(p, os.X_OK):
            sys.exit(f"tap-upload: {p} is not built")
    cat = catalogue()
    with tempfile.TemporaryDirectory() as tmp:
        csv, vot = table(cat, rows, tmp)
        server, host, port = start_server(cat, tmp)
        try:
            join_tap(server, host, port, vot)
            join_tavmatch(cat, csv, tmp)
            tap, match = [], []
            for _ in range(reps):
                tap.append(join_tap(server, host, port, vot))
                match.append(join_tavmatch(cat, csv, tmp))
        finally:
            server.terminate()
            server.wait()
    pairs = {t[2] for t in tap} | {m[2] for m in match}
    if len(pairs) != 1:
        sys.exit(f"tap-upload: the pairs differ: tap {[t[2] for t in tap]}, tavmatch {[m[2] for m in match]}")
    tw, tc = statistics.median(t[0] for t in tap), statistics.median(t[1] for t in tap)
    mw, mc = statistics.median(m[0] for m in match), statistics.median(m[1] for m in match)
    print(f"upload join: {rows} rows, {pairs.pop()} pairs within 2\", {reps} runs each, medians")
    print("| side | wall s | CPU s |")
    print("|------|-------:|------:|")
    print(f"| /tap/sync (upload, join, CSV) | {tw:.3f} | {tc:.3f} |")
    print(f"| tavmatch --all | {mw:.3f} | {mc:.3f} |")
    print(f"| ratio tap / tavmatch | {tw / mw:.2f} | {tc / mc:.2f} |")


if __name__ == "__main__":
    main()
