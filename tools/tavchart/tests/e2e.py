#!/usr/bin/env python3
"""End-to-end tests of tavchart: whole runs of the program, checked the way
a user would check a chart.

  e2e.py input    --tavchart P --fixtures DIR
      tables kept in DIR: reading, errors (exact messages and status),
      splitting, escaping, and where each mark lands on the page.
  e2e.py pipeline --tavchart P --tav P --tavmake P
      tav searches a catalogue made by tavmake; its output piped into
      tavchart gives valid XML with one mark per star line, each in place.
  e2e.py browser  --tavchart P --tav P --tavmake P [--require-browser]
      the chart rendered by headless Chromium: dark pixels on the brightest
      star, none outside the chart. Exit status 77 when Chromium is absent,
      unless --require-browser.
  e2e.py render   --tavchart P --tav P --tavmake P --png FILE
      the README's example chart, rendered to FILE.

Only the standard library is used (the PNG is decoded with zlib).
"""
import argparse
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

NS = "{http://www.w3.org/2000/svg}"
AMIN_RAD = 180 * 60 / math.pi

# Searches on a synthetic sky of three million stars: a field at high
# galactic latitude, and the README's field near the galactic plane (its
# 30 brightest stars, tav's default for sorted output).
CAT_STARS = 3000000
CAT_SEED = 7
FIELD_QUERY = ["-h", "-c", "10 20 30 +40 50 60", "-r", "15", "-s", "5"]
README_QUERY = ["-h", "-c", "06 00 00 +20 00 00", "-r", "15", "-s", "5"]
README_CHART = ["--radius", "15", "--size", "400"]

results = []


def check(name, ok, why=""):
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + why))
    sys.stdout.flush()
    return ok


def run(cmd, stdin=b"", env=None, cwd=None):
    p = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, cwd=cwd, timeout=120)
    return p.returncode, p.stdout, p.stderr


# ---- the table, read independently of the program --------------------------

STAR0 = re.compile(r"^(\d{10}) (\d{3}\.\d{5}) ([+-]\d\d\.\d{5})")
STAR1 = re.compile(r"^(\d{10}) (\d\d) (\d\d) (\d\d\.\d\d) ([+-])(\d\d) (\d\d) (\d\d\.\d)")


def read_lines(text):
    """Star lines and centres: a list of queries {ra, dec, stars}."""
    queries, cur = [], None
    for line in text.replace("\r\n", "\n").split("\n"):
        if line.startswith("#" + " " * 9):
            pos = read_pos("0000000000" + line[10:])
            if pos:
                cur = {"ra": pos[0], "dec": pos[1], "stars": []}
                queries.append(cur)
                continue
        if not line[:1].isdigit():
            continue
        pos = read_pos(line)
        assert pos, line
        body = line[30:] if STAR0.match(line) else line[34:]
        nums = body.split(";")[0].split()
        if cur is None:
            cur = {"ra": None, "dec": None, "stars": []}
            queries.append(cur)
        cur["stars"].append({"id": line[:10], "ra": pos[0], "dec": pos[1],
                             "mag": float(nums[1]), "cls": int(nums[4]),
                             "mu": line.split(";")[0][-1]})
    return queries


def read_pos(line):
    m = STAR0.match(line)
    if m:
        return float(m.group(2)), float(m.group(3))
    m = STAR1.match(line)
    if m:
        g = m.groups()
        ra = (int(g[1]) + int(g[2]) / 60 + float(g[3]) / 3600) * 15
        dec = int(g[5]) + int(g[6]) / 60 + float(g[7]) / 3600
        return ra, (-dec if g[4] == "-" else dec)
    return None


def gnomonic(ra0, dec0, ra, dec):
    """Standard coordinates in arcmin, x east, y north."""
    a0, d0, a, d = (math.radians(v) for v in (ra0, dec0, ra, dec))
    c = math.sin(d0) * math.sin(d) + math.cos(d0) * math.cos(d) * math.cos(a - a0)
    x = math.cos(d) * math.sin(a - a0) / c
    y = (math.cos(d0) * math.sin(d) - math.sin(d0) * math.cos(d) * math.cos(a - a0)) / c
    return x * AMIN_RAD, y * AMIN_RAD


def sep(ra0, dec0, ra, dec):
    """Angular distance in arcmin."""
    a0, d0, a, d = (math.radians(v) for v in (ra0, dec0, ra, dec))
    c = math.sin(d0) * math.sin(d) + math.cos(d0) * math.cos(d) * math.cos(a - a0)
    return math.acos(min(1.0, c)) * AMIN_RAD


# ---- the chart ---------------------------------------------------------------

def xml_ok(path):
    """xmllint when it is there; the standard library's parser always."""
    if shutil.which("xmllint"):
        rc, _, err = run(["xmllint", "--noout", path])
        if rc != 0:
            return "xmllint: " + err.decode(errors="replace")
    try:
        ET.parse(path)
    except ET.ParseError as e:
        return str(e)
    return ""


def classes(el):
    return (el.get("class") or "").split()


def marks(root):
    """Star marks: (id, centre x, centre y, radius, shape, multiple-bar?)."""
    out = []
    for el in root.iter():
        if "star" not in classes(el):
            continue
        title = el.find(NS + "title").text
        if el.tag == NS + "circle":
            x, y, r = float(el.get("cx")), float(el.get("cy")), float(el.get("r"))
            shape = "disc"
        else:
            w = float(el.get("width"))
            x, y, r = float(el.get("x")) + w / 2, float(el.get("y")) + w / 2, w / 2
            shape = "square"
        out.append({"id": title.split()[0], "x": x, "y": y, "r": r, "shape": shape})
    bars = [el for el in root.iter() if "mult" in classes(el)]
    for m in out:
        m["bar"] = any(abs((float(b.get("x1")) + float(b.get("x2"))) / 2 - m["x"]) < 0.02 and
                       abs(float(b.get("y1")) - m["y"]) < 0.02 for b in bars)
    return out


def circle(root, cls):
    for el in root.iter(NS + "circle"):
        if cls in classes(el):
            return float(el.get("cx")), float(el.get("cy")), float(el.get("r"))
    return None


