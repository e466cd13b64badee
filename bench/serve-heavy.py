#!/usr/bin/env python3
"""tavserve under heavy searches: N whole-sky searches at once, and small
cones sent meanwhile.

  serve-heavy.py TAVSERVE CATALOGUE [--searches N] [--workers N] [--format votable|csv]
                 [tavserve options]

Starts TAVSERVE on CATALOGUE on a free loopback port (--max-records 1000000
--max-radius 180), sends N searches SR=180&MAXREC=1000000 at once, each read
whole, and a 10' cone every 0.1 s until they are done.  Prints, for the
large searches, how many came whole (a VOTable whose rows match its nrows
and that ends with </VOTABLE>, or a CSV whose chunked body ended cleanly),
how many got 503, and any other outcome (which is a fault); the peak
resident memory of the server (VmHWM); and the cones' latencies.  Exit
status 1 when any reply was neither whole nor a 503.
"""
import argparse
import http.client
import re
import select
import subprocess
import sys
import threading
import time


def start(prog, cat, extra):
    p = subprocess.Popen([prog, "--catalogue", cat, "--port", "0", "--max-records", "1000000",
                          "--max-radius", "180"] + extra,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ready, _, _ = select.select([p.stdout], [], [], 30)
    line = p.stdout.readline().decode() if ready else ""
    if " at http://" not in line:
        p.kill()
        raise SystemExit("tavserve did not start: %r" % line)
    return p, int(line.rstrip().rstrip("/").rsplit(":", 1)[1])


def heavy(port, fmt, out, i):
    t0 = time.monotonic()
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        c.request("GET", "/scs?RA=0&DEC=0&SR=180&MAXREC=1000000&FORMAT=" + fmt)
        r = c.getresponse()
        body = r.read()
        c.close()
    except (OSError, http.client.HTTPException) as e:
        out[i] = ("error %s" % type(e).__name__, 0, time.monotonic() - t0)
        return
    dt = time.monotonic() - t0
    if r.status == 503:
        out[i] = ("503", len(body), dt)
    elif r.status != 200:
        out[i] = ("status %d" % r.status, len(body), dt)
    elif fmt == "csv":
        # http.client raises IncompleteRead on a chunked body cut short.
        out[i] = ("whole", len(body), dt)
    else:
        m = re.search(rb'nrows="(\d+)"', body[:5000])
        whole = (m and body.endswith(b"</VOTABLE>\n") and body.count(b"<TR>") == int(m.group(1))
                 and b'value="ERROR"' not in body[-500:])
        out[i] = ("whole" if whole else "cut", len(body), dt)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tavserve")
    ap.add_argument("catalogue")
    ap.add_argument("--searches", type=int, default=12)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--format", default="votable")
    # Any other option goes to tavserve (as --queue-wait 30).
    a, a.extra = ap.parse_known_args()
    p, port = start(a.tavserve, a.catalogue, ["--workers", str(a.workers)] + a.extra)
    try:
        out = [None] * a.searches
        ts = [threading.Thread(target=heavy, args=(port, a.format, out, i)) for i in range(a.searches)]
        for t in ts:
            t.start()
        cones = []
        k = 0
        while any(t.is_alive() for t in ts) and k < 3000:
            k += 1
            t0 = time.monotonic()
            try:
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                c.request("GET", "/scs?RA=%d&DEC=%d&SR=0.1666667" % (k * 37 % 360, k * 11 % 150 - 75))
                r = c.getresponse()
                b = r.read()
                c.close()
                ok = r.status == 200 and (b'value="OK"' in b or b'value="OVERFLOW"' in b)
            except (OSError, http.client.HTTPException):
                ok = False
            cones.append((time.monotonic() - t0, ok))
            time.sleep(0.1)
        for t in ts:
            t.join()
        hwm = [l for l in open("/proc/%d/status" % p.pid) if l.startswith("VmHWM")][0].split()[1]
    finally:
        p.terminate()
        p.wait(60)
    kinds = {}
    for o in out:
        kinds[o[0]] = kinds.get(o[0], 0) + 1
    print("large searches: %s" % ", ".join("%s %d" % kv for kv in sorted(kinds.items())))
    whole = [o for o in out if o[0] == "whole"]
    if whole:
        print("whole answers: %.1f MB each, %.1f to %.1f s" %
              (whole[0][1] / 1e6, min(o[2] for o in whole), max(o[2] for o in whole)))
    busy = [o for o in out if o[0] == "503"]
    if busy:
        print("503 after %.1f to %.1f s" % (min(o[2] for o in busy), max(o[2] for o in busy)))
    print("peak RSS: %.0f MB" % (int(hwm) / 1024))
    lat = sorted(c[0] for c in cones)
    if lat:
        print("10' cones meanwhile: %d, %d bad, median %.1f ms, max %.1f ms" %
              (len(lat), sum(1 for c in cones if not c[1]), lat[len(lat) // 2] * 1e3, lat[-1] * 1e3))
    bad = sum(v for k, v in kinds.items() if k not in ("whole", "503"))
    sys.exit(1 if bad or any(not c[1] for c in cones) else 0)


if __name__ == "__main__":
    main()
