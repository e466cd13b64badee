#!/usr/bin/env python3
"""Runs the end-to-end cases against one built program.

    run.py --variant unix|win --prog PATH [--runner CMD] [--tavmake PATH] [--only NAME]

The same cases drive every build: the Unix build finds the catalogue
through TAVDAT/TAVBIN, the Windows build in its working directory. Each
case compares the whole standard output, standard error and exit status.

A case that does not run is counted as skipped, never as passed, and the
summary says why.  Without --tavmake the cases on the built catalogue
cannot run: they fail the run when CI is set in the environment.
"""
import argparse
import difflib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases as case_table  # noqa: E402
import fixtures  # noqa: E402


class Variant:
    def __init__(self, kind, prog, runner, crlf):
        self.kind = kind            # "unix" or "win"
        self.win = kind == "win"
        self.prog = prog
        self.runner = runner
        self.crlf = crlf            # standard output has CR LF line ends
        self.limit = 10000 if self.win else 1000
        # Under Wine the host is Windows: expected values may hold a "wine" key.
        self.wine = bool(runner) and os.path.basename(runner[0]).startswith("wine")


def pick(value, v):
    """A per-build value: {"unix": ..., "win": ..., "wine": ...} or a plain one."""
    if isinstance(value, dict):
        return value["wine"] if v.wine and "wine" in value else value[v.kind]
    return value


def wine_arg(a):
    # Wine decodes a program's arguments from the locale's UTF-8 and hands
    # them over in the ANSI code page (1252): pass the bytes a Windows
    # console would.
    try:
        return os.fsencode(a).decode("cp1252")
    except UnicodeDecodeError:
        return a


def expand(text, v, cat):
    text = pick(text, v)
    if text is None or callable(text):
        return text
    d = "" if v.win or cat is None else cat + "/"
    return (text.replace("{D}", d)
            .replace("{B}", "" if v.win else (cat or ""))
            .replace("{T}", "" if v.win else (cat or ""))
            .replace("{LIM}", str(v.limit))
            .replace("{R}", "" if v.win else "####OUTPUT RESTRICTED to 1000 stars####\n"))


# Why a case did not run; run_case returns it in place of a result.
NO_PROGRAM_NAME = "a program name of its own cannot be given through this runner"


def run_case(c, v, cats, tmp):
    cat = cats.get(c.get("cat")) if c.get("cat") else None
    env = {k: val for k, val in os.environ.items() if k not in ("TAVDAT", "TAVBIN")}
    env["WINEDEBUG"] = "-all"
    cwd = tmp
    if v.win and cat:
        cwd = cat
    elif cat:
        env["TAVDAT"] = cat
        env["TAVBIN"] = cat
    for k, val in c.get("env", {}).items():
        if val is None:
            env.pop(k, None)
        else:
            env[k] = expand(val, v, cat)
    if "cwd" in c:
        cwd = expand(c["cwd"], v, cat)
    args = [expand(a, v, cat) for a in c.get("args", [])]
    if v.wine:
        env["LC_ALL"] = "C.UTF-8"
        args = [wine_arg(a) for a in args]
    argv0 = c.get("argv0")
    cmd = v.runner + [v.prog] + args
    if argv0 and v.runner and os.path.basename(v.runner[0]).startswith("qemu-"):
        # qemu-user sets the program name itself.
        cmd = v.runner + ["-0", argv0, v.prog] + args
        argv0 = None
    elif argv0:
        if v.runner:
            return NO_PROGRAM_NAME
        cmd = [argv0] + args
    stdin = c.get("stdin", "")
    if isinstance(stdin, str):
        stdin = expand(stdin, v, cat).encode()
    extra = {}
    if c.get("close"):
        # Descriptors the program starts without, as after "<&-".
        fds = c["close"]
        extra["preexec_fn"] = lambda: [os.close(fd) for fd in fds]
    limit = c.get("timeout", 120)
    try:
        p = subprocess.run(cmd, input=stdin, capture_output=True, cwd=cwd, env=env,
                           timeout=limit, executable=None if argv0 is None else v.prog,
                           **extra)
    except subprocess.TimeoutExpired:
        return "hang", "", "did not end within %d s" % limit, cat
    out, err = p.stdout, p.stderr
    if v.crlf:
        out = out.replace(b"\r\n", b"\n")
        err = err.replace(b"\r\n", b"\n")
    return p.returncode, out.decode("latin-1"), err.decode("latin-1"), cat


def check(c, v, cats, tmp):
    """The case's problems, or the reason why it did not run."""
    got = run_case(c, v, cats, tmp)
    if isinstance(got, str):
        return got
    status, out, err, cat = got
    if status == "hang":
        return [err]
    if v.win and not c.get("keep_swap"):
        # The Windows build converts the big-endian tables on a little-endian
        # host and says so with -v; only the cases about it look at that.
        err = "".join(l for l in err.splitlines(True) if not l.startswith("....FW-swapped "))
    problems = []
    want = {"out": c.get("out", ""), "err": c.get("err", ""), "status": pick(c.get("status", 0), v)}
    for key, got in (("out", out), ("err", err)):
        w = want[key]
        if callable(w):
            msg = w(got, v, cat)
            if msg:
                problems.append("%s: %s" % (key, msg))
            continue
        w = expand(w, v, cat)
        if got != w:
            diff = "".join(difflib.unified_diff(w.splitlines(True), got.splitlines(True),
                                                "expected " + key, "got " + key))
            problems.append(diff or "%s differs: %r != %r" % (key, got[:200], w[:200]))
    if status != want["status"]:
        problems.append("status %d, expected %d" % (status, want["status"]))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--variant", choices=["unix", "win"], required=True)
    ap.add_argument("--prog", required=True)
    ap.add_argument("--runner", default="")
    ap.add_argument("--crlf", action="store_true")
    ap.add_argument("--tavmake", default="")
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    v = Variant(a.variant, os.path.abspath(a.prog), shlex.split(a.runner), a.crlf)
    tmp = tempfile.mkdtemp(prefix="tav-e2e-")
    passed = failed = unbuilt = 0
    skipped = {}  # reason -> number of cases
    try:
        cats = fixtures.build_all(tmp, a.tavmake)
        for c in case_table.all_cases():
            if a.only and a.only not in c["name"]:
                continue
            if c.get("only") and c["only"] != v.kind:
                continue
            why = None
            if c.get("skip") and c["skip"](v):
                why = "not for this build or host"
            elif c.get("cat") and c["cat"] not in cats:
                why = "catalogue %r not built (no --tavmake)" % c["cat"]
                unbuilt += 1
            problems = why or check(c, v, cats, tmp)
            if isinstance(problems, str):
                skipped[problems] = skipped.get(problems, 0) + 1
                continue
            if problems:
                failed += 1
                print("FAIL %s [%s]" % (c["name"], v.kind))
                for pr in problems:
                    print("    " + pr.replace("\n", "\n    "))
            else:
                passed += 1
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", tmp])
        shutil.rmtree(tmp, ignore_errors=True)
    for why, n in sorted(skipped.items()):
        print("e2e: skipped %d: %s" % (n, why))
    print("e2e: %d passed, %d failed, %d skipped" % (passed, failed, sum(skipped.values())))
    if unbuilt and os.environ.get("CI", "").lower() in ("true", "1", "yes"):
        print("e2e: CI runs every case: give --tavmake")
        return 1
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