def check_chart(name, svg_path, query, radius, inner=0.0, flip=False, centre=None):
    """The chart holds one mark of the right shape per star line, each where
    the tangent plane puts it, and the circles of the search."""
    why = xml_ok(svg_path)
    if not check(name + ": valid XML", not why, why):
        return None
    root = ET.parse(svg_path).getroot()
    ms = {m["id"]: m for m in marks(root)}
    stars = query["stars"]
    check(name + ": one mark per star line", len(ms) == len(stars) == len(marks(root)),
          "%d marks, %d star lines" % (len(ms), len(stars)))
    search = circle(root, "search")
    if not check(name + ": search circle", search is not None, "none"):
        return root
    cx, cy, rc = search
    scale = rc / (math.tan(radius / AMIN_RAD) * AMIN_RAD)
    ra0, dec0 = centre or (query["ra"], query["dec"])
    worst, shapes = 0.0, []
    for s in stars:
        m = ms.get(s["id"])
        if m is None:
            continue
        x, y = gnomonic(ra0, dec0, s["ra"], s["dec"])
        px = cx + (x if flip else -x) * scale
        py = cy - y * scale
        worst = max(worst, math.hypot(px - m["x"], py - m["y"]))
        if (m["shape"] == "square") != (s["cls"] == 3) or m["bar"] != (s["mu"] == "T"):
            shapes.append(s["id"])
    check(name + ": marks in place", worst < 0.05, "off by %.3f px" % worst)
    check(name + ": shapes and multiple bars", not shapes, " ".join(shapes))
    if stars:
        bright = min(stars, key=lambda s: s["mag"])
        faint = max(stars, key=lambda s: s["mag"])
        check(name + ": brighter is bigger",
              ms[bright["id"]]["r"] >= ms[faint["id"]]["r"] and
              (bright["mag"] == faint["mag"] or ms[bright["id"]]["r"] > ms[faint["id"]]["r"]),
              "")
    got_inner = circle(root, "inner")
    if inner:
        want = math.tan(inner / AMIN_RAD) * AMIN_RAD * scale
        check(name + ": inner circle", got_inner is not None and abs(got_inner[2] - want) < 0.02,
              str(got_inner))
    else:
        check(name + ": no inner circle", got_inner is None, str(got_inner))
    return root


def check_empty(name, path):
    """A chart of no star and no known radius: no circle, "no stars"."""
    why = xml_ok(path)
    if not check(name + ": valid XML", not why, why):
        return
    root = ET.parse(path).getroot()
    texts = {c: t.text for t in root.iter(NS + "text") for c in classes(t)}
    check(name + ": no circle, \"no stars\"",
          circle(root, "search") is None and texts.get("nostars") == "no stars" and
          texts.get("subtitle", "").endswith("J2000, no stars"), str(texts))


def unproj(ra0, dec0, x, y):
    """Sky position of tangent-plane point (arcmin, x east)."""
    xi, eta, d0 = x / AMIN_RAD, y / AMIN_RAD, math.radians(dec0)
    den = math.cos(d0) - eta * math.sin(d0)
    ra = ra0 + math.degrees(math.atan2(xi, den))
    dec = math.degrees(math.atan2(math.sin(d0) + eta * math.cos(d0), math.hypot(xi, den)))
    return ra % 360, dec


def tick_value(t):
    """Degrees of a tick label: 6h20m30.5s or +40\u00b050'15"."""
    m = re.fullmatch(r"(\d+)h(?:(\d\d)m(?:(\d\d(?:\.\d)?)s)?)?", t)
    if m:
        h, mi, se = m.groups()
        return "ra", (int(h) + int(mi or 0) / 60 + float(se or 0) / 3600) * 15
    m = re.fullmatch(r"([+-]?)(\d+)\u00b0(?:(\d\d)'(?:(\d\d)\")?)?", t)
    assert m, t
    sg, d, mi, se = m.groups()
    v = int(d) + int(mi or 0) / 60 + int(se or 0) / 3600
    return "dec", -v if sg == "-" else v


def check_grid(name, root, radius, centre, flip=False):
    """Grid lines are drawn, and each tick label sits where its meridian or
    parallel crosses the frame."""
    grid = [g for g in root.iter(NS + "g") if "grid" in classes(g)]
    paths = grid[0].findall(NS + "path") if grid else []
    ticks = [t for t in root.iter(NS + "text") if "tick" in classes(t)]
    kinds = [tick_value(t.text)[0] for t in ticks]
    if not check(name + ": grid with labels of both kinds",
                 len(paths) >= 4 and "ra" in kinds and "dec" in kinds,
                 "%d lines, labels %s" % (len(paths), [t.text for t in ticks])):
        return
    frame = next(el for el in root.iter(NS + "rect") if "frame" in classes(el))
    fx0, fy0 = float(frame.get("x")), float(frame.get("y"))
    fx1, fy1 = fx0 + float(frame.get("width")), fy0 + float(frame.get("height"))
    cx, cy, rc = circle(root, "search")
    scale = rc / (math.tan(radius / AMIN_RAD) * AMIN_RAD)
    ra0, dec0 = centre
    sgn = 1 if flip else -1

    def page(ra, dec):
        x, y = gnomonic(ra0, dec0, ra, dec)
        return cx + sgn * x * scale, cy - y * scale

    worst = 0.0
    for t in ticks:
        kind, v = tick_value(t.text)
        x, y = float(t.get("x")), float(t.get("y"))
        gap = float(t.get("font-size")) * 0.3
        end = t.get("text-anchor") == "end"
        if kind == "ra":
            px, py = (x + gap if end else x - gap), (fy1 if y > (fy0 + fy1) / 2 else fy0)
        else:
            px, py = (fx1 if end else fx0), y + gap
        ra, dec = unproj(ra0, dec0, sgn * (px - cx) / scale, (cy - py) / scale)
        qx, qy = page(v, dec) if kind == "ra" else page(ra, v)
        worst = max(worst, math.hypot(qx - px, qy - py))
    check(name + ": tick labels on their lines", worst < 1.0, "off by %.2f px" % worst)


def star_line(i, ra, dec, mag, dist):
    return "%010d %09.5f %+09.5f   0.3 %5.2f 0.20  1 0 +017 F; %6.2f %3d" % (
        123400100 + i, ra, dec, mag, dist, 0)


