"""Hostile input on the hand-made catalogue: very long lines and words,
NUL bytes and bytes above 127, numbers out of every range (1e400, nan,
inf, huge integers) in the options and the query fields, a very long
TAVDAT.  Nothing crashes or hangs; each case pins the whole output.

Arguments are str: a byte above 127 is written as the surrogate escape
that the harness turns back into that byte (U+DCA0 is the byte 0xA0);
output is read as Latin-1, so the same byte appears as \\xa0 there.
"""
import os
import subprocess

E = "****"
# The cone 10 +5 with the default radius, unsorted, in file order.
CONE = ("0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n"
        "0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n"
        "0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n"
        "0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n")
CONE_BY_MAG = "".join(CONE.splitlines(True)[k] for k in (2, 0, 3, 1))
# Every star of the catalogue up to magnitude 25, seen from 10 +5, in the
# order of regions.bin.
SKY = ("0949000001 200.00000 -89.95000   0.0 16.00 0.00  0 0 +017 F;5702.95 180\n"
       "0466300001 100.00000 -03.00000   0.0  8.00 0.00  0 0 +017 F;5415.68  93\n"
       + CONE +
       "0000100006 014.00000 +01.00000   0.0 11.00 0.00  0 0 +017 F; 339.14 135\n"
       "0000200001 015.05000 +05.00000   0.2 10.50 0.03  6 0 +017 F; 301.85  90\n"
       "0059300001 359.99000 +03.00000   0.0 12.50 0.00  0 0 +017 F; 611.00 259\n"
       "0059300002 000.01000 +03.00000   0.0 12.60 0.00  0 0 +017 F; 609.83 259\n"
       "0059300003 000.50000 +03.00000   0.0 12.70 0.00  0 0 +017 T; 581.10 258\n"
       "0461500001 010.00000 +89.90000   0.0 15.00 0.00  0 0 +017 F;5094.00   0\n"
       "0461500002 190.00000 +89.95000   0.0 15.50 0.00  0 0 +017 F;5103.00   0\n"
       "0461500003 045.00000 +85.00000   0.0  7.50 0.00  0 0 +017 F;4854.74   3\n")
REGION1 = ("0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;\n"
           "0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;\n"
           "0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;\n"
           "0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;\n"
           "0000100006 014.00000 +01.00000   0.0 11.00 0.00  0 0 +017 F;\n")
LIMIT = "####OUTPUT RESTRICTED to {LIM} stars####\n"
LONG = "1" * 10000
TAVDAT = "/" + "d" * 4999


def cone(name, opts, out, err="", status=0, position=("-c", "10", "+5")):
    """One query at 10 +5 with the given options after the position."""
    return {"name": name, "cat": "basic", "args": list(position) + opts,
            "out": out, "err": err, "status": status}


def full_stdout(args, stdin=None):
    """An expectation that runs the program again with its standard output
    on /dev/full: the lost results must end it with status 1, and nothing
    but that report may reach standard error."""
    def check(got, v, cat):
        env = dict(os.environ)
        if cat and not v.win:
            env.update(TAVDAT=cat, TAVBIN=cat)
        feed = {"stdin": subprocess.DEVNULL} if stdin is None else {"input": stdin}
        p = subprocess.run(v.runner + [v.prog] + args, **feed,
                           stdout=open("/dev/full", "w"), stderr=subprocess.PIPE,
                           cwd=cat if v.win and cat else None, env=env, timeout=60)
        err = p.stderr.decode("latin-1").replace("\r\n", "\n")
        # The error text is the host C library's (Wine's says I/O error).
        want = "stdout: No space left on device\n"
        if v.wine:
            want = "stdout: Input/output error\n"
        if p.returncode != 1 or err != want:
            return "on /dev/full: status %d, stderr %r" % (p.returncode, err)
        return None
    return check


def pieces(text, size=255):
    return [text[k:k + size] for k in range(0, len(text), size)]


