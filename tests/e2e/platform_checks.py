#!/usr/bin/env python3
"""Checks that only the real hosts can show: the Windows build under Wine,
the Unix build on a big-endian host under qemu.

    platform_checks.py --unix build/tav --win build/Tav_Lum --tavmake PATH
        [--wine-exe build-mingw/Tav_Lum.exe] [--wine wine]
        [--s390x build-s390x/tav] [--qemu qemu-s390x]

- crlf: Windows standard output ends its lines with CR LF, and is the
  native Windows build's output once CR LF is read as LF;
- byteorder: tables stored most significant byte first are converted on a
  little-endian host (one "FW-swapped" line for the index, one per chunk
  when it is first read, whatever the number of queries), tables in host
  order are not, and both give the same stars;
- binary: region files and tables are read whole although they hold the
  bytes CR LF and Ctrl-Z (no text translation); query lines, from a file
  or from standard input, are read as text, so CR LF ends a line as LF does;
- identical: the same runs give the same bytes on the native and the
  foreign host of each build;
- onechar: with standard input open and empty, the Windows build waits
  for one character before it ends; the Unix build does not.
"""
import argparse
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# Long enough that a loaded CI machine cannot make a sound program fail.
PATIENCE = 60

results = []


def report(name, problem):
    results.append(problem is None)
    if problem is None:
        print("PASS " + name)
    else:
        print("FAIL %s\n    %s" % (name, str(problem).replace("\n", "\n    ")))


class Prog:
    def __init__(self, label, cmd, win, crlf=False):
        self.label = label
        self.cmd = cmd      # runner words and the program
        self.win = win      # Windows build: the catalogue is the working directory
        self.crlf = crlf    # raw standard output has CR LF line ends

    def setup(self, cat):
        env = {k: v for k, v in os.environ.items() if k not in ("TAVDAT", "TAVBIN")}
        env["WINEDEBUG"] = "-all"
        if not self.win:
            env["TAVDAT"] = env["TAVBIN"] = cat
        return env

    def run(self, cat, args, stdin=b"", raw=False):
        p = subprocess.run(self.cmd + args, input=stdin, capture_output=True, cwd=cat,
                           env=self.setup(cat), timeout=300)
        out, err = p.stdout, p.stderr
        if self.crlf and not raw:
            out = out.replace(b"\r\n", b"\n")
            err = err.replace(b"\r\n", b"\n")
        return p.returncode, out, err


def first_diff(a, b, la, lb):
    """The first differing line of two runs, for the report."""
    for key, x, y in (("status", a[0], b[0]), ("stdout", a[1], b[1]), ("stderr", a[2], b[2])):
        if x == y:
            continue
        if key == "status":
            return "status %s %d, %s %d" % (la, x, lb, y)
        xl, yl = x.split(b"\n"), y.split(b"\n")
        for i in range(max(len(xl), len(yl))):
            u = xl[i] if i < len(xl) else b"<end>"
            w = yl[i] if i < len(yl) else b"<end>"
            if u != w:
                return "%s line %d:\n%s: %r\n%s: %r" % (key, i + 1, la, u, lb, w)
    return None


# ---- catalogues -----------------------------------------------------------

def make_catalogues(tmp, tavmake):
    """The same sky twice: tables most significant byte first, and in the
    order of this (little-endian) host."""
    big, host = os.path.join(tmp, "big"), os.path.join(tmp, "host")
    for d, extra in ((big, []), (host, ["--host-order"])):
        subprocess.run([tavmake, "synth", d, "--stars", "300000", "--seed", "11"] + extra,
                       check=True, capture_output=True)
    return big, host


def chunk_counts(cat):
    """The integers of every chunk of regions.bin, 100 records of 6 each."""
    nrec = os.path.getsize(os.path.join(cat, "regions.bin")) // 24
    return [6 * min(100, nrec - k) for k in range(0, nrec, 100)]


def region_bytes(cat, rnum):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from catalog import region_path
    with open(region_path(cat, rnum), "rb") as f:
        b = f.read()
    return b[int(b[:4]):]


# ---- the checks -------------------------------------------------------------

def check_crlf(wine, native, cat):
    for name, args in (("usage", []), ("search", ["-h", "-r", "60", "-c", "10.0+5.0"])):
        raw = wine.run(cat, args, raw=True)
        out = raw[1]
        problem = None
        if out.count(b"\n") == 0:
            problem = "no output"
        elif out.count(b"\n") != out.count(b"\r\n"):
            problem = "%d line ends, %d of them CR LF" % (out.count(b"\n"), out.count(b"\r\n"))
        else:
            cooked = (raw[0], out.replace(b"\r\n", b"\n"), raw[2].replace(b"\r\n", b"\n"))
            problem = first_diff(cooked, native.run(cat, args), wine.label, native.label)
        report("crlf.%s [%s]" % (name, wine.label), problem)