def test_search_facts(chart, tmp):
    """What tav's trace and notices tell: the circle and the note of a
    list cut short, read from tables as tav prints them."""
    head = ["TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa",
            "#          150.00000 +20.00000 "]
    rows = [star_line(i, 150 + 0.001 * i, 20 + 0.002 * i, 10 + 0.1 * i, 0.1 + 0.13 * i)
            for i in range(30)]
    by_dist = [star_line(i, 150 + 0.001 * i, 20 + 0.002 * i, 15 - 0.1 * (i % 7), 0.1 + 0.13 * i)
               for i in range(30)]
    trace = "!###Options: -v -h -c 10 00 00 +20 00 00"
    # (name, table lines, arguments, circle radius or None, inner, subtitle)
    cases = [
        ("empty, -r in the trace", [trace + " -r 15"] + head, [], 15, 0,
         "J2000, radius 15', 0 stars"),
        ("empty, annulus in the trace", [trace + " -r 5,40 -s 5"] + head, [], 40, 5,
         "J2000, radius 5' to 40', 0 stars"),
        ("empty, default radius", [trace, "####Default 10' radius assumed"] + head, [], 10, 0,
         "J2000, radius 10', 0 stars"),
        ("empty, radius unknown", head, [], None, 0, "J2000, no stars"),
        ("empty, --radius", head, ["--radius", "15"], 15, 0, "J2000, radius 15', 0 stars"),
        ("30 in magnitude order", head + rows, [], 4, 0,
         "J2000, stars within 4', 30 brightest shown"),
        ("30 in magnitude order, --limit 40", head + rows, ["--limit", "40"], 4, 0,
         "J2000, stars within 4', 30 stars"),
        ("29 in magnitude order", head + rows[:29], [], 4, 0, "J2000, stars within 4', 29 stars"),
        ("-n 12 in the trace", [trace + " -r 6 -s 5 -n 12"] + head + rows[:12], [], 6, 0,
         "J2000, radius 6', 12 brightest shown"),
        ("-n 12 in the trace, 11 rows", [trace + " -r 6 -s 5 -n 12"] + head + rows[:11], [],
         6, 0, "J2000, radius 6', 11 stars"),
        ("30 in no order, -n 30 in the trace", [trace + " -r 6 -n 30"] + head + by_dist[::-1],
         [], 6, 0, "J2000, radius 6', 30 stars"),
        ("-s -5 in the trace", [trace + " -s -5 -r 6"] + head + rows[::-1], [], 6, 0,
         "J2000, radius 6', 30 faintest shown"),
        ("by distance", head + by_dist, [], 4, 0, "J2000, stars within 4', 30 nearest shown"),
        ("truncation notice", head + rows[:7] +
         ["####Output truncated to 7 records (-n option)"], [], 0.8, 0,
         "J2000, stars within 0.8', first 7 found shown"),
        ("--limit 7 of 7 rows", head + rows[:7], ["--limit", "7"], 0.8, 0,
         "J2000, stars within 0.8', 7 brightest shown"),
        ("--center: trace radius not used", [trace + " -r 15"] + head + rows[:3],
         ["--center", "150.01 +20.01"], 0.9, 0, "J2000, stars within 0.9', 3 stars"),
    ]
    for name, lines, args, radius, inner, sub in cases:
        rc, out, err = run([chart] + args, ("\n".join(lines) + "\n").encode())
        path = os.path.join(tmp, "facts.svg")
        with open(path, "wb") as f:
            f.write(out)
        if not check(name + ": status 0", rc == 0 and err == b"", "%d %r" % (rc, err)):
            continue
        root = ET.parse(path).getroot()
        got = [t.text for t in root.iter(NS + "text") if "subtitle" in classes(t)]
        check(name + ": subtitle", got == [sub], "%r, want %r" % (got, sub))
        if radius is None:
            check_empty(name, path)
        else:
            q = read_lines("\n".join(lines))[0]
            check_chart(name, path, q, radius, inner=inner,
                        centre=(150.01, 20.01) if "--center" in args else None)


# Advances of DejaVu Sans in em, the font the chart names first, for the
# characters of a label; its ascent and descent.
ADVANCE = dict({c: 0.636 for c in "0123456789"}, **{" ": 0.318, ".": 0.318, "-": 0.361})
ASCENT, DESCENT = 0.76, 0.24


def label_boxes(root):
    """The box of each label's letters, by the SVG's own coordinates."""
    out = []
    for t in root.iter(NS + "text"):
        if "label" not in classes(t):
            continue
        size, x, y = float(t.get("font-size")), float(t.get("x")), float(t.get("y"))
        w = sum(ADVANCE.get(c, 1.0) for c in t.text) * size
        x0 = {"middle": x - w / 2, "end": x - w}.get(t.get("text-anchor"), x)
        out.append((t.text, x0, y - ASCENT * size, x0 + w, y + DESCENT * size))
    return out


def test_crowded(chart, tmp):
    """A crowded field: every label where it covers no star's centre and no
    other label, inside the frame; those without a place counted in the key."""
    head = ["TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa",
            "#          150.00000 +20.00000 "]
    rnd = __import__("random").Random(5)
    rows = []
    for i in range(150):
        r, a = 5 * math.sqrt(rnd.random()), rnd.uniform(0, 2 * math.pi)
        dec = 20 + r * math.cos(a) / 60
        ra = 150 + r * math.sin(a) / 60 / math.cos(math.radians(dec))
        rows.append(star_line(i, ra, dec, rnd.uniform(8, 14), sep(150, 20, ra, dec)))
    table = ("\n".join(head + rows) + "\n").encode()
    for size, labels in (("600", "20"), ("300", "150")):
        rc, out, err = run([chart, "--radius", "5", "--labels", labels, "--mags", "--size", size],
                           table)
        name = "crowded field, %s px, %s labels" % (size, labels)
        if not check(name + ": status 0", rc == 0 and err == b"", "%d %r" % (rc, err)):
            continue
        root = ET.fromstring(out)
        stars, boxes = marks(root), label_boxes(root)
        covered = [(b[0], m["id"]) for b in boxes for m in stars
                   if b[1] < m["x"] < b[3] and b[2] < m["y"] < b[4]]
        check(name + ": no label covers a star's centre", not covered, str(covered[:5]))
        clash = [(a[0], b[0]) for i, a in enumerate(boxes) for b in boxes[i + 1:]
                 if a[1] < b[3] and b[1] < a[3] and a[2] < b[4] and b[2] < a[4]]
        check(name + ": no label covers another", not clash, str(clash[:5]))
        frame = next(r for r in root.iter(NS + "rect") if "frame" in classes(r))
        fx0, fy0 = float(frame.get("x")), float(frame.get("y"))
        fx1, fy1 = fx0 + float(frame.get("width")), fy0 + float(frame.get("height"))
        out_of = [b[0] for b in boxes if b[1] < fx0 or b[2] < fy0 or b[3] > fx1 or b[4] > fy1]
        check(name + ": every label inside the frame", not out_of, str(out_of[:5]))
        # Each label of the brightest stars drawn, or counted as left out.
        key = [t.text for t in root.iter(NS + "text") if "leftout" in classes(t)]
        left = int(labels) - len(boxes)
        want = ["%d label%s left out" % (left, "" if left == 1 else "s")] if left else []
        check(name + ": labels drawn and left out", key == want and len(boxes) >= 8,
              "%d drawn, key %r, want %r" % (len(boxes), key, want))
        brightest = sorted(rows, key=lambda l: float(l[37:42]))[:int(labels)]
        ids = {l[:10] for l in brightest}
        check(name + ": only the brightest labelled",
              all(b[0][:10] in ids for b in boxes), "")


