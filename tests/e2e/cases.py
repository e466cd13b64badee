"""The end-to-end cases: each a dict of argv, standard input, environment,
and the whole expected standard output, standard error and exit status.

Placeholders in expected texts: {D} the region files prefix of the build
("<catalogue>/" in the Unix build, "" in the Windows build), {B} and {T}
the table and data directories as the -v line shows them, {LIM} the -n
limit of the build, {R} the notice that the Unix build prints for its
default unsorted limit of 1500.  An expected text may also be a dict
{"unix": ..., "win": ...}, or a function (got, variant, catalogue) that
returns a complaint or None.  Modules named cases_*.py add their own CASES lists.
"""
import glob
import importlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def golden(name):
    with open(os.path.join(HERE, "golden", name), encoding="latin-1") as f:
        return f.read()


def all_cases():
    out = []
    for path in sorted(glob.glob(os.path.join(HERE, "cases_*.py"))):
        mod = importlib.import_module(os.path.basename(path)[:-3])
        out += mod.CASES
    names = [c["name"] for c in out]
    assert len(names) == len(set(names)), "duplicate case names"
    return out