def check_byteorder(progs, big, host):
    n_ind = os.path.getsize(os.path.join(big, "regions.ind")) // 4
    chunks = chunk_counts(big)
    path_line = b"----Path for files: TAVBIN=, TAVDAT=\n"

    def swaps(counts):
        return b"".join(b"....FW-swapped %d integers\n" % n for n in counts)

    # The whole sky reads every chunk; a small circle at the south pole
    # only the first, since the records run from south to north.  A chunk
    # is converted once, when it is first read: queries after the first
    # convert only the chunks no query has read yet, and a query line
    # that cannot be read (off the sky) reads none.
    many = b"0.0 -89.9\n10.0 -450.2\n0.0 -89.9\n0.0 +90\n0.0 -89.9\n0.0 +90\n"
    queries = (("whole-sky", ["-v", "-s", "5", "-n", "12", "-r", "10800", "-c", "0.0+90"],
                b"", [n_ind] + chunks),
               ("south-pole", ["-v", "-r", "20", "-c", "0.0-89.9"], b"", [n_ind, chunks[0]]),
               ("once-per-chunk", ["-v", "-s", "5", "-n", "12", "-r", "20"], many,
                [n_ind] + chunks))
    for p in progs:
        for name, args, stdin, counts in queries:
            a = p.run(big, args, stdin)
            b = p.run(host, args, stdin)
            problem = None
            if a[2] != path_line + swaps(counts):
                problem = "tables most significant byte first, stderr:\n" + a[2].decode("latin-1")[:600]
            elif b[2] != path_line:
                problem = "tables in host order, stderr:\n" + b[2].decode("latin-1")[:600]
            elif a[0] != 0 or b[0] != 0:
                problem = "status %d and %d" % (a[0], b[0])
            elif a[1].count(b"\n") < 3 and name != "below-every-region":
                problem = "no stars found:\n" + a[1].decode("latin-1")
            elif a[1] != b[1]:
                problem = first_diff(a, (b[0], b[1], a[2]), "big", "host")
            report("byteorder.%s [%s]" % (name, p.label), problem)


def check_binary(wine, native, big):
    # Bytes a text-mode read would change: CR LF becomes LF, Ctrl-Z ends the file.
    with open(os.path.join(big, "regions.bin"), "rb") as f:
        tables = f.read()
    problem = None
    if b"\x1a" not in tables[:-24] or b"\r\n" not in tables:
        problem = "regions.bin holds no Ctrl-Z or no CR LF: the check would prove nothing"
    regs = [r for r in range(1, 9538)
            if b"\x1a" in region_bytes(big, r)[:-12] and b"\r\n" in region_bytes(big, r)]
    if not problem and not regs:
        problem = "no region file holds both Ctrl-Z and CR LF"
    if not problem:
        for r in regs[:20]:
            args = ["-g", str(r), "-n", "10000"]
            a, b = wine.run(big, args), native.run(big, args)
            problem = first_diff(a, b, wine.label, native.label)
            if problem:
                problem = "region %d: %s" % (r, problem)
                break
    report("binary.region-files [%s]" % wine.label, problem)

    # The query file is text: CR LF line ends read as LF.
    lines = "# comment\n10.0 +5.0\n150:30:00 -30:00:00\n12 30 45.5 +45 10 10\n"
    with open(os.path.join(big, "q-lf.txt"), "wb") as f:
        f.write(lines.encode())
    with open(os.path.join(big, "q-crlf.txt"), "wb") as f:
        f.write(lines.replace("\n", "\r\n").encode())
    for name, lf, crlf in (("query-file", (["-f", "q-lf.txt"], b""), (["-f", "q-crlf.txt"], b"")),
                           ("standard-input", ([], lines.encode()),
                            ([], lines.replace("\n", "\r\n").encode()))):
        a = wine.run(big, ["-h", "-r", "30"] + lf[0], lf[1])
        b = wine.run(big, ["-h", "-r", "30"] + crlf[0], crlf[1])
        problem = first_diff(a, b, "LF", "CR LF")
        if not problem and a[1].count(b"\n") < 8:
            problem = "too little output:\n" + a[1].decode("latin-1")
        report("binary.%s-text [%s]" % (name, wine.label), problem)