def test_outputs(chart, fx, tmp, png_build):
    """--output, --png, --format and --split: files written whole or not at
    all; PNG that decodes to the chart."""
    src = os.path.join(fx, "field0.txt")
    rc, svg, _ = run([chart, src])
    out = os.path.join(tmp, "out.svg")
    rc, so, err = run([chart, src, "-o", out])
    check("-o FILE: the chart of standard output", rc == 0 and so == b"" and err == b"" and
          open(out, "rb").read() == svg, "%d %r" % (rc, err))
    # A failed run leaves the file it would have replaced as it was, and no
    # temporary file beside it.
    rc, _, err = run([chart, os.path.join(fx, "fmt2.txt"), "--output=" + out])
    check("failed run keeps the old file", rc == 1 and open(out, "rb").read() == svg and
          sorted(os.listdir(tmp)) == ["out.svg"], "%d %s" % (rc, os.listdir(tmp)))
    os.symlink("out.svg", os.path.join(tmp, "link.svg"))
    rc, _, err = run([chart, src, "--no-grid", "-o", os.path.join(tmp, "link.svg")])
    check("-o through a symbolic link", rc == 0 and
          os.path.islink(os.path.join(tmp, "link.svg")) and open(out, "rb").read() != svg, "")
    for target, want in (("/dev/full", "tavchart: /dev/full: No space left on device\n"),
                         (tmp, "tavchart: %s: Is a directory\n" % tmp)):
        rc, _, err = run([chart, src, "-o", target])
        check("-o %s is an error" % target, rc == 1 and err.decode() == want, "%d %r" % (rc, err))
    # PNG: by option, by extension, by format; split files too.
    pngs = [(["--png", os.path.join(tmp, "a.dat")], os.path.join(tmp, "a.dat")),
            (["-o", os.path.join(tmp, "b.PNG"), "--size", "300"], os.path.join(tmp, "b.PNG")),
            (["--format", "png", "--split", os.path.join(tmp, "s")], os.path.join(tmp, "s-001.png")),
            (["--format=png"], None)]
    for args, path in pngs:
        rc, so, err = run([chart, src] + args)
        name = "PNG " + " ".join(a.replace(tmp, "T") for a in args)
        if not png_build:
            check(name + ": refused by this build", rc == 1 and so == b"" and
                  b"built without PNG output" in err, "%d %r" % (rc, err))
            continue
        if not check(name + ": status 0", rc == 0 and err == b"", "%d %r" % (rc, err)):
            continue
        if path is None:
            path = os.path.join(tmp, "stdout.png")
            with open(path, "wb") as f:
                f.write(so)
        size = 300 if "300" in args else 600
        w, h, px = read_png(path)
        dark = sum(1 for row in px for v in row if v < 80)
        grey = sum(1 for row in px for v in row if 150 < v < 230)
        check(name + ": decodes, its size, stars and grid drawn",
              (w, h) == (size, size) and dark > 300 and grey > 200,
              "%dx%d, %d dark, %d grey" % (w, h, dark, grey))


# ---- input mode: kept tables -------------------------------------------------

