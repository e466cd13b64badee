"""Damaged catalogues (fixtures_damaged.py): what each damage prints, the
exit status, and the regions still searched where the scan goes on.

The position query 10 +5 with a radius of 5' meets region 1 (damaged)
and then region 2, whose one star at +5.02 is the proof that the scan
went on; -v shows which files were opened and counted.
"""
import os

ARGS = ["-v", "-c", "10", "+5", "-r", "5"]
OPTS = "!###Options: -v -c 10 +5 -r 5\n{R}"
PATHS = "----Path for files: TAVBIN={T}, TAVDAT={T}\n"
LOOK1 = "!...Look in file: {D}N0000/0001.TAV\n"
LOOK2 = "!...Look in file: {D}N0000/0002.TAV\n"
STAR1 = "0000100001 010.00000 +05.00000   0.0 12.00 0.00  0 0 +017 F;   0.00   0\n"
STAR2 = "0000100002 010.00000 +05.01000   0.0 12.50 0.00  0 0 +017 F;   0.60   0\n"
STAR_R2 = "0000200001 010.00000 +05.02000   0.0 11.00 0.00  0 0 +017 F;   1.20   0\n"
TESTED = "!---Tested %d stars in %d regions\n"


def refused(name, cat, why):
    """Region 1 opened and counted, its header refused, region 2 searched."""
    return {"name": name, "cat": cat, "args": ARGS,
            "out": OPTS + LOOK1 + LOOK2 + STAR_R2 + TESTED % (1, 2),
            "err": PATHS + "{D}N0000/0001.TAV: " + why + "\n"}


LENGTH = "header length out of range"
TEXT = "header text malformed"