# A 10,000-character line is read in pieces of 255 characters, each a
# line of its own: here a query, then comment pieces echoed as they are.
HASHES = "#" * 9994
LONG_QUERY = "10 +5 " + HASHES + "\n"
LONG_QUERY_OUT = "{R}" + CONE + "\n" + "".join(p + "\n" for p in pieces(HASHES[249:]))
XS = "x" * 10000
LONG_JUNK_OUT = "{R}" + "".join("!***Can't interpret '%s'\n" % p for p in pieces(XS))

CASES = [
    # Long lines and long words.
    {"name": "hostile.query-line-10000-comment-pieces", "cat": "basic", "args": ["-p", "0"], "stdin": LONG_QUERY,
     "out": LONG_QUERY_OUT},
    {"name": "hostile.query-line-10000-uninterpretable", "cat": "basic", "args": ["-p", "0"], "stdin": XS + "\n",
     "out": LONG_JUNK_OUT},
    cone("hostile.r-text-10000", ["-r", LONG],
         "", E + "Radius (-r) text longer than 255 characters\n", 1),
    cone("hostile.r-many-words", ["-r"] + ["5"] * 200,
         "", E + "Radius (-r) text longer than 255 characters\n", 1),
    {"name": "hostile.c-text-10000", "cat": "basic", "args": ["-c", LONG],
     "err": E + "Coordinates (-c) text longer than 255 characters\n", "status": 1},
    # Windows says that a name past its path limit names no file.
    {"name": "hostile.f-name-10000", "cat": "basic", "args": ["-f", LONG],
     "err": {"unix": LONG + ": File name too long\n", "win": LONG + ": File name too long\n",
             "wine": LONG + ": No such file or directory\n"}, "status": 1},
    {"name": "hostile.unknown-option-10000", "cat": "basic", "args": ["-h", "-" + LONG],
     "err": E + "Unknown option: -" + LONG + "\n", "status": 1},
    # Only the first ten digits of an identifier are read.
    {"name": "hostile.g-word-10000-digits", "cat": "basic", "args": ["-g", "00001" + "0" * 9995],
     "out": "{R}" + REGION1 + "\n"},

    # NUL bytes end the text of a line; the rest of the line is not read,
    # and the next line starts after its line end.
    {"name": "hostile.nul-in-query-lines", "cat": "basic", "args": ["-p", "0"],
     "stdin": b"\0\n#c\0x\n10 +5\0 -junk\nquit\0\n10 +5\n",
     "out": "{R}!***Can't interpret ''\n#c\n" + CONE + "\n"},
    {"name": "hostile.nul-in-identifier-line", "cat": "basic", "args": ["-g"],
     "stdin": b"01\0-00003\n", "out": "{R}" + REGION1 + "\n"},

    # Bytes above 127 are neither blank, digit, letter nor punctuation: the
    # 0xA0 after 10 neither ends nor continues its number nor makes it hours,
    # and a line that begins with 0xA7 is no comment.
    {"name": "hostile.high-bytes-in-query-lines", "cat": "basic", "args": ["-p", "0"],
     "stdin": b"10\xa0+5\n\xa7 note\n",
     "out": "{R}" + CONE + "\n!***Can't interpret '\xa7 note'\n"},
    cone("hostile.high-byte-in-c-word", [], "{R}" + CONE, position=("-c", "10\udca0", "+5")),
    {"name": "hostile.high-byte-option", "cat": "basic", "args": ["-h", "-\udce9"],
     "err": E + "Unknown option: -\xe9\n", "status": 1},
    {"name": "hostile.high-byte-first-argument", "cat": "basic", "args": ["\udce9"],
     "err": E + "Can't interpret argument '\xe9'\n", "status": 1},
    {"name": "hostile.high-byte-m-word", "cat": "basic", "args": ["-m", "\udcb912"],
     "err": E + "Unknown option: \xb912\n", "status": 1},

    # -n: integer words saturate to the range of int, then the limits apply.
    cone("hostile.n-int-max", ["-n", "2147483647"], LIMIT + CONE),
    cone("hostile.n-huge", ["-n", "99999999999999999999"], LIMIT + CONE),
    cone("hostile.n-huge-negative", ["-n", "-99999999999999999999"], "{R}" + CONE),
    cone("hostile.n-1e400", ["-n", "1e400", "-s", "5"], CONE_BY_MAG[:72]),
    cone("hostile.n-nan", ["-n", "nan", "-s", "5"], CONE_BY_MAG),
    # -p: INT_MAX keeps format 15 in its low bits, INT_MIN format 0.
    cone("hostile.p-huge", ["-p", "99999999999", "-s", "1"],
         "".join(l[:59] + "\n" for l in CONE.splitlines())),
    cone("hostile.p-huge-negative", ["-p", "-99999999999", "-s", "1"], CONE),
    cone("hostile.p-1e400", ["-p", "1e400", "-s", "1", "-n", "1"],
         "0000100001 00 40 00.00 +05 00 00.0   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n"),
    # -s: saturated columns are out of range; 1e400 reads as 1; nan reads
    # as 0, which -s does not take.
    cone("hostile.s-huge", ["-s", "99999999999"], "",
         E + "Fields 1 to 13 available only for sorting (-s 2147483647)\n", 1),
    cone("hostile.s-int-min", ["-s", "-2147483648"], "",
         E + "Fields 1 to 13 available only for sorting (-s 2147483647)\n", 1),
    cone("hostile.s-1e400", ["-s", "1e400"], CONE),
    cone("hostile.s-nan", ["-s", "nan"], "", E + "Unknown option: nan\n", 1),
    # -m: magnitudes beyond the range of float become infinite.
    cone("hostile.m-1e400", ["-m", "1e400"], "{R}"),
    cone("hostile.m-1e40", ["-m", "1e40"], "{R}"),
    cone("hostile.m-huge-integer", ["-m", "99999999999999999999"], "{R}"),
    cone("hostile.m-upper-1e400", ["-m", "0", "1e400"],
         "{R}" + CONE + "0000100005 010.10000 +05.10000   0.0 26.00 0.00 16 0 A123 F;   8.47  45\n"),
    cone("hostile.m-nan", ["-m", "nan"], "", E + "Unknown option: nan\n", 1),
    cone("hostile.m-second-inf", ["-m", "0", "inf"], "", E + "Unknown option: inf\n", 1),
    # -r: the cut before the first letter leaves nothing of 1e400, nan or
    # inf, so the radii stay; a huge integer takes in the whole sky.
    cone("hostile.r-1e400", ["-r", "1e400"], "{R}" + CONE),
    cone("hostile.r-nan", ["-r", "nan"], "{R}" + CONE),
    cone("hostile.r-inf", ["-r", "inf"], "{R}" + CONE),
    cone("hostile.r-pair-cut", ["-r", "2,1e400"], "{R}" + CONE[:72]),
    cone("hostile.r-huge-integer", ["-r", "99999999999999999999"], "{R}" + SKY),
    # Positional radii are read whole: inf and 1e400 take in the whole sky,
    # a nan outer radius lets nothing through the window.
    cone("hostile.positional-radius-inf", [], "{R}" + SKY, position=("10", "+5", "inf")),
    cone("hostile.positional-radius-1e400", [], "{R}" + SKY, position=("10", "+5", "1e400")),
    cone("hostile.positional-radius-nan", [], "{R}", position=("10", "+5", "nan")),
    cone("hostile.positional-inner-nan", [], "{R}" + "".join(CONE.splitlines(True)[k] for k in (0, 2, 3)),
         position=("10+5", "5", "nan")),
    # A position off the sky (not a number, infinite) cannot be read.
    cone("hostile.positional-ra-nan", [], "", E + "Can't interpret argument 'nan +5'\n", 1,
         position=("nan", "+5")),
    cone("hostile.positional-ra-1e400", [], "", E + "Can't interpret argument '1e400 +5'\n", 1,
         position=("1e400", "+5")),
    # -c: the cut before the first letter empties 1e400; a huge declination
    # is read and lies off the sky.
    cone("hostile.c-1e400", [], "", E + "Coordinates (-c) error in \n", 1,
         position=("-c", "1e400", "+5")),
    cone("hostile.c-huge-dec", [], "", E + "Coordinates (-c) error in 10 +99999999999999999999 \n", 1,
         position=("-c", "10", "+99999999999999999999")),
    # An identifier of huge digits is cut to region 99999, star 99999.
    {"name": "hostile.g-huge", "cat": "basic", "args": ["-g", "99999999999999999999"],
     "out": "{R}\n", "err": "{D}S8230/99999.TAV: No such file or directory\n"},
    # Query fields: every such position lies off the sky and cannot be
    # read; the loop goes on to the next line.
    {"name": "hostile.query-fields-out-of-range", "cat": "basic", "args": ["-v", "-s", "5"],
     "stdin": "nan +nan\ninf -inf\n1e400 +5\n10 +1e400\n99999999999999999999 +5\n"
              "10 20 30 -1e400 1e400\n10 +5\n",
     "out": "!###Options: -v -s 5\n####Default 10' radius assumed\n"
            + "".join("!...I got '%s'!***Can't interpret '%s'\n" % (t, t) for t in (
                "nan +nan", "inf -inf", "1e400 +5", "10 +1e400", "99999999999999999999 +5",
                "10 20 30 -1e400 1e400")) +
            "!...I got '10 +5'\t= 010.0000 +5.0000\n!...Look in file: {D}N0000/0001.TAV\n"
            + CONE_BY_MAG + "!---Tested 6 stars in 1 regions\n\n",
     "err": "----Path for files: TAVBIN={T}, TAVDAT={T}\n"},
    {"name": "hostile.identifier-line-huge", "cat": "basic", "args": ["-g", "-s", "5"],
     "stdin": "99999999999999999999\n01-3\n",
     "out": "\n" + CONE_BY_MAG.splitlines(True)[0][:60] + "\n\n",
     "err": "{D}S8230/99999.TAV: No such file or directory\n"},

    # Results that cannot be written are not a success.
    {"name": "hostile.stdout-full-search", "cat": "basic", "args": ["-c", "10", "+5"],
     "skip": lambda v: not os.path.exists("/dev/full"),
     "out": full_stdout(["-c", "10", "+5"])},
    {"name": "hostile.stdout-full-help", "args": ["-H"],
     "skip": lambda v: not os.path.exists("/dev/full"), "out": full_stdout(["-H"])},

    # A TAVDAT of 5,000 characters: the tables come from TAVBIN, and every
    # region path is too long for its buffer and refused; without TAVBIN
    # the table path itself is too long to open.  The Windows build reads
    # no environment and searches as usual.
    {"name": "hostile.tavdat-5000", "cat": "basic", "args": ["-v", "-c", "10", "+5"],
     "env": {"TAVDAT": TAVDAT},
     "out": {"unix": "!###Options: -v -c 10 +5\n{R}####Default 10' radius assumed\n"
                     "!---Tested 0 stars in 0 regions\n",
             "win": "!###Options: -v -c 10 +5\n####Default 10' radius assumed\n"
                    "!...Look in file: N0000/0001.TAV\n" + CONE + "!---Tested 6 stars in 1 regions\n"},
     "err": {"unix": "----Path for files: TAVBIN={T}, TAVDAT=" + TAVDAT + "\n"
                     + E + "Path too long for region 1\n",
             "win": "----Path for files: TAVBIN=, TAVDAT=\n"}},
    {"name": "hostile.tavdat-5000-no-tavbin", "cat": "basic", "args": ["-c", "10", "+5"],
     "only": "unix", "env": {"TAVDAT": TAVDAT, "TAVBIN": None},
     "err": TAVDAT + "/bin/regions.bin: File name too long\n", "status": 1},
    {"name": "hostile.tavdat-5000-no-tavbin-win", "cat": "basic", "args": ["-c", "10", "+5"],
     "only": "win", "env": {"TAVDAT": TAVDAT, "TAVBIN": None}, "out": CONE},
]