def test_input(a):
    chart, fx = a.tavchart, a.fixtures
    tmp = tempfile.mkdtemp(prefix="tavchart-")

    def table(name):
        with open(os.path.join(fx, name), "rb") as f:
            return f.read()

    def chart_of(name, args, stdin_name=None):
        """Runs tavchart; returns (status, svg path, stderr)."""
        cmd = [chart] + args + ([] if stdin_name else [os.path.join(fx, name)])
        rc, out, err = run(cmd, table(stdin_name) if stdin_name else b"")
        path = os.path.join(tmp, name + ".svg")
        with open(path, "wb") as f:
            f.write(out)
        return rc, path, err.decode()

    # Format 0 with traces, notices and an echoed comment, from standard
    # input; the radius comes from the farthest star.
    q = read_lines(table("field0.txt").decode())[0]
    rc, path, err = chart_of("field0.txt", [], stdin_name="field0.txt")
    check("field0: status 0, quiet", rc == 0 and err == "", "%d %r" % (rc, err))
    root = check_chart("field0", path, q, 15)
    labels = [t for t in root.iter(NS + "text") if "label" in classes(t)]
    brightest = sorted(q["stars"], key=lambda s: s["mag"])[:5]
    check("field0: five brightest labelled",
          sorted(t.text for t in labels) == sorted(s["id"] for s in brightest),
          str([t.text for t in labels]))
    title = "".join(t.text for t in root.iter(NS + "text") if "title" in classes(t))
    check_grid("field0", root, 15, (q["ra"], q["dec"]))
    rc, path, err = chart_of("field0.txt", ["--mags", "--no-grid", "--labels", "3"])
    root = ET.parse(path).getroot()
    labels = sorted(t.text for t in root.iter(NS + "text") if "label" in classes(t))
    check("--mags: identifier and magnitude",
          labels == sorted("%s %.2f" % (s["id"], s["mag"]) for s in brightest[:3]), str(labels))
    check("--no-grid: no grid, no ticks",
          not [e for e in root.iter() if {"grid", "tick"} & set(classes(e))], "")
    check("field0: title has both forms of the centre",
          "10 20 30.00" in title and "+40 51 00.0" in title and "155.12500 +40.85000" in title,
          title)

    # Format 1 with plate and epoch, CR LF, annulus; flipped, no labels.
    q = read_lines(table("pole1e.txt").decode())[0]
    rc, path, err = chart_of("pole1e.txt", ["--radius", "4,20", "--flip", "--labels", "0"])
    check("pole1e: status 0", rc == 0 and err == "", "%d %r" % (rc, err))
    root = check_chart("pole1e", path, q, 20, inner=4, flip=True)
    check("pole1e: no labels", not [t for t in root.iter(NS + "text") if "label" in classes(t)])
    check_grid("pole1e", root, 20, (q["ra"], q["dec"]), flip=True)
    pole = [el for el in root.iter() if "pole" in classes(el)]
    check("pole1e: the pole is marked", len(pole) == 1, str(len(pole)))

    # Across RA 0, with a title that needs escaping and a different size.
    q = read_lines(table("ra0.txt").decode())[0]
    title = "RA 0 <&> \"quoted\" 'x' \u00e9"
    rc, path, err = chart_of("ra0.txt", ["--radius=10", "--size", "400", "--title", title])
    check("ra0: status 0", rc == 0 and err == "", "%d %r" % (rc, err))
    root = check_chart("ra0", path, q, 10)
    check_grid("ra0", root, 10, (q["ra"], q["dec"]))
    check("ra0: size", root.get("width") == "400" and root.get("height") == "400",
          str(root.attrib))
    sub = [t.text for t in root.iter(NS + "text") if "subtitle" in classes(t)]
    check("ra0: title escaped", sub and sub[0].startswith(title + " - "), str(sub))

    # Two queries: the first alone, with a note; or one file each.
    qs = read_lines(table("two.txt").decode())
    rc, path, err = chart_of("two.txt", [])
    check("two: first query, with a note",
          rc == 0 and err == "tavchart: the input holds 2 queries; the chart shows the "
          "first (--split PREFIX charts each)\n", "%d %r" % (rc, err))
    check_chart("two", path, qs[0], 5)
    prefix = os.path.join(tmp, "split")
    rc, out, err = run([chart, "--split", prefix, "--radius", "5", os.path.join(fx, "two.txt")])
    check("two --split: status 0, nothing on stdout", rc == 0 and out == b"" and err == b"",
          "%d %r %r" % (rc, out, err))
    for k, q in enumerate(qs):
        p = "%s-%03d.svg" % (prefix, k + 1)
        if check("two --split: %s written" % os.path.basename(p), os.path.exists(p)):
            check_chart("two --split %d" % (k + 1), p, q, 5)
    check("two --split: no third file", not os.path.exists(prefix + "-003.svg"))

    # No position line: an error, unless --center gives one.
    rc, out, err = run([chart, os.path.join(fx, "nopos.txt")])
    check("nopos: error naming the line",
          rc == 1 and out == b"" and err.decode() ==
          "tavchart: line 1: star lines without a position line; run tav with -h, or give "
          "--center \"RA DEC\"\n", "%d %r" % (rc, err))
    q = read_lines(table("nopos.txt").decode())[0]
    rc, path, err = chart_of("nopos.txt", ["--center", "10 00 00 +20 00 00", "--radius", "5"])
    check("nopos --center: status 0", rc == 0 and err == "", "%d %r" % (rc, err))
    check_chart("nopos --center", path, q, 5, centre=(150.0, 20.0))

    # Empty input: nothing to chart, unless a centre is given.
    rc, out, err = run([chart], b"")
    check("empty: error", rc == 1 and out == b"" and
          err == b"tavchart: no star lines and no position line in the input\n",
          "%d %r" % (rc, err))
    rc, out, err = run([chart, "--center", "155.125 +40.85"], b"")
    path = os.path.join(tmp, "empty.svg")
    with open(path, "wb") as f:
        f.write(out)
    check("empty --center: status 0", rc == 0 and err == b"", "%d %r" % (rc, err))
    check_empty("empty --center", path)

    # Errors: message naming the cause, status 1, nothing on standard output.
    bad_line = ("tavchart: %s: line 3: not a star line of format 0 or 1: "
                "'0123400100 150.01000 +20.01000 12.34;   0.79  43'\n")
    f2 = os.path.join(fx, "fmt2.txt")
    # A star line damaged in the middle of a table.
    damaged = table("field0.txt").replace(b"0123400105", b"012340010x", 1)
    bad_no = damaged.split(b"\n").index(next(l for l in damaged.split(b"\n")
                                              if l.startswith(b"012340010x"))) + 1
    usage_radius = ("tavchart: --radius: '%s' is not R or R1,R2 in arcmin "
                    "(0 <= R1 < R2 <= 4800)\n")
    long_line = table("ra0.txt").split(b"\n")
    long_line.insert(2, b"0" * 5000)
    # (arguments, standard input, status, message): 2 for a usage error, 1
    # for bad input.
    errors = [
        ([f2], b"", 1, bad_line % f2),
        ([], table("fmt2.txt"), 1, bad_line.replace("%s: ", "")),
        ([], damaged, 1, "tavchart: line %d: not a star line of format 0 or 1: '%s'\n" % (
            bad_no, damaged.decode().split("\n")[bad_no - 1][:60] + "...")),
        ([], b"\n".join(long_line), 1, "tavchart: line 3: line longer than 4096 bytes\n"),
        ([], table("ra0.txt").replace(b"\n", b"\n\0", 1), 1,
         "tavchart: line 2: not text (a NUL byte)\n"),
        (["/dev/zero"], b"", 1, "tavchart: /dev/zero: line 1: not text (a NUL byte)\n"),
        (["--size", "50"], b"", 2, "tavchart: --size: '50' is not a whole number of pixels "
         "from 300 to 8000\n"),
        (["--labels", "-1"], b"", 2, "tavchart: --labels: '-1' is not a count of stars\n"),
        (["--limit", "0"], b"", 2, "tavchart: --limit: '0' is not a count of rows (tav's -n, "
         "1 or more)\n"),
        (["--radius", "15,5"], b"", 2, usage_radius % "15,5"),
        (["--radius", "0"], b"", 2, usage_radius % "0"),
        (["--radius=5000"], b"", 2, usage_radius % "5000"),
        (["--radius", "1e-200"], b"", 2, "tavchart: --radius: '1e-200' is below 0.01', the "
         "smallest radius a chart can show\n"),
        (["--radius", "0,0.005"], b"", 2, "tavchart: --radius: '0,0.005' is below 0.01', the "
         "smallest radius a chart can show\n"),
        (["--center", "+40 50 60"], b"", 2, "tavchart: --center: cannot read the position "
         "'+40 50 60' (give RA, then the declination with its sign)\n"),
        (["--center", "10 00 00 +95 00 00"], b"", 2, "tavchart: --center: '10 00 00 +95 00 00' "
         "is off the sky (declination beyond 90)\n"),
        (["--center", "1e308 +20"], b"", 2, "tavchart: --center: '1e308 +20' is off the sky "
         "(right ascension outside 0 to 360 degrees)\n"),
        (["--center=360.5 +20"], b"", 2, "tavchart: --center: '360.5 +20' is off the sky "
         "(right ascension outside 0 to 360 degrees)\n"),
        (["--center"], b"", 2, "tavchart: --center wants a value\n"),
        (["--colour", "red"], b"", 2, "tavchart: unknown option --colour (tavchart --help "
         "lists them)\n"),
        (["--s", "5"], b"", 2, "tavchart: option --s is ambiguous (--size, --split)\n"),
        (["--flip=yes"], b"", 2, "tavchart: --flip takes no value\n"),
        (["-x"], b"", 2, "tavchart: unknown option -x (tavchart --help lists them)\n"),
        (["--format", "gif"], b"", 2, "tavchart: --format: 'gif' is not svg or png\n"),
        (["--split", "a", "-o", "b.svg"], b"", 2, "tavchart: --split and --output both name "
         "the output; give one\n"),
        ([os.path.join(tmp, "missing.txt")], b"", 1,
         "tavchart: %s: No such file or directory\n" % os.path.join(tmp, "missing.txt")),
        (["a.txt", "b.txt"], b"", 2, "tavchart: one input file at most (a.txt, b.txt)\n"),
    ]
    for args, stdin, status, want in errors:
        rc, out, err = run([chart] + args, stdin)
        err = err.decode()
        check("error %s" % (args or "stdin"), rc == status and out == b"" and err == want,
              "%d %r (want %d %r)" % (rc, err, status, want))
    # The over-long line once more, in the memory that the program had
    # exhausted before lines were bounded (not under AddressSanitizer,
    # whose shadow memory alone needs more address space).
    with open(chart, "rb") as f:
        asan = b"__asan_init" in f.read()
    if not asan:
        rc, out, err = run(["bash", "-c", "ulimit -v 2000000; exec \"$0\" /dev/zero", chart])
        check("/dev/zero in 2 GB of address space", rc == 1 and err ==
              b"tavchart: /dev/zero: line 1: not text (a NUL byte)\n", "%d %r" % (rc, err))

    for flag in ("--help", "-h"):
        rc, out, err = run([chart, flag, "--colour"])
        check(flag, rc == 0 and out.startswith(b"Usage: tavchart [options] [FILE]\n") and
              b"--split PREFIX" in out and err == b"", "%d %r" % (rc, err))
    rc, out, err = run([chart, "--version"])
    check("--version", rc == 0 and re.fullmatch(rb"tavchart \(tav\) \d+\.\d+\.\d+\n", out) and
          err == b"", "%d %r %r" % (rc, out, err))

    rc, out, err = run([chart, "--split", "/nonexistent-dir/x", os.path.join(fx, "ra0.txt")])
    check("--split into a missing directory",
          rc == 1 and err == b"tavchart: /nonexistent-dir/x-001.svg: No such file or "
          b"directory\n", "%d %r" % (rc, err))
    if os.path.exists("/dev/full"):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([chart, os.path.join(fx, "ra0.txt")], stdout=full,
                               stderr=subprocess.PIPE, timeout=60)
        check("full disk is an error",
              p.returncode == 1 and p.stderr == b"tavchart: standard output: No space left "
              b"on device\n", "%d %r" % (p.returncode, p.stderr))
    test_search_facts(chart, tmp)
    test_crowded(chart, tmp)
    work = os.path.join(tmp, "out")
    os.mkdir(work)
    test_outputs(chart, fx, work, a.png_build == "ON")
    shutil.rmtree(tmp)


