"""Help pages, option words and their errors, start-up checks and traces."""
from cases import golden

USAGE = golden("usage.txt")
COLUMNS = golden("columns.txt")


def descr_then_columns(out, v, cat):
    rule = "=" * 75
    if not out.startswith("\n" + rule + "\n"):
        return "does not begin with an empty line and a rule of 75 '='"
    if not out.endswith("\n\n\n" + COLUMNS):
        return "does not end with two empty lines and the column page"
    head = out[:-len(COLUMNS)]
    if head.count("\n") != 28:
        return "description page is not 26 lines followed by two empty lines"
    return None


E = "****"
CASES = [
    # Help pages end the program with status 0 before anything is loaded.
    {"name": "help.none", "args": [], "out": USAGE},
    {"name": "help.question-first", "args": ["?"], "out": USAGE},
    {"name": "help.question-word", "args": ["?anything", "-x"], "out": USAGE},
    {"name": "help.dash-question", "args": ["-?"], "out": USAGE},
    {"name": "help.dash-question-x", "args": ["-h", "-?x", "-r"], "out": USAGE},
    {"name": "help.help", "args": ["-help"], "out": USAGE},
    {"name": "help.H", "args": ["-H"], "out": descr_then_columns},
    {"name": "help.H-after-options", "args": ["-s", "5", "-Hx"], "out": descr_then_columns},
    {"name": "help.question-later", "args": ["-h", "?"],
     "err": E + "Unknown option: ?\n", "status": 1},

    # Argument errors, in the order the arguments are handled.
    {"name": "err.unknown", "args": ["-h", "-x"], "err": E + "Unknown option: -x\n", "status": 1},
    {"name": "err.first-word-alone", "args": ["123"],
     "err": E + "Can't interpret argument '123'\n", "status": 1},
    {"name": "err.dash-x-first-alone", "args": ["-x"],
     "err": E + "Can't interpret argument '-x'\n", "status": 1},
    {"name": "err.leftovers", "args": ["10.5+20.3", "5", "2", "7", "8"],
     "err": E + "Can't interpret argument(s) 7 8\n", "status": 1},
    {"name": "err.radius-missing", "args": ["-r"],
     "err": E + "Radius (-r) value not provided\n", "status": 1},
    {"name": "err.radius-then-option", "args": ["-r", "-v"],
     "err": E + "Radius (-r) value not provided\n", "status": 1},
    {"name": "err.coordinates", "args": ["-c", "150", "20", "-h"],
     "err": E + "Coordinates (-c) error in 150 20 \n", "status": 1},
    {"name": "err.coordinates-letter-cut", "args": ["-c", "abc", "+5"],
     "err": E + "Coordinates (-c) error in \n", "status": 1},
    # -m takes two limits at most, signed ones too; a third word is no option.
    {"name": "err.m-third-signed-word", "args": ["-m", "12", "-1", "-2"],
     "err": E + "Unknown option: -2\n", "status": 1},
    {"name": "err.m-dot-word", "args": ["-m", ".5"],
     "err": E + "Unknown option: .5\n", "status": 1},
    {"name": "err.s-zero", "args": ["-s", "0"], "err": E + "Unknown option: 0\n", "status": 1},
    {"name": "err.file-missing", "args": ["-f", "no-such-file"],
     "err": "no-such-file: No such file or directory\n", "status": 1},
    {"name": "err.c-too-long", "args": ["-c"] + ["12345678"] * 40,
     "err": E + "Coordinates (-c) text longer than 255 characters\n", "status": 1},
    {"name": "err.r-too-long", "args": ["-r"] + ["1" * 300],
     "err": E + "Radius (-r) text longer than 255 characters\n", "status": 1},

    # Tables are loaded after the arguments and before the option checks.
    {"name": "tables.missing-before-conflict", "cat": "empty", "args": ["-g", "5", "-c", "10", "+20"],
     "err": "{D}regions.bin: No such file or directory\n", "status": 1},
    {"name": "check.g-and-c", "cat": "basic", "args": ["-g", "5", "-c", "10", "+20"],
     "err": E + "Sorry, choose either -g (by TAV-id) or -c (by position)\n", "status": 1},
    {"name": "check.c-and-f", "cat": "basic", "args": ["-c", "10", "+20", "-f", "-"],
     "err": E + "Sorry, choose either -c (from argument) or -f (from a file)\n", "status": 1},
    {"name": "check.sort-above-13", "cat": "basic", "args": ["-s", "14"],
     "err": E + "Fields 1 to 13 available only for sorting (-s 14)\n", "status": 1},
    {"name": "check.sort-below-minus-13", "cat": "basic", "args": ["-s", "-14"],
     "err": E + "Fields 1 to 13 available only for sorting (-s 14)\n", "status": 1},
    {"name": "check.sort-huge", "cat": "basic", "args": ["-s", "-99999999999"],
     "err": E + "Fields 1 to 13 available only for sorting (-s 2147483647)\n", "status": 1},

    # Empty input: no query, nothing printed.
    {"name": "loop.empty-input", "cat": "basic", "args": ["-h"], "out": "{R}"},
]
