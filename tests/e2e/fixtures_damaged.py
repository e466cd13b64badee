"""Damaged catalogues: region files and region tables that the program
did not write and must survive.

Most catalogues hold two regions with the same bounds around 10 +5: the
damaged region 1 first, then region 2 with one good star, so that a case
shows both the report about region 1 and the scan going on to region 2.
"""
import os
import struct

from catalog import Region, header, region_path, write

PLATES = (("+017", "1989.500"), ("+056", "1991.250"))


def good_header():
    return header(1, 5.0, 0.0, plates=PLATES)


def damaged_one():
    r = Region(1, 5, 15, 0, 7.5, plates=PLATES)
    r.star(10.0, 5.0, mag=12.0)
    r.star(10.0, 5.01, mag=12.5)
    return r


def good_two():
    r = Region(2, 5, 15, 0, 7.5, plates=PLATES)
    r.star(10.0, 5.02, mag=11.0)
    return r


def with_header_text(text):
    """A region file whose header text is given whole; the prefix fits it."""
    return ("%4d" % (len(text) + 4)).encode() + text.encode()


def two_regions(root, raw=None, first=None):
    one = first or damaged_one()
    if raw is not None:
        one.raw = raw
    return write(root, [one, good_two()])


def region_files(tmp):
    full = damaged_one().content()
    hdr = good_header()
    cats = {}
    raws = {
        "dmg.empty": b"",
        "dmg.short-prefix": full[:3],
        "dmg.cut-header": full[:40],
        "dmg.cut-record": full[:len(hdr) + 12 + 7],
        "dmg.len-negative": b"-012" + full[4:],
        "dmg.len-zero": b"0000" + full[4:],
        "dmg.len-three": b"   3" + full[4:],
        "dmg.len-four": b"0004" + full[4:],
        "dmg.len-512": b" 512" + full[4:],
        "dmg.len-9999": b"9999" + full[4:],
        "dmg.len-text": b"abcd" + full[4:],
        "dmg.no-spaces": with_header_text(
            "1,1,0,5.0,0,0.0,0,0.0,36000.0,36000.0,10.0,100.0,2,+017,+056,1989.500,1991.250,")
        + full[len(hdr):],
        "dmg.spaces-stop": with_header_text("1 1 0 5.0 0 0.0 0 0.0 36000.0 36000.0 10.0 100.0 2")
        + full[len(hdr):],
    }
    for name, raw in raws.items():
        cats[name] = two_regions(os.path.join(tmp, name), raw=raw)
    return cats


def record_fields(tmp):
    """Stars whose plate index passes nplates and whose band index passes
    the band table, in one region."""
    r = Region(1, 5, 15, 0, 7.5, plates=PLATES)
    r.star(10.0, 5.0, mag=12.0, plate=1)                # the last plate
    r.star(10.0, 5.01, mag=12.0, plate=2)               # just beyond: the epoch table
    r.star(10.0, 5.02, mag=12.0, plate=6)               # past the header text
    r.star(10.0, 5.03, mag=12.0, plate=15)
    r.star(10.0, 5.04, mag=12.0, band=12)
    r.star(10.0, 5.05, mag=12.0, band=13)
    r.star(10.0, 5.06, mag=12.0, band=14)
    r.star(10.0, 5.07, mag=12.0, band=15)
    return {"dmg.fields": write(os.path.join(tmp, "dmg.fields"), [r])}


def file_kinds(tmp):
    cats = {}
    # Region 1 is a directory, met after region 2 has printed its star.
    root = os.path.join(tmp, "dmg.directory")
    one = damaged_one()
    one.missing = True
    first = good_two()
    write(root, [first, one])
    os.makedirs(region_path(root, 1))
    cats["dmg.directory"] = root
    # Region 1 cannot be read by anyone but root.
    root = two_regions(os.path.join(tmp, "dmg.unreadable"))
    os.chmod(region_path(root, 1), 0)
    cats["dmg.unreadable"] = root
    # Region 594 belongs to N0730, a band directory that does not exist.
    root = os.path.join(tmp, "dmg.no-band")
    lost = Region(594, 5, 15, 0, 7.5, plates=PLATES)
    lost.missing = True
    write(root, [lost, good_two()])
    cats["dmg.no-band"] = root
    return cats


def rewrite_bin(root, records, tail=b""):
    with open(os.path.join(root, "regions.bin"), "wb") as f:
        for r in records:
            f.write(struct.pack(">6i", r.rnum, 0, *r.bounds))
        f.write(tail)


def tables(tmp):
    cats = {}
    # A partial last record: 20 of the 24 bytes of a record for region 3,
    # whose file exists and holds a star in the window.
    root = os.path.join(tmp, "tab.partial")
    three = Region(3, 5, 15, 0, 7.5, plates=PLATES)
    three.star(10.0, 5.0, mag=13.0)
    two = good_two()
    write(root, [two, three])
    rewrite_bin(root, [two], struct.pack(">6i", 3, 0, *three.bounds)[:20])
    cats["tab.partial"] = root
    # Index files of 0, 4 and 8 bytes, and one of 13 (three entries and a
    # trailing byte, which is not an entry).
    for n in (0, 4, 8, 13):
        root = two_regions(os.path.join(tmp, "tab.ind%d" % n))
        with open(os.path.join(root, "regions.ind"), "wb") as f:
            f.write(struct.pack(">4i", 0, 1, 256, 7)[:n])
        cats["tab.ind%d" % n] = root
    # Not sorted by declination: region 2, then a region further north,
    # then region 3 in the window again, which the scan never reaches.
    root = os.path.join(tmp, "tab.unsorted")
    north = Region(4, 5, 15, 30, 37.5, plates=PLATES)
    north.star(10.0, 33.0)
    write(root, [two, north, three])
    rewrite_bin(root, [two, north, three])
    cats["tab.unsorted"] = root
    return cats


def cut_tables(tmp):
    """The builder's tables with regions.bin cut short: 0 or 13 bytes (no
    whole record), 100 bytes (4 records) and 114444 bytes (4768 records and
    a piece), beside the whole index of 96 entries."""
    cats = {}
    synth = os.path.join(tmp, "synth")
    if not os.path.isdir(synth):
        return cats
    with open(os.path.join(synth, "regions.bin"), "rb") as f:
        whole = f.read()
    with open(os.path.join(synth, "regions.ind"), "rb") as f:
        index = f.read()
    for n in (0, 13, 100, 114444):
        root = os.path.join(tmp, "tab.bin-cut%d" % n)
        os.makedirs(root)
        with open(os.path.join(root, "regions.bin"), "wb") as f:
            f.write(whole[:n])
        with open(os.path.join(root, "regions.ind"), "wb") as f:
            f.write(index)
        cats["tab.bin-cut%d" % n] = root
    return cats


def build(tmp, tavmake):
    cats = {}
    cats.update(region_files(tmp))
    cats.update(record_fields(tmp))
    cats.update(file_kinds(tmp))
    cats.update(tables(tmp))
    cats.update(cut_tables(tmp))
    return cats