# ---- pipeline mode: tav on a tavmake catalogue ------------------------------

def make_catalogue(a, tmp):
    cat = os.path.join(tmp, "cat")
    rc, _, err = run([a.tavmake, "synth", cat, "--stars", str(CAT_STARS), "--seed", str(CAT_SEED)])
    if not check("tavmake synth", rc == 0, err.decode()):
        sys.exit(finish())
    env = dict(os.environ, TAVDAT=cat, TAVBIN=cat)
    return env


def tav(a, env, args, stdin=b""):
    rc, out, err = run([a.tav] + args, stdin, env=env)
    # -v names the data directories on standard error.
    err = [l for l in err.decode().splitlines() if not l.startswith("----Path for files:")]
    check("tav %s" % " ".join(args), rc == 0 and not err, "%d %r" % (rc, err))
    return out


def pipe(a, out, args, name, tmp):
    rc, svg, err = run([a.tavchart] + args, out)
    check(name + ": tavchart status 0", rc == 0 and err == b"", "%d %r" % (rc, err))
    path = os.path.join(tmp, re.sub(r"\W+", "_", name) + ".svg")
    with open(path, "wb") as f:
        f.write(svg)
    return path


def test_pipeline(a):
    tmp = tempfile.mkdtemp(prefix="tavchart-")
    env = make_catalogue(a, tmp)

    # The search, in both formats and every plate / epoch choice;
    # the chart's circle is the search's, or the farthest star's.
    for extra in ([], ["-e"], ["-e+"], ["-p", "1"], ["-p", "1", "-e+"], ["-v"]):
        out = tav(a, env, FIELD_QUERY + extra)
        q = read_lines(out.decode())[0]
        name = "search %s" % " ".join(extra)
        check(name + " finds stars", len(q["stars"]) >= 3, str(len(q["stars"])))
        check_chart(name, pipe(a, out, ["--radius", "15"], name, tmp), q, 15)
        # Without --radius: the farthest star's (a -v last shows no option).
        far = max(sep(q["ra"], q["dec"], s["ra"], s["dec"]) for s in q["stars"])
        check_chart(name + " (radius of the stars)", pipe(a, out, [], name + " r", tmp), q,
                    max(1, math.ceil(far - 0.01)))

    # What tav's output tells besides its stars: the radius of an empty
    # search (shown by -v), and a sorted list cut at tav's 30 rows.
    empty = ["-h", "-c", "10 20 30 +40 50 60", "-r", "15", "-m", "30", "30.5"]
    cases = [
        (["-v"] + empty, [], "J2000, radius 15', 0 stars"),
        (empty, [], "J2000, no stars"),
        (README_QUERY, [], "J2000, stars within 15', 30 brightest shown"),
        (["-v"] + README_QUERY, [], "J2000, radius 15', 30 brightest shown"),
        (README_QUERY + ["-n", "31"], ["--limit", "31"], "J2000, stars within 15', 31 brightest shown"),
        (README_QUERY + ["-n", "200"], ["--limit", "200"], None),
        (["-v"] + README_QUERY + ["-n", "1000"], [], None),
    ]
    for targs, cargs, want in cases:
        out = tav(a, env, targs)
        name = "tav %s | tavchart %s" % (" ".join(targs), " ".join(cargs))
        root = ET.parse(pipe(a, out, cargs, name, tmp)).getroot()
        sub = [t.text for t in root.iter(NS + "text") if "subtitle" in classes(t)]
        if want is None:  # the whole list: its count of stars
            n = len(read_lines(out.decode())[0]["stars"])
            want = "J2000, %s, %d stars" % ("radius 15'" if "-v" in targs else
                                            "stars within 15'", n)
            check(name + ": more than 30 stars", n > 30, str(n))
        check(name + ": subtitle", sub == [want], "%r, want %r" % (sub, want))

    # Query lines read by tav: a field, one across RA 0, one at the pole, an
    # annulus; one chart each.
    lines = b"# fields\n10 20 30 +40 50 60\n0 0 10 -30 00 00\n359.99 +89.99\n"
    out = tav(a, env, ["-h", "-r", "5,40"], lines)
    qs = read_lines(out.decode())
    check("query file: three queries", len(qs) == 3, str(len(qs)))
    prefix = os.path.join(tmp, "q")
    rc, _, err = run([a.tavchart, "--split", prefix, "--radius", "5,40"], out)
    check("query file: tavchart --split", rc == 0 and err == b"", "%d %r" % (rc, err))
    for k, q in enumerate(qs):
        check("query %d has stars" % (k + 1), len(q["stars"]) > 0, "")
        check_chart("query %d" % (k + 1), "%s-%03d.svg" % (prefix, k + 1), q, 40, inner=5)
    test_catalogue(a, env, tmp)
    test_names(a, tmp)
    shutil.rmtree(tmp)


