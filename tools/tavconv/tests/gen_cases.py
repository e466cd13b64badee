#!/usr/bin/env python3
"""Writes the tav outputs of the conversion tests and their expected CSV/TSV.

tav's lines are made here from its printf formats, so the test inputs are
what tav prints for the given stars; the expected tables are worked out from
the same star values independently of tavconv (sexagesimal positions with
exact fractions).  The expected VOTables (cases/*.xml) are tavconv's output,
checked by hand and by astropy_check.py; regenerate them with
    tavconv --to votable [ARGS] < cases/NAME.in > cases/NAME.xml
after changing a case here.

Run:  python3 gen_cases.py   (writes into cases/ beside this file)
"""
import os
import struct
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "cases")


def f32(x):
    """tav keeps these fields as float: round through single precision."""
    return struct.unpack("f", struct.pack("f", x))[0]


def dtos(v, code):
    sign = "+" if v >= 0 else "-"
    a = abs(v) + 1e-10
    whole = int(a)
    fm = (a - whole) * 60
    mi = int(fm)
    sec = (fm - mi) * 60
    if code == 1:
        return "%c%02d %02d %04.1f" % (sign, whole, mi, sec)
    return "%c%02d %02d %05.2f" % (sign, whole, mi, sec)


HEADERS = {
    (0, 0): "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa",
    (0, 1): "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   epoch  mu     d'  pa",
    (0, 3): "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa",
    (1, 0): "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl mu     d'  pa",
    (1, 1): "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   epoch  mu     d'  pa",
    (1, 3): "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa",
    (2, 0): "TAV-id      ra   (2000)   dec    mag      d'  pa",
    (3, 0): "TAV-id        ra   (2000)   dec      mag      d'  pa",
}


def header(fmt, em):
    return HEADERS[(fmt, em if fmt < 2 else 0)]


def star(reg, num, ra, dec, pos_e, mag, mag_e, band, cls, plate, mu, dist, pa, epoch):
    return dict(reg=reg, num=num, ra=ra, dec=dec, pos_e=f32(pos_e), mag=f32(mag),
                mag_e=f32(mag_e), band=band, cls=cls, plate=plate, mu=mu,
                dist=f32(dist), pa=f32(pa), epoch=f32(epoch))


def tav2a(fmt, em, s, idcut=False):
    """One line as tav's tav2a writes it (formats 0 to 3)."""
    ep = ""
    if em != 0:
        ep = " ........" if s["epoch"] == 0 else "%9.3f" % f32(s["epoch"] + 2000)
    mu = s["mu"] or "\0"
    if fmt in (1, 3):
        rat = " " + dtos(s["ra"] / 15, 2)[1:]
        dect = dtos(s["dec"], 1)
        pos = "%05d%05d%s %s" % (s["reg"], s["num"], rat, dect)
        cut = 35
    else:
        pos = "%05d%05d %09.5f %+09.5f" % (s["reg"], s["num"], s["ra"], s["dec"])
        cut = 31
    if fmt < 2:
        mid = "%6.1f%6.2f%5.2f%3d%2d" % (s["pos_e"], s["mag"], s["mag_e"], s["band"], s["cls"])
        if em == 0:
            tail = "%5s" % s["plate"]
        elif em == 1:
            tail = ep
        else:
            tail = "%5s%s" % (s["plate"], ep)
        line = pos + mid + tail + " %c;%7.2f%4.0f" % (mu, s["dist"], s["pa"])
    else:
        line = pos + " %5.2f; %6.2f %3.0f" % (s["mag"], s["dist"], s["pa"])
    if not s["mu"]:
        line = line[:cut]
    if idcut:
        line = line[: line.index(";") + 1]
    return line


def position_line(fmt, ra, dec):
    s = star(0, 0, ra, dec, 0, 0, 0, 0, 0, "", "", 0, 0, 0)
    t = tav2a(fmt, 0, s)
    return "#" + " " * 9 + t[10:]


# ---- expected values, worked out from the star values ---------------------

def norm(text):
    t = text.strip()
    neg = t.startswith("-")
    t = t.lstrip("+-")
    ip, dot, fp = t.partition(".")
    ip = ip.lstrip("0") or "0"
    return ("-" if neg else "") + ip + dot + fp


