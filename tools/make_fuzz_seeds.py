#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets under fuzz/corpus/<target>/.

Each seed is a small valid or nearly valid input that reaches deep into its
parser; the fuzzers grow their own corpora from these. Run from the
repository root: tools/make_fuzz_seeds.py fuzz/corpus
"""
import gzip
import json
import os
import random
import shutil
import struct
import sys
import zlib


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


def field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def vfield(number, value):
    return varint(number << 3) + varint(value)


def zigzag(v):
    return (v << 1) ^ (v >> 31)


def polygon_feature(ring, fid):
    commands = varint(1 | 1 << 3) + varint(zigzag(ring[0][0])) + varint(zigzag(ring[0][1]))
    commands += varint(2 | (len(ring) - 1) << 3)
    x, y = ring[0]
    for px, py in ring[1:]:
        commands += varint(zigzag(px - x)) + varint(zigzag(py - y))
        x, y = px, py
    commands += varint(7 | 1 << 3)
    return field(2, vfield(1, fid) + field(2, varint(0) + varint(0)) + vfield(3, 3) + field(4, commands))


def version_one_tile():
    layer = field(1, b"areas")
    layer += polygon_feature([(0, 0), (200, 200), (200, 0), (0, 200)], 1)
    layer += polygon_feature([(10, 10), (100, 10), (100, 100), (10, 100)], 2)
    layer += field(3, b"name") + field(4, field(1, b"x"))
    layer += vfield(5, 4096) + vfield(15, 1)
    return field(3, layer)


def pmtiles_header(root_offset, root_length, internal, tiles):
    h = bytearray(127)
    h[0:7] = b"PMTiles"
    h[7] = 3
    struct.pack_into("<QQ", h, 8, root_offset, root_length)
    h[97] = internal
    h[98] = tiles
    h[100] = 0
    h[101] = 14
    return bytes(h)


def directory():
    # Three entries: a run, a tile, a leaf.
    return (varint(3) + varint(0) + varint(1) + varint(4) + varint(2) + varint(1) + varint(0) +
            varint(10) + varint(20) + varint(30) + varint(1) + varint(0) + varint(0))


def ring_bytes(rings):
    out = bytearray()
    for i, ring in enumerate(rings):
        if i:
            out += struct.pack("<hh", -32768, -32768)
        for x, y in ring:
            out += struct.pack("<hh", x, y)
    return bytes(out)


def make_png(width, height, colour_type, depth, rows, palette=None):
    """A PNG of the given rows (bytes each, filter byte included) written by hand."""
    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", palette)
    return out + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")


def glyph(gid, width, height, left, top, advance):
    message = vfield(1, gid)
    if width and height:
        message += field(2, bytes((x * 7 + gid) & 0xFF for x in range((width + 6) * (height + 6))))
    message += vfield(3, width) + vfield(4, height) + vfield(5, zigzag(left)) + vfield(6, zigzag(top))
    return message + vfield(7, advance)


def glyph_document(first, glyphs):
    stack = field(1, b"Open Sans Regular") + field(2, b"%d-%d" % (first, first + 255))
    stack += b"".join(field(3, g) for g in glyphs)
    return bytes((first >> 8, 0)) + field(1, stack)


def seeds():
    style = {
        "version": 8, "name": "seed", "center": [1.0, 2.0], "zoom": 3,
        "sources": {"v": {"type": "vector", "tiles": ["https://h/{z}/{x}/{y}.pbf"], "maxzoom": 14},
                    "g": {"type": "geojson", "data": {"type": "Point", "coordinates": [1, 2]}}},
        "layers": [{"id": "f", "type": "fill", "source": "v", "source-layer": "areas",
                    "filter": ["==", ["get", "kind"], "park"],
                    "paint": {"fill-color": ["interpolate", ["linear"], ["zoom"], 0, "red", 10, "blue"]}},
                   {"id": "s", "type": "symbol", "source": "g",
                    "layout": {"text-field": "{name}", "text-font": ["Open Sans"]}}],
    }
    yield "style", "basic.json", json.dumps(style)
    yield "style", "deep.json", '{"layers":' + "[" * 300 + "]" * 300 + "}"
    yield "expression", "interpolate.json", json.dumps(
        ["interpolate", ["cubic-bezier", 0.1, 0.2, 0.3, 0.4], ["zoom"], 0, ["to-color", "#f00"], 5, "blue"])
    yield "expression", "let.json", json.dumps(
        ["let", "a", ["+", 1, ["length", ["literal", [1, 2]]]], ["case", [">", ["var", "a"], 2], "x", "y"]])
    yield "expression", "match.json", json.dumps(
        ["match", ["get", "k"], ["a", "b"], ["format", "t", {"font-scale": 1.2}], "c", ["image", "i"], "z"])
    yield "expression", "within.json", json.dumps(
        ["within", {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}])
    with open("test/fixtures/tile/edge_cases.mvt", "rb") as f:
        yield "vector_tile", "edge_cases.mvt", f.read()
    yield "vector_tile", "version1.mvt", version_one_tile()
    yield "geojson", "collection.json", json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "id": 3, "properties": {"a": [1, {"b": None}]},
         "geometry": {"type": "GeometryCollection", "geometries": [
             {"type": "Point", "coordinates": [1, 2]},
             {"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [1, 1], [0, 0]]]]}]}}]})
    yield "geojson_tiler", "mixed.json", b"\x86" + json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [
            [[-170, -80], [170, -80], [170, 80], [-170, 80], [-170, -80]], [[-10, -10], [-10, 10], [10, 10], [-10, -10]]]}},
        {"type": "Feature", "properties": {"k": 1}, "geometry": {"type": "MultiLineString", "coordinates": [
            [[-179.9, 0], [179.9, 1]], [[0, -85], [0.001, 85]]]}}]}).encode()
    yield "geojson_tiler", "points.json", b"\x05" + json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"n": i}, "geometry": {"type": "Point", "coordinates": [i * 0.01, i * 0.02]}}
        for i in range(12)]}).encode()
    yield "geojson", "line.json", json.dumps({"type": "LineString", "coordinates": [[0, 0], [1, 1], [2, 0]]})
    with open("test/fixtures/style/sprite/sheet.png", "rb") as f:
        png = f.read()
    index = {"a": {"x": 0, "y": 0, "width": 8, "height": 8, "pixelRatio": 1},
             "b": {"x": 8, "y": 0, "width": 8, "height": 8, "pixelRatio": 2, "sdf": True,
                   "stretchX": [[1, 3]], "content": [1, 1, 6, 6]}}
    yield "sprite", "sheet.txt", json.dumps(index).encode() + b"\n" + png
    # Found by fuzzing: a text chunk that claims 1.7 GB after the pixels made the PNG decoder allocate it.
    overlong = png[:png.rfind(b"IEND") - 4] + struct.pack(">I", 1728053285) + b"tEXtComment\0abc"
    yield "sprite", "overlong_chunk.txt", json.dumps(index).encode() + b"\n" + overlong
    yield "image", "overlong_chunk.png", overlong
    yield "tilejson", "tilejson.json", json.dumps(
        {"tilejson": "3.0.0", "tiles": ["https://h/{z}/{x}/{y}.pbf"], "minzoom": 0, "maxzoom": 255,
         "bounds": [-180, -85, 180, 85], "attribution": "a", "scheme": "tms"})
    yield "tilejson", "raster_dem.json", json.dumps(
        {"type": "raster-dem", "url": "https://h/t.json", "tileSize": 256, "encoding": "terrarium"})
    with open("test/fixtures/storage/pmtiles/flat_gzip.pmtiles", "rb") as f:
        yield "pmtiles", "flat_gzip.pmtiles", f.read()[:1024]
    plain = directory()
    yield "pmtiles", "header_plain.bin", pmtiles_header(127, len(plain), 1, 1) + plain
    yield "pmtiles", "directory.bin", plain
    yield "pmtiles", "directory.gz", gzip.compress(plain, mtime=0)
    text = b"".join(b"line %d of the seed, with words that repeat: tile, feature, layer\n" % i for i in range(40))
    yield "inflate", "text.zlib", zlib.compress(text, 6)
    yield "inflate", "stored.zlib", zlib.compress(bytes(range(256)) * 2, 0)
    fixed = zlib.compressobj(9, zlib.DEFLATED, 15, 8, zlib.Z_FIXED)
    yield "inflate", "fixed.zlib", fixed.compress(text) + fixed.flush()
    huffman = zlib.compressobj(1, zlib.DEFLATED, 15, 8, zlib.Z_HUFFMAN_ONLY)
    yield "inflate", "huffman.zlib", huffman.compress(text) + huffman.flush()
    raw = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = raw.compress(text) + raw.flush()
    header = b"\x1f\x8b\x08\x1e" + b"\0" * 4 + b"\x00\x03" + b"\x03\x00abc" + b"name\0" + b"comment\0"
    header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    yield "inflate", "fields.gz", header + body + struct.pack("<II", zlib.crc32(text), len(text))
    with open("test/fixtures/core/compression/tiles/5_4_22.mvt.gz", "rb") as f:
        yield "inflate", "tile.mvt.gz", f.read()
    # Pieces ended by byte-aligned empty stored blocks: full flushes (no match
    # reaches across) decode side by side, sync flushes (matches may) do not.
    state = 12345
    half = bytearray()
    for i in range(4500):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        half.append(state >> 16 & 0xFF if i % 2 else ord("a") + i % 7)
    for name, flush, data in (("segments.zlib", zlib.Z_FULL_FLUSH, bytes(half)), ("synced.zlib", zlib.Z_SYNC_FLUSH, text)):
        stream = zlib.compressobj(1)
        pieces = [data[i:i + 1500] for i in range(0, len(data), 1500)]
        yield "inflate", name, b"".join(stream.compress(piece) + stream.flush(flush) for piece in pieces[:-1]) + \
            stream.compress(pieces[-1]) + stream.flush()
    yield "http_header", "cache.txt", "max-age=3600, must-revalidate, no-cache=\"x\"\nSat, 26 Dec 2026 10:00:00 GMT"
    yield "http_header", "retry.txt", "120\n1798200000"
    yield "offline_region", "pyramid.json", json.dumps(
        {"style_url": "https://h/s.json", "min_zoom": 0.0, "max_zoom": 4.0, "pixel_ratio": 1.0,
         "include_ideographs": False, "bounds": [1.0, 2.0, 3.0, 4.0]})
    yield "offline_region", "geometry.json", json.dumps(
        {"style_url": "s", "min_zoom": 0.5, "pixel_ratio": 2.0,
         "geometry": {"type": "GeometryCollection", "geometries": [
             {"type": "LineString", "coordinates": [[0.0, 0.0], [170.5, 10.25]]}]}})
    yield "polygon_correction", "bowtie.bin", ring_bytes([[(0, 0), (200, 200), (200, 0), (0, 200)]])
    yield "polygon_correction", "nested.bin", ring_bytes(
        [[(0, 0), (100, 0), (100, 100), (0, 100)], [(10, 10), (10, 90), (90, 90), (90, 10)],
         [(20, 20), (80, 20), (50, 95), (20, 20), (20, 20)]])
    yield "url", "maptiler_source.txt", "https://api.maptiler.com/tiles/v3/tiles.json?key=K\n/tiles{path}/tiles.json"
    yield "url", "alias.txt", "veldra://maps/streets\n{path}.json"
    yield "url", "tile.txt", "https://api.ostrel.com/v4/a.b/1/2/3.png?access_token=T&x=1\n/{domain}.json"
    yield "glyph_pbf", "latin.pbf", glyph_document(0, [glyph(32, 0, 0, 0, 0, 6), glyph(65, 4, 5, -1, -3, 9)])
    yield "glyph_pbf", "cyrillic.pbf", glyph_document(0x400, [glyph(0x416, 3, 2, 1, -20, 8), glyph(0x500, 1, 1, 0, 0, 1)])
    yield "image", "rgba.png", make_png(3, 2, 6, 8, [b"\0" + bytes(v for x in range(3) for v in (x * 90, y * 120, 30, 60 + x * 60))
                                                for y in range(2)])
    yield "image", "grey16.png", make_png(2, 2, 0, 16, [b"\0\x12\x34\xff\xff", b"\x02\0\0\x01\x01"])
    yield "image", "palette.png", make_png(4, 1, 3, 2, [b"\0\x1b"], palette=b"\xff\0\0\0\xff\0\0\0\xff\xff\xff\xff")
    for name in ("quad.webp", "red.jpg", "alpha_ramp.png"):
        with open("test/fixtures/core/" + name, "rb") as f:
            yield "image", name, f.read()
    # Found by fuzzing: a frame whose first component the scan does not name made Qt report a format it never set.
    with open("test/fixtures/core/red.jpg", "rb") as f:
        jpeg = bytearray(f.read())
    jpeg[jpeg.find(b"\xff\xc0") + 10] = 3
    yield "image", "unnamed_component.jpg", bytes(jpeg)
    terrain = [b"\0" + bytes(v for x in range(4) for v in (1, 134, 160 + x * 10 + y)) for y in range(4)]
    yield "raster_dem", "square.png", make_png(4, 4, 2, 8, terrain)
    yield "raster_dem", "tall.png", make_png(2, 3, 2, 8, [row[:7] for row in terrain[:3]])
    # Found by fuzzing: a strip 1 pixel wide once allocated its height squared before being refused.
    yield "raster_dem", "strip.png", make_png(1, 30000, 2, 8, [b"\0\1\2\3"] * 30000)
    yield "mbtiles_tilejson", "vector.txt", "\t\nformat\tpbf\nbounds\t-180,-85,180,85\nminzoom\t0\nmaxzoom\t14\n" \
        "json\t{\"vector_layers\":[{\"id\":\"roads\",\"fields\":{}}]}\nname\tseed"
    yield "mbtiles_tilejson", "raster.txt", "2\t9\nformat\tpng\nbounds\t1.5,2,3,4e1\nattribution\t<a>x</a>\ncenter\t1,2,3"
    # Found by fuzzing: numbers JSON cannot hold cut the written document short, and the centre zoom overflowed.
    yield "mbtiles_tilejson", "infinite_bounds.txt", "\t\nbounds\t-1222222000e6193,7,0,2"
    yield "mbtiles_tilejson", "nan_scale.txt", "\t\nscale\tnan"
    yield "mbtiles_tilejson", "zoom_overflow.txt", "\t\nminzoom\t2147483647\nmaxzoom\t2147483647\nbounds\t1e308,0,1e308,0"
    # Found by fuzzing: a polygon vertex at a pole or past the double range projected to no integer.
    yield "expression", "within_pole.json", json.dumps(
        ["within", {"type": "Polygon", "coordinates": [[[-10, -90], [1e300, -90], [1e300, 10], [-10, 10], [-10, -90]]]}])
    # Found by fuzzing: a longitude past the double range reads as infinity and clips to NaN.
    yield "geojson_tiler", "infinite_longitude.json", b"\x03" + \
        b'{"type": "LineString", "coordinates": [[10, 50], [13.11e308, 45.7], [20, 52]]}'
    yield "legacy", "filter.json", json.dumps(["all", ["==", "$type", "Polygon"], ["in", "k", "a", "b"],
                                              ["!has", "x"], ["none", [">=", "n", 3]]])
    yield "legacy", "function.json", json.dumps(
        {"type": "exponential", "base": 1.5, "property": "p", "stops": [[{"zoom": 0, "value": 1}, 2],
                                                                         [{"zoom": 5, "value": 3}, 7]],
         "default": 1})
    yield "legacy", "categorical.json", json.dumps({"type": "categorical", "property": "k",
                                                    "stops": [["a", "#fff"], ["b", "red"]]})
    # The render target reads its bytes as choices: any bytes make a style and a camera.
    for n in range(8):
        rng = random.Random(n)
        yield "render", f"choices_{n}.bin", bytes(rng.randrange(256) for _ in range(400 + 400 * n))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus"
    # The targets' directories are rewritten; the README beside them stays.
    if os.path.isdir(root):
        for entry in os.scandir(root):
            if entry.is_dir():
                shutil.rmtree(entry.path)
    for target, name, content in seeds():
        os.makedirs(os.path.join(root, target), exist_ok=True)
        data = content.encode() if isinstance(content, str) else content
        with open(os.path.join(root, target, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