def same_discs(name, got_path, want_path):
    """Two charts of one field hold the same marks, each within 0.01 px
    (the printed positions are rounded to 1e-5 degree), and one subtitle."""
    got, want = ET.parse(got_path).getroot(), ET.parse(want_path).getroot()
    g, w = {m["id"]: m for m in marks(got)}, {m["id"]: m for m in marks(want)}
    check(name + ": the same stars", set(g) == set(w) and len(g) >= 20,
          "%d against %d; %r" % (len(g), len(w), sorted(set(g) ^ set(w))[:5]))
    off = [i for i in set(g) & set(w)
           if max(abs(g[i][k] - w[i][k]) for k in ("x", "y", "r")) > 0.011 or
           (g[i]["shape"], g[i]["bar"]) != (w[i]["shape"], w[i]["bar"])]
    check(name + ": each disc where the piped chart has it", not off, str(off[:5]))
    sub = [[t.text for t in r.iter(NS + "text") if "subtitle" in classes(t)] for r in (got, want)]
    check(name + ": the same subtitle", sub[0] == sub[1], "%r %r" % tuple(sub))


def test_catalogue(a, env, tmp):
    """--catalogue: the chart of the library's stars is the chart of tav's."""
    cat = env["TAVDAT"]
    centre = "10 20 30 +40 50 60"
    for r, targs, cargs in (("60", ["-m", "-30", "99"], []),
                            ("20,60", ["-m", "10", "14"], ["--mag", "10,14"])):
        out = tav(a, env, ["-h", "-c", centre, "-r", r] + targs)
        name = "--catalogue -r %s %s" % (r, " ".join(cargs))
        piped = pipe(a, out, ["--radius", r], name + " piped", tmp)
        rc, svg, err = run([a.tavchart, "--catalogue", cat, "--center", centre, "--radius", r]
                           + cargs)
        path = os.path.join(tmp, "direct.svg")
        with open(path, "wb") as f:
            f.write(svg)
        if check(name + ": status 0", rc == 0 and err == b"", "%d %r" % (rc, err)):
            same_discs(name, path, piped)
    # A field cut at --limit keeps its brightest, and says so.
    rc, svg, err = run([a.tavchart, "--catalogue", cat, "--center", centre, "--radius", "60",
                        "--limit", "20"])
    root = ET.fromstring(svg)
    every = sorted(read_lines(tav(a, env, ["-h", "-c", centre, "-r", "60", "-s", "5", "-n",
                                           "20"]).decode())[0]["stars"], key=lambda s: s["id"])
    sub = [t.text for t in root.iter(NS + "text") if "subtitle" in classes(t)]
    check("--catalogue --limit 20: the 20 brightest",
          sorted(m["id"] for m in marks(root)) == [s["id"] for s in every] and
          sub == ["J2000, radius 60', 20 brightest shown"], "%r" % sub)
    for args, st, msg in (
            (["--catalogue", cat], 2, "tavchart: --catalogue needs --center \"RA DEC\"\n"),
            (["--mag", "1,2"], 2, "tavchart: --mag needs --catalogue (tav -m limits a search "
                                  "piped in)\n"),
            (["--catalogue", cat, "--center", centre, "--mag", "5"], 2,
             "tavchart: --mag: '5' is not LO,HI (magnitudes, LO <= HI; either may be empty)\n"),
            (["--catalogue", tmp + "/none", "--center", centre], 1, None)):
        rc, out, err = run([a.tavchart] + args)
        err = err.decode()
        ok = rc == st and out == b"" and (err.startswith(msg) if msg else
                                          err.startswith("tavchart: ") and "none" in err)
        check("tavchart %s: refused" % " ".join(args), ok, "%d %r" % (rc, err))


# Five Pleiades named in an imported table; the fourth has no name.
NAMED = """name,ra_deg,dec_deg,mag
Alcyone,56.87115,24.10514,2.87
"Atlas & <Pleione>",57.29059,24.05342,3.62
\u00c9lectre,56.21890,24.11334,3.70
,56.45669,24.36775,3.87
Taygeta,56.30206,24.46728,4.30
"""