def chars_text(digits, exp, neg):
    """The shortest text of a number as C++'s to_chars writes it: its
    significant digits (a string) times 10**(exp - len + 1), in fixed
    notation unless scientific is shorter."""
    n = len(digits)
    if exp >= n - 1:
        fixed = digits + "0" * (exp - n + 1)
    elif exp >= 0:
        fixed = digits[:exp + 1] + "." + digits[exp + 1:]
    else:
        fixed = "0." + "0" * (-exp - 1) + digits
    sci = digits[0] + ("." + digits[1:] if n > 1 else "") + "e%s%02d" % ("-" if exp < 0 else "+", abs(exp))
    t = fixed if len(fixed) <= len(sci) else sci
    return ("-" if neg else "") + t


def shortest(text, single):
    """put_double (single False) or put_single of the number text."""
    v = float(text)
    if v == 0:
        return "-0" if text.strip().startswith("-") else "0"
    for p in range(1, 18):
        e = "%.*e" % (p - 1, abs(v))
        back = float(e)
        if (f32(back) == f32(abs(v))) if single else (back == abs(v)):
            break
    mant, _, ex = e.partition("e")
    digits = mant.replace(".", "").rstrip("0") or "0"
    return chars_text(digits, int(ex), v < 0)


def sexa_deg(text, hours):
    sign = -1 if text[0] == "-" else 1
    h, m, sec = text[1:].split()
    v = Fraction(int(h)) + Fraction(int(m), 60) + Fraction(sec) / 3600
    if hours:
        v *= 15
    q = v * 10**8
    n = int(q + Fraction(1, 2))
    if hours and n == 360 * 10**8:
        n = 0  # 23 59 60.00 is 24h: right ascension 0
    return ("-" if sign < 0 else "") + "%d.%08d" % (n // 10**8, n % 10**8)


def expect_row(fmt, em, s, idcut=False):
    if fmt in (1, 3):
        ra = sexa_deg(" " + dtos(s["ra"] / 15, 2)[1:], True)
        dec = sexa_deg(dtos(s["dec"], 1), False)
    else:
        ra = "%09.5f" % s["ra"]
        dec = "%+09.5f" % s["dec"]
    ra, dec = shortest(ra, False), shortest(dec, False)
    r = dict(id="%05d-%05d" % (s["reg"], s["num"]), region=str(s["reg"]), star=str(s["num"]),
             ra=ra, dec=dec, pos_err="", mag="", mag_err="", band="", **{"class": ""},
             plate="", epoch="", multiple="", dist="", pa="")
    if fmt < 2:
        r.update(pos_err=shortest("%6.1f" % s["pos_e"], True),
                 mag=shortest("%6.2f" % s["mag"], True),
                 mag_err=shortest("%5.2f" % s["mag_e"], True), band=str(s["band"]),
                 multiple="True" if s["mu"] == "T" else "False")
        r["class"] = str(s["cls"])
        if em != 1:
            r["plate"] = s["plate"].strip()
        if em != 0 and s["epoch"] != 0:
            r["epoch"] = "%.3f" % f32(s["epoch"] + 2000)
        if not idcut:
            r.update(dist=norm("%7.2f" % s["dist"]), pa=norm("%4.0f" % s["pa"]))
    else:
        r["mag"] = shortest("%5.2f" % s["mag"], True)
        if not idcut:
            r.update(dist=norm("%6.2f" % s["dist"]), pa=norm("%3.0f" % s["pa"]))
    return r


COLS = ["query", "truncated", "id", "region", "star", "ra", "dec", "pos_err", "mag", "mag_err",
        "band", "class", "plate", "epoch", "multiple", "dist", "pa"]


def csv_field(v, sep):
    if sep == "," and (any(c in v for c in ',"\r\n') or v[:1] == " " or v[-1:] == " "):
        return '"' + v.replace('"', '""') + '"'
    return v


def table(queries, sep):
    """queries: list of (rows, truncated)."""
    out = [sep.join(COLS)]
    for n, (rows, trunc) in enumerate(queries, 1):
        for r in rows:
            vals = dict(r, query=str(n), truncated="True" if trunc else "False")
            out.append(sep.join(csv_field(vals[c], sep) for c in COLS))
    return "".join(l + "\n" for l in out)


# ---- the stars -------------------------------------------------------------

A = star(1234, 567, 155.125, 40.85, 0.3, 12.34, 0.2, 1, 0, "+017", "F", 3.21, 123.4, -10.5)
B = star(1234, 1, 155.2, 40.9, 0.5, 14.5, 0.25, 10, 3, "5432", "T", 4.56, 45.0, 0.0)
C = star(1235, 16383, 154.99999, 40.7, 1.2, -1.5, 0.05, 18, 0, "+056", "F", 9.87, 359.6, -45.25)
# seconds that round up to 60 at the printed precision; declination -0.5
D = star(22, 3, 164.9999985, 40.99999999, 0.1, 9.99, 0.01, 4, 0, "A12", "F", 0.0, 0.0, -0.75)
E = star(4700, 98, 0.00123, -0.5, 2.5, 20.05, 0.3, 3, 3, "B  7", "T", 1.5, 270.0, -12.0)
F = star(9500, 12, 359.99999, -89.99, 0.9, 17.0, 0.12, 16, 0, "", "F", 12.25, 180.0, -2.5)
CENTRE = (155.125, 40.8)
CENTRE_S = (165.0, -0.45)


def write(name, lines, crlf=False):
    end = "\r\n" if crlf else "\n"
    with open(os.path.join(OUT, name + ".in"), "w", newline="", encoding="latin-1") as f:
        f.write("".join(l + end for l in lines))


def write_expect(name, queries, tsv=False):
    with open(os.path.join(OUT, name + ".csv"), "w", newline="", encoding="utf-8") as f:
        f.write(table(queries, ","))
    if tsv:
        with open(os.path.join(OUT, name + ".tsv"), "w", newline="", encoding="utf-8") as f:
            f.write(table(queries, "\t"))


def search(fmt, em, stars, with_header, centre=CENTRE, idcut=False, end=True):
    """The lines of one query, and its expected rows."""
    lines = []
    if with_header:
        lines.append(header(fmt, em))
        if not idcut:
            lines.append(position_line(fmt, *centre))
    lines += [tav2a(fmt, em, s, idcut) for s in stars]
    if end:
        lines.append("")
    return lines, [expect_row(fmt, em, s, idcut) for s in stars]


def main():
    os.makedirs(OUT, exist_ok=True)

    # tav -h -c "..." -s 5: one command-line query, no empty line after it.
    lines, rows = search(0, 0, [C, A, B], True, end=False)
    write("f0_plate", lines)
    write_expect("f0_plate", [(rows, False)], tsv=True)

    # tav -e -f FILE: two queries without headers, comment lines (one reads
    # like the truncation notice), an uninterpretable line, and a query that
    # found nothing.
    q1, r1 = search(0, 1, [A, B, C], False)
    write("f0_epoch", ["# my targets"] + q1 +
          ["####Output truncated to 9 records (-n option)", "!***Can't interpret 'M31'", ""])
    write_expect("f0_epoch", [(r1, False), ([], False)])

    # tav -e+ -h -f FILE
    q1, r1 = search(0, 3, [A, B], True)
    q2, r2 = search(0, 3, [E, F], True, centre=CENTRE_S)
    write("f0_both", q1 + q2)
    write_expect("f0_both", [(r1, False), (r2, False)])

    for em, name in ((0, "f1_plate"), (1, "f1_epoch"), (3, "f1_both")):
        q1, r1 = search(1, em, [D, E, A], True, centre=CENTRE_S)
        q2, r2 = search(1, em, [F], True, centre=(359.99, -89.9))
        write(name, q1 + q2)
        write_expect(name, [(r1, False), (r2, False)], tsv=(em == 3))

    # short formats: -p 2 and -p 3, with a distance wider than its field
    W = dict(A, dist=f32(1234.56))
    for fmt in (2, 3):
        q1, r1 = search(fmt, 0, [A, W, E], True)
        q2, r2 = search(fmt, 0, [D], False)
        write("f%d" % fmt, q1 + q2)
        write_expect("f%d" % fmt, [(r1, False), (r2, False)])

    # identifier searches (-g from a file): header only, lines cut at ';'
    q1, r1 = search(0, 3, [B, A], True, idcut=True)
    q2, r2 = search(0, 3, [C], True, idcut=True)
    write("ident", q1 + q2)
    write_expect("ident", [(r1, False), (r2, False)])
    q1, r1 = search(3, 0, [D, E], True, idcut=True)
    write("ident_f3", q1)
    write_expect("ident_f3", [(r1, False)])

    # tav -v -n 3 -h -f FILE: traces, notices, a truncated query.
    q1, r1 = search(0, 0, [A, B, C], True)
    q2, r2 = search(0, 0, [A], True)
    lines = ["!###Options: -v -n 3 -h -f targets.txt", "####Default 10' radius assumed",
             "!...I got '155.125 +40.8'\t= 155.1250+40.8000"]
    lines += q1[:2] + ["!...Look in file: /TAV/N3730/2999.TAV"] + q1[2:5]
    lines += ["####Output truncated to 3 records (-n option)",
              "!---Tested 4120 stars in 2 regions", "",
              "!...I got '# check'\t# (ignored)",
              "!...I got '155.125 +40.8'\t= 155.1250+40.8000"]
    lines += q2[:3] + ["!---Tested 2048 stars in 1 regions", ""]
    write("truncated", lines)
    write_expect("truncated", [(r1, True), (r2, False)])

    # two single-query runs one after the other, from the Windows build
    # (CR LF), the second without a header: the header ends the first query
    q1, r1 = search(1, 1, [A], True, end=False)
    q2, r2 = search(1, 1, [B, E], True, end=False)
    write("concat", q1 + q2, crlf=True)
    write_expect("concat", [(r1, False), (r2, False)])

    # plate texts that need quoting and escaping
    P1 = dict(A, plate='a&<"')
    P2 = dict(B, plate='x,"y')
    P3 = dict(C, plate="'>\xe9")
    q1, r1 = search(0, 0, [P1, P2, P3], True)
    write("escape", q1)
    write_expect("escape", [(r1, False)])

    # fields wider than usual before the ';': under a header, and without
    # one after an ordinary line has shown the layout
    G = dict(A, pos_e=f32(12345.6))
    q1, r1 = search(0, 0, [A, G], True)
    q2, r2 = search(0, 1, [B, G], False)
    write("wide", q1 + q2)
    write_expect("wide", [(r1, False), (r2, False)])

    # tav -h -c ... -s 5: sorted output of exactly 30 rows and no notice,
    # what the default -n leaves of a longer list.  A 60 seconds declination
    # (+89 49 60.0) carries into the minutes.
    S = [dict(A, num=k, mag=f32(10 + k / 10)) for k in range(1, 30)]
    S.append(dict(A, num=30, dec=89.8333333, mag=f32(13.5)))
    q1, r1 = search(1, 0, S, True, end=False)
    write("thirty", q1)
    write_expect("thirty", [(r1, True)])

    write("empty", [])
    write_expect("empty", [], tsv=True)

    # bad input: each file fails at the line the test names
    bad = {
        "bad_word": [header(0, 0), position_line(0, *CENTRE), tav2a(0, 0, A), "Segmentation fault"],
        "bad_mag": [tav2a(0, 0, A).replace("12.34", "12.3x")],
        "bad_fmt4": ["0123400567 155.12500 +40.85000   0.3 12.34 0.20  1 0 +017 F"],
        "bad_mismatch": [header(2, 0), position_line(2, *CENTRE), tav2a(0, 0, A)],
        "bad_centre": [header(0, 0), "#          155.12500 +40.8500x "],
        "bad_header": ["TAV-id  ra dec mag"],
        "bad_tab": [tav2a(0, 0, dict(A, plate="a\tb"))],
        # the longest line read is 4096 bytes (tav's are below 100)
        "bad_long": ["#" * 4096, "#" * 4097],
    }
    for name, lines in bad.items():
        write(name, lines)


if __name__ == "__main__":
    main()