CASES = [
    # Files too short to hold a length prefix yield no stars and no report.
    {"name": "damaged.empty-file", "cat": "dmg.empty", "args": ["-vv"] + ARGS[1:],
     "out": "!###Options: -vv -c 10 +5 -r 5\n{R}" + LOOK1 + "!....Read 0 bytes (0 records)\n"
     + LOOK2 + "!....Read 12 bytes (1 records)\n" + STAR_R2 + "!....Read 0 bytes (0 records)\n"
     + TESTED % (1, 2),
     "err": PATHS},
    {"name": "damaged.three-bytes", "cat": "dmg.short-prefix", "args": ARGS,
     "out": OPTS + LOOK1 + LOOK2 + STAR_R2 + TESTED % (1, 2), "err": PATHS},
    # A file cut inside its header lacks the fields the parse looks for.
    refused("damaged.cut-in-header", "dmg.cut-header", TEXT),
    # A file cut inside its second record: the first is read, the piece is not.
    {"name": "damaged.cut-in-record", "cat": "dmg.cut-record", "args": ["-vv"] + ARGS[1:],
     "out": "!###Options: -vv -c 10 +5 -r 5\n{R}" + LOOK1 + "!....Read 19 bytes (1 records)\n"
     + STAR1 + "!....Read 0 bytes (0 records)\n" + LOOK2 + "!....Read 12 bytes (1 records)\n"
     + STAR_R2 + "!....Read 0 bytes (0 records)\n" + TESTED % (2, 2),
     "err": PATHS},
    # Length prefixes the 512-byte header buffer cannot take.
    refused("damaged.length-negative", "dmg.len-negative", LENGTH),
    refused("damaged.length-zero", "dmg.len-zero", LENGTH),
    refused("damaged.length-three", "dmg.len-three", LENGTH),
    refused("damaged.length-512", "dmg.len-512", LENGTH),
    refused("damaged.length-9999", "dmg.len-9999", LENGTH),
    refused("damaged.length-not-a-number", "dmg.len-text", LENGTH),
    # A length of 4 is in range but leaves no text to parse.
    refused("damaged.length-four", "dmg.len-four", TEXT),
    # Header texts without the single spaces between fields.
    refused("damaged.header-commas", "dmg.no-spaces", TEXT),
    refused("damaged.header-ends-at-nplates", "dmg.spaces-stop", TEXT),
    # The same refusal in an identifier search: the query still ends.
    {"name": "damaged.header-refused-by-id", "cat": "dmg.len-zero", "args": ["-g", "1"],
     "out": "{R}\n", "err": "{D}N0000/0001.TAV: " + LENGTH + "\n"},
    # Plate indexes past nplates read what follows the plate table inside
    # the header text, or nothing once past its end; band indexes 13 to 15
    # have no band code and print -1.
    {"name": "damaged.plate-and-band-indexes", "cat": "dmg.fields",
     "args": ["-e+", "-c", "10", "+5", "-r", "5", "-s", "3"],
     "out": "0000100001 010.00000 +05.00000   0.0 12.00 0.00  0 0 +056 1991.250 F;   0.00   0\n"
            "0000100002 010.00000 +05.01000   0.0 12.00 0.00  0 0 1989 ........ F;   0.60   0\n"
            "0000100003 010.00000 +05.02000   0.0 12.00 0.00  0 0      ........ F;   1.20   0\n"
            "0000100004 010.00000 +05.03000   0.0 12.00 0.00  0 0      ........ F;   1.80   0\n"
            "0000100005 010.00000 +05.04000   0.0 12.00 0.00 16 0 +017 1989.500 F;   2.40   0\n"
            "0000100006 010.00000 +05.05000   0.0 12.00 0.00 -1 0 +017 1989.500 F;   3.00   0\n"
            "0000100007 010.00000 +05.06000   0.0 12.00 0.00 -1 0 +017 1989.500 F;   3.60   0\n"
            "0000100008 010.00000 +05.07000   0.0 12.00 0.00 -1 0 +017 1989.500 F;   4.20   0\n"},
    {"name": "damaged.band-indexes-sorted-by-band", "cat": "dmg.fields",
     "args": ["-p", "2", "-g", "1", "-s", "7", "-n", "4"],
     "out": "0000100006 010.00000 +05.05000 12.00;\n"
            "0000100007 010.00000 +05.06000 12.00;\n"
            "0000100008 010.00000 +05.07000 12.00;\n"
            "0000100001 010.00000 +05.00000 12.00;\n\n"},

    # A region file replaced by a directory is no regular file: it is passed
    # over like one that cannot be opened (Windows refuses to open it).
    {"name": "damaged.region-is-directory", "cat": "dmg.directory", "args": ARGS,
     "out": OPTS + LOOK2 + STAR_R2 + TESTED % (1, 1),
     "err": {"unix": PATHS + "{D}N0000/0001.TAV: not a regular file\n",
             "win": PATHS + "{D}N0000/0001.TAV: not a regular file\n",
             "wine": PATHS + "{D}N0000/0001.TAV: Permission denied\n"}},
    # Files that cannot be opened are reported, not counted, and passed over.
    {"name": "damaged.region-unreadable", "cat": "dmg.unreadable", "args": ARGS,
     "skip": lambda v: os.geteuid() == 0,
     "out": OPTS + LOOK2 + STAR_R2 + TESTED % (1, 1),
     "err": PATHS + "{D}N0000/0001.TAV: Permission denied\n"},
    {"name": "damaged.band-directory-missing", "cat": "dmg.no-band", "args": ARGS,
     "out": OPTS + LOOK2 + STAR_R2 + TESTED % (1, 1),
     "err": PATHS + "{D}N0730/0594.TAV: No such file or directory\n"},

    # regions.bin ending in 20 bytes of a record for region 3: the piece is
    # not a record, and region 3 is never opened.
    {"name": "tables.bin-partial-record", "cat": "tab.partial", "args": ARGS,
     "out": OPTS + LOOK2 + STAR_R2 + TESTED % (1, 1), "err": PATHS},
    # Region indexes of fewer than 3 entries cannot be used.
    {"name": "tables.index-0-bytes", "cat": "tab.ind0", "args": ["-c", "10", "+5"],
     "err": "****Region index {D}regions.ind holds 0 entries, at least 3 needed\n",
     "status": 1},
    {"name": "tables.index-4-bytes", "cat": "tab.ind4", "args": ["-c", "10", "+5"],
     "err": "****Region index {D}regions.ind holds 1 entries, at least 3 needed\n",
     "status": 1},
    {"name": "tables.index-8-bytes", "cat": "tab.ind8", "args": ["-c", "10", "+5"],
     "err": "****Region index {D}regions.ind holds 2 entries, at least 3 needed\n",
     "status": 1},
    {"name": "tables.index-13-bytes", "cat": "tab.ind13", "args": ["-c", "10", "+5", "-s", "5"],
     "out": STAR_R2 + STAR1 + STAR2},
    # regions.bin cut short beside the builder's whole index: an empty or a
    # partial sky, never a search that finds nothing and succeeds.
] + [
    {"name": "tables.bin-cut-%d-bytes" % n, "cat": "tab.bin-cut%d" % n,
     "args": ["-c", "10 +20", "-r", "18", "-s"],
     "err": "****Region table {D}regions.bin is damaged: %d records for 96 index entries\n" % r,
     "status": 1}
    for n, r in ((0, 0), (13, 0), (100, 4), (114444, 4768))
] + [
    # The scan relies on the declination order: the record further north
    # ends it, and region 3 behind it is never reached.
    {"name": "tables.bin-unsorted", "cat": "tab.unsorted", "args": ARGS,
     "out": OPTS + LOOK2 + STAR_R2 + TESTED % (1, 1), "err": PATHS},
]
