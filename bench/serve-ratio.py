#!/usr/bin/python3
"""The cost of a 10' cone against /health on one tavserve, in one run.

  serve-ratio.py --tavserve P --floor P --catalogue DIR [--before P]
                 [--rounds 7] [--seconds 3] [--connections 16] [--workers 4]

Targets, each a wrk run (bench/serve-cones.lua, the same hooks for every
route) at the given connections, interleaved round by round so that every
round sees the same machine:
  health, scs      tavserve's /health and 10' cones (VOTable, VERB 2)
  floor, fixed     bench_serve_floor: libmicrohttpd alone answering "ok\\n",
                   and a fixed body the mean size of the cones' answers
  before.*         with --before, the same two routes of another tavserve
For each: requests per second, and the server's CPU time per request (user
and system, from /proc/PID/stat over the run).  Prints the medians and the
median of the per-round ratios.  The cones' answers are first checked whole
on a sample of 200 (status 200, a VOTable with QUERY_STATUS OK).
"""
import argparse
import http.client
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LUA = os.path.join(HERE, "serve-cones.lua")
HZ = os.sysconf("SC_CLK_TCK")


def start(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    m = re.search(r" at (http://[^ ]+/)$", line.strip())
    if not m:
        p.kill()
        sys.exit("serve-ratio: %s did not start" % cmd[0])
    return p, m.group(1)


def cpu(pid):
    f = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(f[11]), int(f[12])


def sample(url):
    """Mean bytes of the cones' answers, each checked whole."""
    host, port = re.match(r"http://([^:/]+):(\d+)/", url).groups()
    c = http.client.HTTPConnection(host, int(port), timeout=30)
    total = 0
    for n in range(1, 201):
        ra, dec = (n * 137.507764) % 360, ((n * 61.8034) % 170) - 85
        c.request("GET", "/scs?RA=%.5f&DEC=%.5f&SR=0.1666667" % (ra, dec))
        r = c.getresponse()
        b = r.read()
        if r.status != 200 or b'name="QUERY_STATUS" value="OK"' not in b or not b.endswith(b"</VOTABLE>\n"):
            sys.exit("serve-ratio: a bad cone answer: %d %r" % (r.status, b[:300]))
        total += len(b)
    return total // 200


def wrk(url, conns, secs):
    # The same hooks for every route, so that the client pays alike for
    # each: the cones' answers are looked into one in 64.
    mode = "scs" if url.endswith("/scs") else "path"
    env = dict(os.environ, MODE=mode, CHECK_EVERY="64")
    out = subprocess.run(["wrk", "-t%d" % min(conns, 4), "-c%d" % conns, "-d%ds" % secs,
                          "--timeout", "10s", "-s", LUA, url],
                         capture_output=True, text=True, check=True, env=env).stdout
    n = int(re.search(r"(\d+) requests in", out).group(1))
    rps = float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))
    bad = int(re.search(r"bad answers: (\d+)", out).group(1))
    if re.search(r"Non-2xx|Socket errors", out) or bad:
        sys.exit("serve-ratio: failed requests:\n" + out)
    return n, rps


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tavserve", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--catalogue", required=True)
    ap.add_argument("--before")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--seconds", type=int, default=3)
    ap.add_argument("--connections", type=int, default=16)
    ap.add_argument("--workers", type=int, default=4)
    a = ap.parse_args()
    procs = []
    try:
        def serve(prog):
            p, u = start([prog, "--catalogue", a.catalogue, "--port", "0", "--workers",
                          str(a.workers), "--per-address", "1024"])
            procs.append(p)
            return p, u
        p, u = serve(a.tavserve)
        size = sample(u)
        targets = [("health", p, u + "health"), ("scs", p, u + "scs")]
        fp, fu = start([a.floor, str(a.workers)])
        procs.append(fp)
        targets += [("floor", fp, fu + "health"), ("fixed", fp, fu + "fixed?n=%d" % size)]
        if a.before:
            bp, bu = serve(a.before)
            sample(bu)
            targets += [("before.health", bp, bu + "health"), ("before.scs", bp, bu + "scs")]
        # The region cache warm before the first timed run.
        for name, proc, url in targets:
            if name.endswith("scs"):
                wrk(url, a.connections, 2)
        res = {t[0]: [] for t in targets}
        print("%d connections, %d workers, %d rounds of %d s; cone answers %d bytes on average; "
              "%d cores" % (a.connections, a.workers, a.rounds, a.seconds, size, os.cpu_count()))
        for r in range(a.rounds):
            for name, proc, url in targets:
                c0 = cpu(proc.pid)
                n, rps = wrk(url, a.connections, a.seconds)
                c1 = cpu(proc.pid)
                user = (c1[0] - c0[0]) / HZ * 1e6 / n
                system = (c1[1] - c0[1]) / HZ * 1e6 / n
                res[name].append((rps, user + system, user, system))
                print("round %d %-14s %9.0f req/s %6.2f us/req (user %5.2f, system %5.2f)" %
                      (r + 1, name, rps, user + system, user, system), flush=True)
        print("\nmedians:")
        print("%-14s %9s %8s %8s %8s" % ("target", "req/s", "cpu_us", "user_us", "sys_us"))
        for name in res:
            m = [statistics.median(x[i] for x in res[name]) for i in range(4)]
            print("%-14s %9.0f %8.2f %8.2f %8.2f" % (name, m[0], m[1], m[2], m[3]))
        print("\nratios (median of the rounds' ratios): by rate, by server CPU per request")
        for slow, fast in (("scs", "health"), ("fixed", "floor"), ("scs", "fixed"),
                           ("health", "floor"), ("before.scs", "before.health"), ("before.scs", "scs")):
            if slow in res and fast in res:
                rr = statistics.median(f[0] / s[0] for s, f in zip(res[slow], res[fast]))
                cr = statistics.median(s[1] / f[1] for s, f in zip(res[slow], res[fast]))
                print("%-14s / %-14s %5.2f %5.2f" % (slow, fast, rr, cr))
    finally:
        for p in procs:
            p.terminate()
            p.wait()


if __name__ == "__main__":
    main()
