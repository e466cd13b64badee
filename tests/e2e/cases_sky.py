"""Stars brighter than magnitude 0 (-m takes signed limits) and positions
off the sky, which are handled as position texts that cannot be read.

The "bright" catalogue (fixtures_special.py) holds three stars near
10 +5, of magnitude -1.16, 0 and 12.
"""
E = "****"
MINUS = "0000100001 010.00000 +05.00000   0.0 -1.16 0.00  0 0 +017 F;"
ZERO = "0000100002 010.00000 +05.01000   0.0  0.00 0.00  0 0 +017 F;"
TWELVE = "0000100003 010.00000 +05.02000   0.0 12.00 0.00  0 0 +017 F;"
DIST = {MINUS: "   0.00   0\n", ZERO: "   0.60   0\n", TWELVE: "   1.20   0\n"}
# The stars of the two poles of the hand-made catalogue.
NORTH1 = "0461500001 010.00000 +89.90000   0.0 15.00 0.00  0 0 +017 F;   6.00 180\n"
NORTH2 = "0461500002 190.00000 +89.95000   0.0 15.50 0.00  0 0 +017 F;   3.00 180\n"
SOUTH = "0949000001 200.00000 -89.95000   0.0 16.00 0.00  0 0 +017 F;   3.00   0\n"


def mags(name, limits, stars, more=(), head="{R}"):
    return {"name": "mag." + name, "cat": "bright",
            "args": ["-c", "10", "+5", "-r", "5", "-m"] + limits + list(more),
            "out": head + "".join(s + DIST[s] for s in stars)}


def refused(name, args, err):
    return {"name": "sky." + name, "args": args, "err": E + err + "\n", "status": 1}


CASES = [
    # The defaults stay 0 and 25; a sign followed by a digit, or by "."
    # and a digit, is a limit, first or second.
    {"name": "mag.default-limits", "cat": "bright", "args": ["-c", "10", "+5", "-r", "5"],
     "out": "{R}" + ZERO + DIST[ZERO] + TWELVE + DIST[TWELVE]},
    mags("negative-lower", ["-2", "30"], [MINUS, ZERO, TWELVE]),
    mags("negative-lower-alone", ["-1.5"], [MINUS, ZERO, TWELVE]),
    mags("dot-and-plus", ["-.5", "+0"], [ZERO]),
    mags("negative-upper", ["12", "-1"], []),
    # An option after a signed limit is still an option.
    mags("then-option", ["-2"], [TWELVE, ZERO, MINUS], more=["-s", "-5"], head=""),
    {"name": "mag.negative-by-identifier", "cat": "bright", "args": ["-g", "1", "-m", "-2"],
     "out": "{R}" + MINUS + "\n" + ZERO + "\n" + TWELVE + "\n\n"},

    # Off the sky: declination beyond 90, right ascension above 360 (also
    # through 25 hours) or below 0, not a number.  A one-word position off
    # the sky is refused as it stands, even with words after it.
    refused("c-dec-above-90", ["-c", "10", "+95"], "Coordinates (-c) error in 10 +95 "),
    refused("c-dec-below-90", ["-c", "10", "-90.5"], "Coordinates (-c) error in 10 -90.5 "),
    refused("c-ra-25-hours", ["-c", "25", "00", "+10"], "Coordinates (-c) error in 25 00 +10 "),
    refused("positional-one-word", ["10+95"], "Can't interpret argument '10+95'"),
    # Whatever follows: read again as two numbers it would name 150 +5.
    refused("positional-one-word-then-radius", ["150+91", "5"], "Can't interpret argument '150+91'"),
    refused("positional-one-word-then-radii", ["150-95", "20", "2"],
            "Can't interpret argument '150-95'"),
    refused("positional-one-word-blank-sign", ["150 + 91", "5"],
            "Can't interpret argument '150 + 91'"),
    refused("positional-one-word-hours", ["25 00 +10", "5"], "Can't interpret argument '25 00 +10'"),
    refused("positional-two-words", ["10", "-91"], "Can't interpret argument '10 -91'"),
    refused("positional-ra-720", ["720", "+10"], "Can't interpret argument '720 +10'"),
    refused("positional-ra-negative", ["-1", "+5"], "Can't interpret argument '-1 +5'"),
    # The bounds themselves are on the sky.
    {"name": "sky.c-south-pole", "cat": "basic", "args": ["-c", "0", "-90", "-r", "5"],
     "out": "{R}" + SOUTH},
    {"name": "sky.positional-ra-360-north-pole", "cat": "basic", "args": ["360", "+90", "10"],
     "out": "{R}" + NORTH1 + NORTH2},
    # Query lines: each is reported and passed over, the loop goes on.
    {"name": "sky.query-lines", "cat": "basic", "args": ["-r", "5", "-s", "11"],
     "stdin": "10 +95\n10 -91\n720 +10\n25 00 +10\nnan +5\n360 +90\n0 -90\n",
     "out": "".join("!***Can't interpret '%s'\n" % t
                    for t in ("10 +95", "10 -91", "720 +10", "25 00 +10", "nan +5"))
            + NORTH2 + "\n" + SOUTH + "\n"},
]
