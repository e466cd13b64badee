"""Files of the wrong kind in the catalogue, descriptors closed at start,
and an output that cannot be written (fixtures_special.py).

A FIFO must never hang the program, and no file but a regular one is
read as catalogue data: each is reported like a file that cannot be
opened, with the same status and the same going-on.  Without descriptor
0 or 1, regions.bin would take its place and be read as the queries or
written to as the output.
"""
import os

from cases_damaged import ARGS, LOOK2, OPTS, PATHS, STAR_R2, TESTED
from cases_hostile import full_stdout

NOT_REGULAR = ": not a regular file\n"
# Wine blocks in the open of a FIFO, whatever the flags.
NO_WINE = lambda v: v.wine  # noqa: E731
# Under an emulator the descriptors are the emulator's, not the program's.
NATIVE = lambda v: bool(v.runner)  # noqa: E731

CASES = [
    {"name": "special.fifo-region-by-position", "cat": "sp.fifo-region", "args": ARGS,
     "skip": NO_WINE, "timeout": 30,
     "out": OPTS + LOOK2 + STAR_R2 + TESTED % (1, 1),
     "err": PATHS + "{D}N0000/0001.TAV" + NOT_REGULAR},
    {"name": "special.fifo-region-by-identifier", "cat": "sp.fifo-region", "args": ["-g", "1"],
     "skip": NO_WINE, "timeout": 30,
     "out": "{R}\n", "err": "{D}N0000/0001.TAV" + NOT_REGULAR},
    {"name": "special.fifo-regions-bin", "cat": "sp.fifo-bin", "args": ["-c", "10", "+5"],
     "skip": NO_WINE, "timeout": 30,
     "err": "{D}regions.bin" + NOT_REGULAR, "status": 1},
    {"name": "special.fifo-regions-ind", "cat": "sp.fifo-ind", "args": ["-c", "10", "+5"],
     "skip": NO_WINE, "timeout": 30,
     "err": "{D}regions.ind" + NOT_REGULAR, "status": 1},
    # A directory reports a huge size on some file systems.
    {"name": "special.directory-regions-ind", "cat": "sp.dir-ind", "args": ["-c", "10", "+5"],
     "err": {"unix": "{D}regions.ind" + NOT_REGULAR, "win": "{D}regions.ind" + NOT_REGULAR,
             "wine": "regions.ind: Permission denied\n"},
     "status": 1},
    # 4 GiB and 12 bytes: no catalogue needs an index of that size.
    {"name": "special.index-over-4-gib", "cat": "sp.huge-ind", "args": ["-c", "10", "+5"],
     "err": "****Region index {D}regions.ind is 4294967308 bytes, more than any catalogue"
            " needs (at most 1048576)\n",
     "status": 1},

    # Closed descriptors get the null device: an empty query input, an
    # output that is thrown away.
    {"name": "special.stdin-closed-position-lines", "cat": "basic", "args": ["-r", "5"],
     "close": [0], "skip": NATIVE, "timeout": 30, "out": "{R}"},
    {"name": "special.stdin-closed-identifier-lines", "cat": "basic", "args": ["-g"],
     "close": [0], "skip": NATIVE, "timeout": 30, "out": "{R}"},
    {"name": "special.stdout-closed", "cat": "basic", "args": ["-c", "10", "+5"],
     "close": [1], "skip": NATIVE, "timeout": 30},

    # The first failed write ends the run: the last query, whose region
    # file is missing and would say so on standard error, is never read.
    {"name": "special.stdout-full-stops-early", "cat": "basic", "args": ["-g"],
     "skip": lambda v: not os.path.exists("/dev/full"),
     "out": full_stdout(["-g"], stdin=b"1\n" * 200 + b"7\n")},
]
