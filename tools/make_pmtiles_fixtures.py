#!/usr/bin/env python3
"""Writes the small PMTiles v3 archives of the storage tests, and expected.txt
beside them (for each archive and tile: the bytes a reader must answer).

Usage: tools/make_pmtiles_fixtures.py test/fixtures/storage/pmtiles

Archives:
  flat_gzip.pmtiles   gzip directories, metadata and tiles; zooms 0-2 in the root
                      directory; z2 tiles partly shared through run-length entries
  flat_none.pmtiles   no compression, no metadata, zooms 0-1
  leaves.pmtiles      root -> leaf -> leaf directories, zooms 0-3, zlib-less gzip
  deep.pmtiles        ids 0-4 three leaf levels below the root (readable),
                      ids 10-14 four levels below (too deep)
  lru.pmtiles         101 leaf directories of one z4 tile each (directory cache eviction)
"""
import gzip
import json
import os
import struct
import sys


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def tile_id(z, x, y):
    base = ((1 << (2 * z)) - 1) // 3
    d, tx, ty = 0, x, y
    s = (1 << z) >> 1
    while s > 0:
        rx = 1 if tx & s else 0
        ry = 1 if ty & s else 0
        d += s * s * ((3 * rx) ^ ry)
        if ry == 0:
            if rx == 1:
                tx, ty = s - 1 - tx, s - 1 - ty
            tx, ty = ty, tx
        s >>= 1
    return base + d


def directory(entries):
    """entries: list of (tile_id, run_length, offset, length), sorted by id."""
    out = bytearray(varint(len(entries)))
    last = 0
    for e in entries:
        out += varint(e[0] - last)
        last = e[0]
    for e in entries:
        out += varint(e[1])
    for e in entries:
        out += varint(e[3])
    for i, e in enumerate(entries):
        if i > 0 and e[2] == entries[i - 1][2] + entries[i - 1][3]:
            out += varint(0)
        else:
            out += varint(e[2] + 1)
    return bytes(out)


def squeeze(data, compression):
    # mtime 0 keeps the files the same from run to run.
    return gzip.compress(data, mtime=0) if compression == 2 else data


def header(root, metadata, leaves, tiles, counts, internal, tile_comp, minz, maxz):
    root_off = 127
    meta_off = root_off + len(root)
    leaf_off = meta_off + len(metadata)
    data_off = leaf_off + len(leaves)
    return struct.pack(
        "<7sBQQQQQQQQQQQBBBBBBiiiiBii", b"PMTiles", 3,
        root_off, len(root), meta_off, len(metadata), leaf_off, len(leaves), data_off, len(tiles),
        counts[0], counts[1], counts[2], 1, internal, tile_comp, 1, minz, maxz,
        -1800000000, -850511287, 1800000000, 850511287, minz, 0, 0)


class TileData:
    def __init__(self, compression):
        self.compression = compression
        self.data = bytearray()
        self.contents = {}

    def add(self, content):
        """Stores one tile content once; returns (offset, length)."""
        if content not in self.contents:
            stored = squeeze(content, self.compression)
            self.contents[content] = (len(self.data), len(stored))
            self.data += stored
        return self.contents[content]


def content(z, x, y):
    return f"tile {z}/{x}/{y}".encode()


def all_tiles(maxz):
    return [(z, x, y) for z in range(maxz + 1) for x in range(1 << z) for y in range(1 << z)]


def flat_archive(internal, tile_comp, maxz, metadata, shared):
    """Root directory only. `shared(z, x, y)` may map tiles onto one content."""
    data = TileData(tile_comp)
    by_id = {}
    expected = {}
    for z, x, y in all_tiles(maxz):
        c = shared(z, x, y)
        by_id[tile_id(z, x, y)] = c
        expected[(z, x, y)] = c
    entries = []
    for tid in sorted(by_id):
        off, length = data.add(by_id[tid])
        if entries and entries[-1][2] == off and entries[-1][0] + entries[-1][1] == tid:
            last = entries[-1]
            entries[-1] = (last[0], last[1] + 1, last[2], last[3])
        else:
            entries.append((tid, 1, off, length))
    root = squeeze(directory(entries), internal)
    meta = squeeze(metadata, internal) if metadata else b""
    counts = (len(by_id), len(entries), len(data.contents))
    head = header(root, meta, b"", data.data, counts, internal, tile_comp, 0, maxz)
    return head + root + meta + bytes(data.data), expected


def leaf_chain_archive(internal, tile_comp, groups, maxz, minz=0):
    """groups: list of (depth, [tile ids]); each group hangs `depth` leaf levels below the root."""
    data = TileData(tile_comp)
    expected = {}
    tiles_by_id = {}
    for z, x, y in all_tiles(maxz):
        tiles_by_id[tile_id(z, x, y)] = (z, x, y)
    leaves = bytearray()
    root_entries = []
    for depth, ids in groups:
        entries = []
        for tid in ids:
            z, x, y = tiles_by_id[tid]
            off, length = data.add(content(z, x, y))
            entries.append((tid, 1, off, length))
            expected[(z, x, y)] = content(z, x, y) if depth <= 3 else None
        # Innermost first: each level holds one leaf entry pointing at the level below.
        current = squeeze(directory(entries), internal)
        for _ in range(depth - 1):
            off = len(leaves)
            leaves += current
            current = squeeze(directory([(ids[0], 0, off, len(current))]), internal)
        off = len(leaves)
        leaves += current
        root_entries.append((ids[0], 0, off, len(current)))
    root = squeeze(directory(root_entries), internal)
    counts = (len(expected), len(expected), len(data.contents))
    head = header(root, b"", bytes(leaves), data.data, counts, internal, tile_comp, minz, maxz)
    return head + root + bytes(leaves) + bytes(data.data), expected


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "test/fixtures/storage/pmtiles"
    os.makedirs(out, exist_ok=True)
    archives = {}

    meta = json.dumps({"name": "fixture", "vector_layers": [{"id": "water"}], "minzoom": "0"}).encode()
    # z2 tiles of one column share one content, giving run-length entries.
    archives["flat_gzip"] = flat_archive(
        2, 2, 2, meta, lambda z, x, y: b"shared z2" if z == 2 and x == 0 else content(z, x, y))
    archives["flat_none"] = flat_archive(1, 1, 1, b"", content)

    z2 = sorted(tile_id(2, x, y) for x in range(4) for y in range(4))
    z3 = sorted(tile_id(3, x, y) for x in range(8) for y in range(8))
    archives["leaves"] = leaf_chain_archive(2, 1, [(1, [0, 1, 2, 3, 4]), (2, z2), (3, z3)], 3)
    archives["deep"] = leaf_chain_archive(2, 1, [(3, [0, 1, 2, 3, 4]), (4, list(range(10, 15)))], 2)
    archives["lru"] = leaf_chain_archive(1, 1, [(1, [tid]) for tid in range(85, 186)], 4, minz=4)

    lines = []
    for name, (blob, expected) in archives.items():
        with open(os.path.join(out, name + ".pmtiles"), "wb") as f:
            f.write(blob)
        for (z, x, y), c in sorted(expected.items()):
            lines.append(f"{name} {z} {x} {y} {c.hex() if c is not None else '-'}")
    with open(os.path.join(out, "expected.txt"), "w") as f:
        f.write("# archive z x y tile-bytes-hex ('-': no tile)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
