#!/usr/bin/env python3
"""Writes the glyph range fixtures of test/fixtures/text with protoc --encode.

Run from anywhere: python3 tools/glyph_fixtures/make_glyph_fixtures.py
Needs protoc (Debian package protobuf-compiler).
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "test", "fixtures", "text")


def bitmap(width, height, seed=0):
    # A recognisable pattern: byte = (x + 3 y + seed) mod 256.
    return bytes((x + 3 * y + seed) % 256 for y in range(height) for x in range(width))


def text_bytes(data):
    return '"' + "".join("\\%03o" % b for b in data) + '"'


def glyph(fields):
    parts = []
    for name, value in fields:
        if name == "bitmap":
            parts.append("bitmap: " + text_bytes(value))
        else:
            parts.append("%s: %d" % (name, value))
    return "glyphs { " + " ".join(parts) + " }"


def bordered(gid, width, height, left=0, top=-10, advance=None, **extra):
    fields = [("id", gid), ("width", width), ("height", height), ("left", left), ("top", top),
              ("advance", width + 1 if advance is None else advance)]
    if width and height:
        fields.insert(1, ("bitmap", bitmap(width + 6, height + 6, gid)))
    fields += list(extra.items())
    return glyph(fields)


def encode(name, text):
    result = subprocess.run(["protoc", "--proto_path=" + HERE, "--encode=veldra.fixtures.Glyphs",
                             "glyph_range.proto"], input=text.encode(), capture_output=True, check=True)
    with open(os.path.join(OUT, name), "wb") as out:
        out.write(result.stdout)


def limits():
    g = []
    g.append(bordered(1, 255, 255, advance=200))             # largest size: kept
    g.append(bordered(2, 256, 1))                            # width 256: dropped
    g.append(bordered(3, 1, 1, left=-128, top=127))          # offset limits: kept
    g.append(bordered(4, 1, 1, left=-129))                   # dropped
    g.append(bordered(5, 1, 1, top=128))                     # dropped
    g.append(bordered(6, 1, 1, advance=255))                 # kept
    g.append(bordered(7, 1, 1, advance=256))                 # dropped
    g.append(glyph([("id", 8), ("width", 0), ("height", 0), ("left", 0), ("top", 0), ("advance", 6)]))  # space
    g.append(bordered(9 + 65536, 1, 1))                      # read as 9: kept
    g.append(glyph([("id", 10), ("bitmap", bitmap(10, 12)), ("width", 10), ("height", 12), ("left", 0),
                    ("top", 0), ("advance", 11)]))           # border missing: dropped
    g.append(glyph([("id", 11), ("bitmap", bitmap(7, 7)), ("width", 1), ("height", 1), ("left", 0),
                    ("top", 0)]))                            # no advance: dropped
    g.append(glyph([("id", 12), ("bitmap", bitmap(7, 7)), ("width", 0), ("height", 3), ("left", 0),
                    ("top", 0), ("advance", 4)]))            # zero width: kept, empty bitmap
    g.append(glyph([("id", 13), ("width", 1), ("height", 1), ("left", 0), ("top", 0),
                    ("advance", 2)]))                        # no bitmap field: dropped
    g.append(bordered(300, 1, 1))                            # outside 0-255: dropped
    g.append(bordered(14, 1, 256))                           # height 256: dropped
    g.append(bordered(15, 2, 3, left=127, top=-128, unknown=5))  # kept, unknown field skipped
    g.append(glyph([("bitmap", bitmap(7, 7)), ("width", 1), ("height", 1), ("left", 0), ("top", 0),
                    ("advance", 77)]))                       # no id: dropped
    encode("limits.pbf", 'stacks { name: "Test Regular" range: "0-255" ' + " ".join(g) + " }")


def two_stacks():
    first = 'stacks { name: "First" range: "0-255" %s %s }' % (bordered(65, 2, 2), bordered(66, 3, 2))
    second = 'stacks { name: "Second" %s }' % bordered(67, 1, 4)
    encode("two_stacks.pbf", first + " " + second)


def full_range(name, first, count, width, height):
    g = [bordered(first + i, width, height, left=1, top=-4, advance=width + 2) for i in range(count)]
    encode(name, 'stacks { name: "Test Regular" range: "%d-%d" %s }' % (first, first + 255, " ".join(g)))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    limits()
    two_stacks()
    full_range("range_0_255.pbf", 0, 256, 8, 10)
    full_range("range_256_511.pbf", 256, 8, 8, 10)
    # The benchmark's range: 256 glyphs of 20 x 24 pixels.
    full_range("bench_range_0_255.pbf", 0, 256, 20, 24)