def query_runs(cat):
    """Runs over the whole feature set: sorted and unsorted, every documented
    format, headers, traces, identifiers, query files and standard input."""
    rng = random.Random(2024)
    pos = []
    for _ in range(40):
        ra, dec = rng.uniform(0, 360), rng.uniform(-90, 90)
        if rng.random() < 0.3:
            h = ra / 15
            s = abs(dec)
            pos.append("%02d %02d %05.2f %s%02d %02d %04.1f" % (
                int(h), int(h * 60) % 60, (h * 3600) % 60, "-" if dec < 0 else "+",
                int(s), int(s * 60) % 60, (s * 3600) % 60))
        else:
            pos.append("%.6f %+.6f" % (ra, dec))
    pos += ["0.0 +90.0", "0.0 -90.0", "359.999 +0.5", "0.001 -0.5", "what? no", "=comment"]
    stdin = ("\n".join(pos) + "\nquit\n10 +10\n").encode()
    ids = b"100\n04663-00002\n9537-3\n5\n; a comment\n2260 7\n0\n"
    with open(os.path.join(cat, "q-pos.txt"), "wb") as f:
        f.write(stdin)
    return [
        ([], b""),
        (["-H"], b""),
        (["-h", "-r", "30"], stdin),
        (["-s", "5", "-n", "25", "-r", "120"], stdin),
        (["-s", "-11", "-r", "5", "60", "-e+", "-p", "1", "-h"], stdin),
        (["-p", "2", "-e", "-h", "-r", "45", "-m", "10", "14"], stdin),
        (["-p", "3", "-vv", "-s", "2", "-n", "5", "-r", "40"], stdin[:400]),
        (["-s", "12", "-p", "5", "-r", "90", "-f", "q-pos.txt"], b""),
        (["-p", "14", "-s", "13", "-r", "90"], stdin[:300]),
        (["-g", "-h", "-v"], ids),
        (["-g", "2260", "-s", "5", "-e"], b""),
        (["-v", "-c", "10:30:00", "-45:00:00", "-r", "600", "-n", "20000"], b""),
        (["10.5+20.3", "90", "30"], b""),
        (["-s", "14"], b""),
        (["-f", "no-such-file"], b""),
    ]


def check_identical(pairs, cat):
    runs = query_runs(cat)
    for foreign, native in pairs:
        problem = None
        for args, stdin in runs:
            a, b = foreign.run(cat, args, stdin), native.run(cat, args, stdin)
            problem = first_diff(a, b, foreign.label, native.label)
            if problem:
                problem = "%s: %s" % (" ".join(args) or "(no argument)", problem)
                break
        report("identical [%s = %s, %d runs]" % (foreign.label, native.label, len(runs)), problem)


def watch(p, expect_out, expect_err):
    """Reads the program's output until it holds all that is expected."""
    got = {1: b"", 2: b""}

    def reader(stream, k):
        while True:
            b = stream.read1(65536) if hasattr(stream, "read1") else stream.read(1)
            if not b:
                return
            got[k] += b

    threads = [threading.Thread(target=reader, args=(p.stdout, 1), daemon=True),
               threading.Thread(target=reader, args=(p.stderr, 2), daemon=True)]
    for t in threads:
        t.start()
    end = time.time() + PATIENCE
    while time.time() < end and p.poll() is None:
        if len(got[1]) >= len(expect_out) and len(got[2]) >= len(expect_err):
            break
        time.sleep(0.05)
    return got, threads


def check_onechar(progs, cat):
    cases = (("usage", []), ("query", ["-r", "30", "-c", "10.0+5.0"]), ("error", ["-h", "-x"]))
    for prog in progs:
        for name, args in cases:
            # What the program writes when its final read finds the end of input.
            want = prog.run(cat, args, raw=True)
            p = subprocess.Popen(prog.cmd + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, cwd=cat, env=prog.setup(cat))
            got, threads = watch(p, want[1], want[2])
            problem = None
            try:
                if prog.win:
                    time.sleep(1.0)
                    if p.poll() is not None:
                        problem = "ended (status %d) without reading a character" % p.returncode
                    else:
                        p.stdin.write(b"x")
                        p.stdin.flush()
                try:
                    p.wait(PATIENCE)
                except subprocess.TimeoutExpired:
                    problem = problem or "still running %d s after its output" % PATIENCE
                    p.kill()
                    p.wait()
            finally:
                p.stdin.close()
            for t in threads:
                t.join(10)
            if not problem:
                problem = first_diff((p.returncode, got[1], got[2]), want, "pipe", "at end of input")
            report("onechar.%s [%s]" % (name, prog.label), problem)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unix", required=True, help="native Unix build")
    ap.add_argument("--win", required=True, help="native Windows build")
    ap.add_argument("--tavmake", required=True)
    ap.add_argument("--wine-exe", default="")
    ap.add_argument("--wine", default="wine")
    ap.add_argument("--s390x", default="")
    ap.add_argument("--qemu", default="qemu-s390x")
    a = ap.parse_args()
    unix = Prog("tav", [os.path.abspath(a.unix)], False)
    win = Prog("Tav_Lum", [os.path.abspath(a.win)], True)
    wine = s390x = None
    if a.wine_exe:
        wine = Prog("Tav_Lum.exe", shlex.split(a.wine) + [os.path.abspath(a.wine_exe)], True, True)
    if a.s390x:
        s390x = Prog("s390x tav", shlex.split(a.qemu) + [os.path.abspath(a.s390x)], False)
    tmp = tempfile.mkdtemp(prefix="tav-platform-")
    try:
        big, host = make_catalogues(tmp, a.tavmake)
        check_byteorder([win] + ([wine] if wine else []), big, host)
        if wine:
            check_crlf(wine, win, big)
            check_binary(wine, win, big)
        pairs = ([(wine, win)] if wine else []) + ([(s390x, unix)] if s390x else [])
        check_identical(pairs, big)
        check_onechar([p for p in (win, wine, unix, s390x) if p], big)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    passed = sum(results)
    failed = len(results) - passed
    print("platform: %d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
