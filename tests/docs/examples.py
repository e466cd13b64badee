#!/usr/bin/env python3
"""Runs the examples of the man pages and of the README tour and checks that
each shows the output the programs really print.

An example is a transcript: a line "$ command" followed by the lines it
prints.  In a man page the transcripts are the .EX/.EE blocks of the
EXAMPLES section; in Markdown, the ```console blocks.  A command ending in
<<EOF takes the lines up to EOF as its here-document.  The commands of one
document run in order in one shell, in an empty directory, with the built
programs first on PATH; stdout and stderr are read together.  A console
block right after a comment <!-- needs: FILE... --> runs only where those
files exist (data of packages that a developer may lack); under CI=true a
missing one fails.

  examples.py --bin DIR [--bin DIR ...] [--show] FILE...
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Only these may run: a document cannot make the test start a build or
# remove files.
ALLOWED = {"tav", "tavmake", "tavconv", "tavchart", "brightstars.py", "export", "cat", "echo",
           "printf", "ls", "head"}

ROFF_ESC = {"-": "-", "e": "\\", "(dq": '"', "(aq": "'", "(ga": "`",
            "(ti": "~", "(ha": "^", "&": ""}


def unroff(line, where):
    def esc(m):
        if m.group(1) not in ROFF_ESC:
            # An escape this reader does not know: the example would not
            # read as the page shows it.
            raise SystemExit(f"{where}: escape not understood: \\{m.group(1)}")
        return ROFF_ESC[m.group(1)]
    return re.sub(r"\\(\(..|.)", esc, line)


def roff_blocks(path):
    text = open(path, encoding="utf-8").read().split("\n")
    blocks, cur, in_ex, in_sec = [], None, False, False
    for n, raw in enumerate(text, 1):
        if raw.startswith(".SH"):
            in_sec = raw.split(None, 1)[1:] == ["EXAMPLES"]
            continue
        if not in_sec:
            continue
        if raw.startswith(".EX"):
            in_ex, cur = True, []
        elif raw.startswith(".EE"):
            in_ex = False
            blocks.append(cur)
        elif in_ex:
            if raw.startswith((".", "'")):
                raise SystemExit(f"{path}:{n}: request inside an example")
            cur.append((n, unroff(raw, f"{path}:{n}")))
    return blocks


def md_blocks(path, skipped):
    """The console blocks; a block right after a comment <!-- needs: FILE...
    --> whose files are missing goes to skipped as (line, missing files)."""
    blocks, cur, prev = [], None, ""
    for n, raw in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        if cur is None:
            if raw.strip() == "```console":
                cur, at = [], n
                m = re.fullmatch(r"<!--\s*needs:(.*?)-->", prev.strip())
                needs = m.group(1).split() if m else []
            elif raw.strip():
                prev = raw
        elif raw.strip() == "```":
            missing = [f for f in needs if not os.path.exists(f)]
            if missing:
                skipped.append((at, missing))
            else:
                blocks.append(cur)
            cur = None
        else:
            cur.append((n, raw))
    return blocks


def transcript(path, blocks):
    """[(line number, command, expected output lines)]"""
    steps = []
    for b in blocks:
        i = 0
        while i < len(b):
            n, line = b[i]
            if not line.startswith("$ "):
                raise SystemExit(f"{path}:{n}: output before any command: {line!r}")
            cmd = line[2:]
            words = cmd.split()
            while len(words) > 1 and re.fullmatch(r"[A-Za-z_]\w*=\S*", words[0]):
                words.pop(0)  # VAR=value before the command
            word = words[0]
            if word not in ALLOWED:
                raise SystemExit(f"{path}:{n}: '{word}' may not run in an example")
            i += 1
            m = re.search(r"<<\s*'?(\w+)'?\s*$", cmd)
            if m:
                while i < len(b) and b[i][1] != m.group(1):
                    cmd += "\n" + b[i][1]
                    i += 1
                if i == len(b):
                    raise SystemExit(f"{path}:{n}: here-document without its end")
                cmd += "\n" + b[i][1]
                i += 1
            out = []
            # Where the output stands in the file, for --fill.
            at = b[i][0] if i < len(b) else b[-1][0] + 1
            while i < len(b) and not b[i][1].startswith("$ "):
                out.append(b[i][1])
                i += 1
            steps.append((n, cmd, out, at))
    return steps


def run(steps, bins):
    marker = "@@example-%d@@"
    # The marker must not hide the status of the command before it, which
    # an example may show with "echo $?".
    script = ["set +e", "st_=0"]
    for k, (_, cmd, _, _) in enumerate(steps):
        script.append(f"echo '{marker % k}'; (exit $st_)")
        script.append("{ " + cmd + "\n} 2>&1; st_=$?")
    work = tempfile.mkdtemp(prefix="tav-examples-")
    env = {k: v for k, v in os.environ.items() if k not in ("TAVDAT", "TAVBIN")}
    env["PATH"] = os.pathsep.join(bins + [env.get("PATH", "/usr/bin:/bin")])
    env["LC_ALL"] = "C"
    try:
        r = subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, env=env,
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           timeout=600)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    got = {}
    k = None
    for line in r.stdout.decode("utf-8", "replace").split("\n"):
        m = re.fullmatch(r"@@example-(\d+)@@", line)
        if m:
            k = int(m.group(1))
            got[k] = []
        elif k is not None:
            got[k].append(line)
    if k is not None and got[k] and got[k][-1] == "":
        got[k].pop()  # the final line end of the whole output
    return got


def roff_line(x):
    x = x.replace("\\", "\\e").replace("-", "\\-")
    if x.startswith((".", "'")):
        x = "\\&" + x
    if x.endswith((" ", "\t")):
        x += "\\&"
    return x


def fill(path, steps, got):
    lines = open(path, encoding="utf-8").read().split("\n")
    roff = path.endswith((".1", ".8"))
    for k in reversed(range(len(steps))):
        _, _, want, at = steps[k]
        new = [roff_line(x) if roff else x for x in got.get(k, [])]
        lines[at - 1:at - 1 + len(want)] = new
    open(path, "w", encoding="utf-8").write("\n".join(lines))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", action="append", default=[])
    ap.add_argument("--show", action="store_true", help="print what the commands print")
    ap.add_argument("--fill", action="store_true",
                    help="write what the commands print into the files")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    bins = [os.path.abspath(b) for b in a.bin]
    bad = 0
    total = 0
    skips = unmet = 0
    for path in a.files:
        skipped = []
        blocks = roff_blocks(path) if path.endswith((".1", ".8")) else md_blocks(path, skipped)
        for n, missing in skipped:
            # CI installs what every example needs: a missing file is a fault.
            if os.environ.get("CI") == "true":
                unmet += 1
                print(f"{path}:{n}: example needs {' '.join(missing)}, not installed")
            else:
                skips += 1
                print(f"{path}:{n}: skipped: needs {' '.join(missing)}")
        steps = transcript(path, blocks)
        if not steps:
            print(f"{path}: no examples found")
            bad += 1
            continue
        got = run(steps, bins)
        if a.fill:
            fill(path, steps, got)
            continue
        for k, (n, cmd, want, _) in enumerate(steps):
            total += 1
            have = got.get(k, [])
            # Trailing blanks are not kept reliably by editors and renderers.
            if [x.rstrip() for x in have] != [x.rstrip() for x in want] or a.show:
                if not a.show:
                    bad += 1
                    print(f"{path}:{n}: output differs for: {cmd.splitlines()[0]}")
                    print("  shown:")
                    print("".join(f"    |{x}\n" for x in want), end="")
                    print("  printed:")
                print("".join(f"    |{x}\n" for x in have), end="")
    print(f"{total - bad} passed, {bad + unmet} failed" + (f", {skips} skipped" if skips else ""))
    return 1 if bad or unmet else 0


if __name__ == "__main__":
    sys.exit(main())