def test_names(a, tmp):
    """--label source: the imported identifiers on the chart, from the
    catalogue directly and for a table piped from tav."""
    table, cat = os.path.join(tmp, "named.csv"), os.path.join(tmp, "named")
    with open(table, "w", encoding="utf-8") as f:
        f.write(NAMED)
    rc, _, err = run([a.tavmake, "import", cat, table, "--id-column", "name", "-q"])
    if not check("import with --id-column", rc == 0, err.decode()):
        return
    env = dict(os.environ, TAVDAT=cat)
    env.pop("TAVBIN", None)
    centre, want = "03 47 +24 10", {"Alcyone", "Atlas & <Pleione>", "\u00c9lectre", "Taygeta"}
    out = tav(a, env, ["-h", "-c", centre, "-r", "45"])
    ids = {s["id"] for s in read_lines(out.decode())[0]["stars"]}
    direct = [a.tavchart, "--catalogue", cat, "--center", centre, "--radius", "45"]
    for name, cmd, stdin in (("--catalogue", direct, b""),
                             ("piped", [a.tavchart, "--radius", "45"], out)):
        rc, svg, err = run(cmd + ["--label", "source"], stdin, env=env)
        labels = {t.text for t in ET.fromstring(svg).iter(NS + "text") if "label" in classes(t)}
        unnamed = labels - want
        check("--label source, %s: the imported names" % name,
              rc == 0 and labels >= want and len(unnamed) == 1 and unnamed <= ids,
              "%d %r %r" % (rc, sorted(labels), err))
    rc, svg, err = run([a.tavchart, "--radius", "45", "--label", "source"], out,
                       env=dict(env, TAVDAT=os.path.join(tmp, "cat")))
    check("--label source without a source map: refused",
          rc == 1 and err.decode().startswith("tavchart: --label source: ") and
          "no source map" in err.decode(), "%d %r" % (rc, err))


# ---- browser mode -------------------------------------------------------------

def find_chromium():
    for name in (os.environ.get("TAVCHART_CHROMIUM"), "chromium", "chromium-browser",
                 "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def screenshot(browser, svg_path, png_path, w, h):
    profile = tempfile.mkdtemp(prefix="tavchart-chromium-")
    cmd = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--hide-scrollbars", "--force-device-scale-factor=1",
           "--user-data-dir=" + profile, "--screenshot=" + png_path,
           "--window-size=%d,%d" % (w, h)]
    # Chromium refuses to start as root with its sandbox; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        cmd.append("--no-sandbox")
    cmd.append("file://" + os.path.abspath(svg_path))
    try:
        rc, _, err = run(cmd)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return rc == 0 and os.path.exists(png_path), err.decode(errors="replace")[-2000:]


def read_png(path):
    """8-bit PNG of any colour type but palette: width, height, grey rows."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, inter = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    assert depth == 8 and inter == 0 and ctype in (0, 2, 4, 6), (depth, ctype, inter)
    bpp = {0: 1, 2: 3, 4: 2, 6: 4}[ctype]
    raw, stride = zlib.decompress(idat), w * bpp
    prev, rows, i = bytearray(stride), [], 0
    for _ in range(h):
        ft, cur = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            left = cur[x - bpp] if x >= bpp else 0
            up = prev[x]
            if ft == 1:
                cur[x] = (cur[x] + left) & 255
            elif ft == 2:
                cur[x] = (cur[x] + up) & 255
            elif ft == 3:
                cur[x] = (cur[x] + ((left + up) >> 1)) & 255
            elif ft == 4:
                ul = prev[x - bpp] if x >= bpp else 0
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                cur[x] = (cur[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else ul)) & 255
        rows.append([min(cur[x * bpp:x * bpp + min(bpp, 3)]) for x in range(w)])
        prev = cur
    return w, h, rows


def test_browser(a):
    browser = find_chromium()
    if not browser:
        print("no chromium on PATH (set TAVCHART_CHROMIUM to use another)")
        if a.require_browser:
            check("chromium present", False, "not found")
            return
        sys.exit(77)
    tmp = tempfile.mkdtemp(prefix="tavchart-")
    env = make_catalogue(a, tmp)
    out = tav(a, env, README_QUERY)
    q = read_lines(out.decode())[0]
    size = 500
    svg = pipe(a, out, ["--size", str(size), "--radius", "15"], "browser chart", tmp)
    root = check_chart("browser chart", svg, q, 15)
    if root is None or not q["stars"]:
        return
    png = os.path.join(tmp, "chart.png")
    ok, err = screenshot(browser, svg, png, size + 120, size + 80)
    if not check("chromium screenshot", ok, err):
        return
    w, h, px = read_png(png)
    check("screenshot size", (w, h) == (size + 120, size + 80), "%dx%d" % (w, h))
    bright = min(q["stars"], key=lambda s: s["mag"])
    m = {mk["id"]: mk for mk in marks(root)}[bright["id"]]
    x, y = int(round(m["x"])), int(round(m["y"]))
    near = [px[y + dy][x + dx] for dy in (-1, 0, 1) for dx in (-1, 0, 1)]
    check("brightest star is dark on screen", max(near) < 80, "%s at %d,%d" % (near, x, y))
    outside = [(xx, yy) for yy in range(h) for xx in range(w)
               if (xx >= size or yy >= size) and px[yy][xx] < 200]
    check("nothing drawn outside the chart", not outside, "%d pixels, first %s" %
          (len(outside), outside[:3]))
    inside = sum(1 for yy in range(size) for xx in range(size) if px[yy][xx] < 80)
    check("the chart is drawn", inside > 500, "%d dark pixels" % inside)
    shutil.rmtree(tmp)


def render(a):
    browser = find_chromium()
    if not check("chromium present", browser is not None, "not found"):
        return
    tmp = tempfile.mkdtemp(prefix="tavchart-")
    env = make_catalogue(a, tmp)
    out = tav(a, env, README_QUERY)
    svg = pipe(a, out, README_CHART, "readme chart", tmp)
    check("readme chart: valid XML", not xml_ok(svg), xml_ok(svg))
    ok, err = screenshot(browser, svg, a.png, 400, 400)
    check("readme chart rendered", ok, err)
    if ok:
        w, h, px = read_png(a.png)
        dark = sum(1 for row in px for v in row if v < 80)
        check("readme chart shows stars", (w, h) == (400, 400) and dark > 300,
              "%dx%d, %d dark" % (w, h, dark))
        size = os.path.getsize(a.png)
        check("readme chart is small", size < 60000, "%d bytes" % size)
    shutil.rmtree(tmp)


def finish():
    passed = sum(results)
    failed = len(results) - passed
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not results else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["input", "pipeline", "browser", "render"])
    p.add_argument("--tavchart", required=True)
    p.add_argument("--tav")
    p.add_argument("--tavmake")
    p.add_argument("--fixtures")
    p.add_argument("--png")
    p.add_argument("--png-build", choices=["ON", "OFF"], default="ON")
    p.add_argument("--require-browser", action="store_true")
    a = p.parse_args()
    {"input": test_input, "pipeline": test_pipeline, "browser": test_browser,
     "render": render}[a.mode](a)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
