#!/usr/bin/env python3
"""Writes small vector tiles for the tile decoding tests.

The protocol-buffer bytes are written by hand so that malformed tiles (bad
commands, uneven tags, missing fields) can be made as easily as good ones.
Run from the repository root: tools/encode_vector_tile.py test/fixtures/tile
"""
import os
import struct
import sys


def varint(v):
    v &= (1 << 64) - 1
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def zigzag32(v):
    return ((v << 1) ^ (v >> 31)) & 0xFFFFFFFF


def zigzag64(v):
    return ((v << 1) ^ (v >> 63)) & 0xFFFFFFFFFFFFFFFF


def key(field, wire):
    return varint((field << 3) | wire)


def field_varint(field, v):
    return key(field, 0) + varint(v)


def field_bytes(field, data):
    if isinstance(data, str):
        data = data.encode()
    return key(field, 2) + varint(len(data)) + data


def packed(field, values):
    return field_bytes(field, b"".join(varint(v) for v in values))


def command(cmd, count):
    return (cmd & 7) | (count << 3)


def move_to(*points):
    return [command(1, len(points))] + [zigzag32(c) for p in points for c in p]


def line_to(*points):
    return [command(2, len(points))] + [zigzag32(c) for p in points for c in p]


CLOSE = [command(7, 1)]


# Value messages
def v_string(s):
    return field_bytes(1, s)


def v_float(f):
    return key(2, 5) + struct.pack("<f", f)


def v_double(d):
    return key(3, 1) + struct.pack("<d", d)


def v_int(i):
    return field_varint(4, i)


def v_uint(u):
    return field_varint(5, u)


def v_sint(i):
    return field_varint(6, zigzag64(i))


def v_bool(b):
    return field_varint(7, 1 if b else 0)


def feature(geometry, type_=None, tags=None, id_=None):
    out = b""
    if id_ is not None:
        out += field_varint(1, id_)
    if tags is not None:
        out += packed(2, tags)
    if type_ is not None:
        out += field_varint(3, type_)
    out += packed(4, geometry)
    return out


def layer(name, features, keys=(), values=(), extent=4096, version=2, with_name=True):
    out = b""
    if version is not None:
        out += field_varint(15, version)
    if with_name:
        out += field_bytes(1, name)
    for f in features:
        out += field_bytes(2, f)
    for k in keys:
        out += field_bytes(3, k)
    for v in values:
        out += field_bytes(4, v)
    if extent is not None:
        out += field_varint(5, extent)
    return out


def tile(layers):
    # An unknown tile field before the layers: it must be skipped.
    return field_varint(9, 1) + b"".join(field_bytes(3, l) for l in layers)


def edge_cases():
    keys = ["name", "height", "kind", "name"]
    values = [
        v_string("first"),
        v_double(12.5),
        v_string("second"),
        v_string("text") + v_double(2.0),  # the later double wins
        v_uint(7),
        v_sint(-9),
        v_int((1 << 64) - 3),  # int value -3 as a 64-bit varint
        v_float(0.5),
        v_bool(True),
        b"",  # no known field: null
    ]
    props = feature(move_to((1, 1)), 1, tags=[0, 0, 1, 1, 2, 3, 3, 2], id_=42)
    kinds = feature(move_to((1, 1)), 1, tags=[2, 4, 1, 5, 0, 6, 2, 7])
    bools = feature(move_to((1, 1)), 1, tags=[0, 8, 1, 9])
    uneven = feature(move_to((1, 1)), 1, tags=[0, 0, 1])
    bad_value = feature(move_to((1, 1)), 1, tags=[0, 0, 1, 99, 2, 3])
    bad_key = feature(move_to((1, 1)), 1, tags=[9, 0])
    properties = layer("properties", [props, kinds, bools, uneven, bad_value, bad_key], keys, values)

    ring = move_to((0, 0)) + line_to((10, 0), (-10, 10)) + CLOSE
    geometry = layer(
        "geometry",
        [
            feature(move_to((1, 1), (2, 3)), 1),  # multipoint, extent 4096: doubled
            feature(move_to((5, 5)) + line_to((3, 0), (0, 3)), 2),
            feature(ring, 3),
            feature(CLOSE + move_to((4, 4)), 3),  # ClosePath on an empty path
            feature([command(1, 0)] + move_to((7, 7)), 1),  # MoveTo with count 0
            feature(move_to((16384, 0)), 1),  # scales to 32768: out of range
            feature(move_to((1, 1)) + [command(3, 1), 0, 0], 2),  # unknown command
            feature(move_to((3, 4)), 5),  # unknown type, geometry still decoded
            feature(move_to((1, 2)) + line_to((3, 4)) + move_to((5, 6)) + line_to((7, 8)), 2),
        ],
    )
    full = layer("fullextent", [feature(move_to((100, 200)), 1)], extent=8192)
    # Extent 16384 halves coordinates: halves round away from zero.
    half = layer("halfextent", [feature(move_to((3, -3)) + line_to((2, 2)), 2), feature(move_to((65536, 0)), 1),
                                feature(move_to((65534, -65536)), 1)], extent=16384)
    first = layer("duplicate", [feature(move_to((1, 1)), 1)])
    second = layer("duplicate", [feature(move_to((1, 1)), 1), feature(move_to((1, 1)), 1)])
    # A self-crossing ring (bow-tie) in a version-1 and a version-2 layer.
    bowtie = move_to((0, 0)) + line_to((100, 100), (0, -100), (-100, 100)) + CLOSE  # (0,0) (100,100) (100,0) (0,100)
    v1 = layer("version1", [feature(bowtie, 3)], version=1)
    v2 = layer("version2", [feature(bowtie, 3)], version=2)
    no_version = layer("noversion", [], version=None, with_name=True)
    return tile([properties, geometry, full, half, first, second, v1, v2, no_version])


def missing_name():
    # The second layer has no name: no layer of the tile can be read.
    return tile([layer("roads", [feature(move_to((1, 1)), 1)]), layer("x", [], with_name=False)])


def missing_fields():
    return tile([
        b"" + field_bytes(1, "lacksversionextent"),
        field_varint(15, 2) + field_bytes(1, "lacksextent"),
        field_varint(5, 4096) + field_bytes(1, "lacksversion"),
    ])


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "test/fixtures/tile"
    files = {
        "edge_cases.mvt": edge_cases(),
        "missing_name.mvt": missing_name(),
        "missing_fields.mvt": missing_fields(),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
