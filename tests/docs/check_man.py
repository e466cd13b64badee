#!/usr/bin/env python3
"""Checks of the man pages against the tools that render them and against
the programs they describe.

  check_man.py lint PAGE...
      groff -ww and mandoc -Tlint (each one found) must print nothing.
  check_man.py options PAGE [--extra WORD...] -- PROGRAM [ARG...]
      every option of the program's usage text is a tag of the page's
      OPTIONS (or COMMANDS) list, and every tag names an option of the
      usage text or one of the --extra words.
  check_man.py columns PAGE -- PROGRAM
      the columns 1 to 13 of the page's OUTPUT section carry the headings of
      the program's column-meaning page (-H), in its order, then "epoch".
  check_man.py sort PAGE --tavmake TAVMAKE -- PROGRAM
      the sort columns of the page's -s option (the range, the column taken
      without a number, the column above which the program refuses) are
      those the program accepts, refuses and sorts by on a small catalogue,
      and the page's account of the usage text's numbers is what it says.
Exit status 77 means that no tool was found to run the check.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def lint(pages):
    tools = []
    if shutil.which("groff"):
        tools.append(["groff", "-ww", "-man", "-z"])
    if shutil.which("mandoc"):
        tools.append(["mandoc", "-Tlint"])
    if not tools:
        print("neither groff nor mandoc is installed")
        return 77
    bad = 0
    for page in pages:
        for t in tools:
            rc, out, err = run(t + [page])
            if rc != 0 or out or err:
                bad += 1
                print(f"{' '.join(t)} {page}: status {rc}\n{out}{err}", end="")
    print(f"{len(pages) * len(tools) - bad} passed, {bad} failed")
    return 1 if bad else 0


def macro_text(line):
    """The text a macro line such as .BR or .BI sets, fonts dropped."""
    line = line.rstrip("\n")
    if line.startswith("."):
        name, _, rest = line[1:].partition(" ")
        args = re.findall(r'"([^"]*)"|(\S+)', rest)
        words = [a or b for a, b in args]
        # .B and .I join their words with blanks; the alternating macros
        # join them without.
        text = (" " if name in ("B", "I", "") else "").join(words)
    else:
        text = line
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\-", "-").replace("\\(+-", "±").replace("\\&", "")
    return text


def sections(path):
    """{section name: [lines]}"""
    out, cur = {}, None
    for line in open(path, encoding="utf-8").read().split("\n"):
        if line.startswith(".SH"):
            cur = line[3:].strip().strip('"')
            out[cur] = []
        elif cur:
            out[cur].append(line)
    return out


def tags(lines):
    """The tag line of every .TP paragraph, as it reads."""
    res = []
    for i, line in enumerate(lines):
        if line.startswith(".TP") and i + 1 < len(lines):
            res.append(macro_text(lines[i + 1]))
    return res


def option_names(text):
    # -e[+] and -v[v] name the options -e and -v; "synth dir" names synth.
    names = re.findall(r"(?<![\w-])(--?[A-Za-z?][\w?+-]*)", text)
    if not names and re.match(r"[a-z]+\b", text):
        names = [text.split()[0]]
    return names


def options(page, extra, prog):
    rc, out, err = run(prog)
    usage = out + err
    if "--help" in prog:
        # tavmake: its commands and its long options.
        want = set(re.findall(r"^\s*tavmake (\w+)", usage, re.M)) - {"--help"}
        want |= set(re.findall(r"(?<![\w-])(--[a-z][\w-]*)", usage))
    else:
        # tav: the option column of the usage text, one option a line.
        want = set()
        for line in usage.split("\n"):
            m = re.match(r"\t(-[A-Za-z?][A-Za-z]*)", line)
            if m:
                want.add(m.group(1))
    if not want:
        print(f"no options found in the usage text of {' '.join(prog)}")
        return 1
    sec = sections(page)
    have = set()
    for name in ("OPTIONS", "COMMANDS"):
        for t in tags(sec.get(name, [])):
            have.update(option_names(t))
    bad = 0
    for o in sorted(want - have):
        print(f"{page}: the usage text has {o}, the OPTIONS list does not")
        bad += 1
    for o in sorted(have - want - set(extra)):
        print(f"{page}: the OPTIONS list has {o}, the usage text does not")
        bad += 1
    print(f"{len(want) - bad if bad < len(want) else 0} passed, {bad} failed")
    return 1 if bad else 0


def columns(page, prog):
    rc, out, _ = run(prog + ["-H"])
    heads = []
    for line in out.split("\n"):
        m = re.match(r"(\S+(?: \S+)?)\s+= ", line)
        if m:
            heads += m.group(1).split()
    # The column-meaning page stops at 12; 13 is the epoch of -e.
    heads.append("epoch")
    lines = sections(page).get("OUTPUT", [])
    got = {}
    for i, line in enumerate(lines):
        if line.startswith(".TP") and i + 2 < len(lines):
            num = macro_text(lines[i + 1])
            if num.isdigit():
                got[int(num)] = macro_text(lines[i + 2]).split()[0]
    want = {i + 1: h for i, h in enumerate(heads)}
    bad = 0
    for k in sorted(set(want) | set(got)):
        if want.get(k) != got.get(k):
            print(f"{page}: column {k} is {got.get(k)!r}, the program's is {want.get(k)!r}")
            bad += 1
    print(f"{len(want) - bad if bad < len(want) else 0} passed, {bad} failed")
    return 1 if bad else 0


def option_text(page, name):
    """The paragraph of one option of the OPTIONS list, as it reads."""
    lines = sections(page).get("OPTIONS", [])
    for i, line in enumerate(lines):
        if line.startswith(".TP") and i + 1 < len(lines) and \
                option_names(macro_text(lines[i + 1]))[:1] == [name]:
            body = []
            for l in lines[i + 2:]:
                if l.startswith((".TP", ".SS", ".SH")):
                    break
                body.append(macro_text(l))
            return " ".join(body)
    return ""


def sort_columns(page, tavmake, prog):
    text = option_text(page, "-s")
    found = (re.search(r"from (\d+) to (\d+);", text), re.search(r"the column is (\d+)", text),
             re.search(r"A column above (\d+) ends", text))
    usage_said = re.search(r"The usage text announces columns (\d+) to (\d+) \(default (\d+)\)",
                           text)
    if not all(found) or not usage_said:
        print(f"{page}: the -s paragraph or the note on the usage text does not give the numbers")
        return 1
    lo, hi = int(found[0].group(1)), int(found[0].group(2))
    default, above = int(found[1].group(1)), int(found[2].group(1))
    problems = []
    if above != hi:
        problems.append(f"the page refuses above {above} but gives the range {lo} to {hi}")
    usage = run(prog)[1]
    m = re.search(r"Sort field number from (\d+) to (\d+) \(def\. (\d+)\)", usage)
    if not m:
        problems.append("the usage text gives no sort field range")
    else:
        if m.groups() != usage_said.groups():
            problems.append("the page says the usage text announces %s to %s (default %s); "
                            "it announces %s to %s (default %s)" % (usage_said.groups() + m.groups()))
        if int(m.group(3)) != default:
            problems.append(f"the usage text's default is {m.group(3)}, the page's {default}")

    with tempfile.TemporaryDirectory(prefix="tav-docs-") as tmp:
        cat = os.path.join(tmp, "sky")
        subprocess.run([tavmake, "synth", cat, "--stars", "100000", "--seed", "3", "--quiet"],
                       check=True)
        env = dict(os.environ, TAVDAT=cat, TAVBIN=cat)
        cone = ["-c", "180", "+30", "-r", "300", "-n", "100"]

        def tav(*args):
            r = subprocess.run(prog + list(args) + cone, capture_output=True, env=env)
            return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

        for col in (lo, hi, -lo, -hi):
            st, out, err = tav("-s", str(col))
            if st != 0 or err or out.count("\n") < 50:
                problems.append(f"-s {col}: status {st}, {out.count(chr(10))} lines, {err!r}")
        for col in (hi + 1, -hi - 1):
            want = f"****Fields {lo} to {hi} available only for sorting (-s {hi + 1})\n"
            st, out, err = tav("-s", str(col))
            if (st, out, err) != (1, "", want):
                problems.append(f"-s {col}: status {st}, {err!r}, expected 1, {want!r}")
        # The column taken without a number sorts as that column and as no
        # other: on a crowded cone every column orders the stars its own way.
        plain = tav("-s")
        for col in range(lo, hi + 1):
            same = tav("-s", str(col)) == plain
            if same != (col == default):
                problems.append(f"-s alone {'sorts as' if same else 'does not sort as'} -s {col}")
    for pr in problems:
        print(f"{page}: {pr}")
    print(f"sort columns: {len(problems)} problems")
    return 1 if problems else 0


def main(argv):
    what, rest = argv[0], argv[1:]
    if what == "lint":
        return lint(rest)
    cut = rest.index("--")
    head, prog = rest[:cut], rest[cut + 1:]
    page, extra = head[0], []
    if "--extra" in head:
        extra = head[head.index("--extra") + 1:]
    if what == "options":
        return options(page, extra, prog)
    if what == "columns":
        return columns(page, prog)
    if what == "sort":
        return sort_columns(page, head[head.index("--tavmake") + 1], prog)
    raise SystemExit(f"unknown check {what}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
