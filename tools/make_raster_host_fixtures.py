#!/usr/bin/python3
"""Writes the raster and elevation fixtures of the Qt host tests with GDAL.

Usage: tools/make_raster_host_fixtures.py test/fixtures/qt/raster

Needs Debian's gdal-bin and python3-gdal (run with /usr/bin/python3) and ImageMagick.

Elevation: a synthetic DEM in EPSG:3857, a Gaussian hill of 1500 m (sigma 3500 m, whole metres) centred off the
corner that the four zoom-12 tiles around (0, 0) share, so that the tile borders cut its slopes.
  dem/<encoding>/256/12/<x>/<y>.png      the DEM cut into those four tiles of 256 pixels, in the "ostrel"
                                         (r * 65536 + g * 256 + b) / 10 - 10000 and "terrarium"
                                         r * 256 + g + b / 256 - 32768 encodings
  dem/ostrel/512/12/<x>/<y>.png          the same four tiles of 512 pixels from a DEM sampled twice as finely
  dem/gdaldem_hillshade.png              `gdaldem hillshade -az 335 -alt 45` of the 512 x 512 DEM of the
                                         256-pixel tiles

Imagery: an ImageMagick picture of the whole world (four coloured quadrants with a white grid every 32 pixels)
placed in EPSG:3857 and tiled by GDAL:
  world.mbtiles                          `gdal_translate -of MBTiles` (256-pixel PNG tiles), zooms 0-2
  world.pmtiles                          the same tiles in a PMTiles v3 archive (PNG tile type, no compression)
"""
import importlib.util
import os
import sqlite3
import struct
import subprocess
import sys
import tempfile

import numpy
from osgeo import gdal

gdal.UseExceptions()

HALF = 20037508.342789244  # half the Web Mercator world, in metres
TILE12 = 2 * HALF / 4096   # one zoom-12 tile


def run(*args):
    subprocess.run(args, check=True)


def elevation(side):
    """The hill over the 2x2 zoom-12 tiles around (0, 0), sampled at pixel centres, in whole metres."""
    step = 2 * TILE12 / side
    coords = -TILE12 + (numpy.arange(side) + 0.5) * step
    x = coords[numpy.newaxis, :]
    y = -coords[:, numpy.newaxis]  # rows run southwards
    r2 = (x - 4000.0) ** 2 + (y + 3000.0) ** 2
    return numpy.round(1500.0 * numpy.exp(-r2 / (2 * 3500.0 ** 2)))


def write_geotiff(path, values):
    side = values.shape[0]
    ds = gdal.GetDriverByName("GTiff").Create(path, side, side, 1, gdal.GDT_Float32)
    ds.SetGeoTransform((-TILE12, 2 * TILE12 / side, 0, TILE12, 0, -2 * TILE12 / side))
    ds.SetProjection("EPSG:3857")
    ds.GetRasterBand(1).WriteArray(values)
    ds = None


def encode(values, encoding):
    if encoding == "ostrel":
        code = numpy.round((values + 10000) * 10).astype(numpy.int64)
        return [(code >> 16) & 255, (code >> 8) & 255, code & 255]
    code = numpy.round((values + 32768) * 256).astype(numpy.int64)
    return [(code >> 16) & 255, (code >> 8) & 255, code & 255]


def write_png(path, bands):
    rows, cols = bands[0].shape
    mem = gdal.GetDriverByName("MEM").Create("", cols, rows, 3, gdal.GDT_Byte)
    for i, band in enumerate(bands):
        mem.GetRasterBand(i + 1).WriteArray(band.astype(numpy.uint8))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    gdal.GetDriverByName("PNG").CreateCopy(path, mem, options=["ZLEVEL=9"])


def dem_fixtures(out, tmp):
    for size in (256, 512):
        tif = os.path.join(tmp, f"dem{size}.tif")
        write_geotiff(tif, elevation(2 * size))
        values = gdal.Open(tif).ReadAsArray()
        for encoding in ("ostrel", "terrarium") if size == 256 else ("ostrel",):
            for col in range(2):
                for row in range(2):
                    part = values[row * size:(row + 1) * size, col * size:(col + 1) * size]
                    name = os.path.join(out, "dem", encoding, str(size), "12", str(2047 + col), f"{2047 + row}.png")
                    write_png(name, encode(part, encoding))
        if size == 256:
            shade = os.path.join(tmp, "shade.tif")
            run("gdaldem", "hillshade", "-q", "-az", "335", "-alt", "45", "-compute_edges", tif, shade)
            reference = os.path.join(out, "dem", "gdaldem_hillshade.png")
            run("gdal_translate", "-q", "-of", "PNG", shade, reference)
            os.remove(reference + ".aux.xml")


def pmtiles_writer():
    here = os.path.dirname(os.path.abspath(__file__))
    spec = importlib.util.spec_from_file_location("pmt", os.path.join(here, "make_pmtiles_fixtures.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def world_fixtures(out, tmp):
    png = os.path.join(tmp, "world.png")
    run("convert", "-size", "512x512", "xc:white",
        "-fill", "rgb(220,40,40)", "-draw", "rectangle 0,0 255,255",
        "-fill", "rgb(40,170,40)", "-draw", "rectangle 256,0 511,255",
        "-fill", "rgb(40,70,220)", "-draw", "rectangle 0,256 255,511",
        "-fill", "rgb(230,200,30)", "-draw", "rectangle 256,256 511,511",
        "-fill", "white", "-draw", " ".join(f"rectangle {i},0 {i + 1},511" for i in range(0, 512, 32)),
        "-draw", " ".join(f"rectangle 0,{i} 511,{i + 1}" for i in range(0, 512, 32)),
        "-type", "TrueColor", png)
    tif = os.path.join(tmp, "world.tif")
    run("gdal_translate", "-q", "-of", "GTiff", "-a_srs", "EPSG:3857",
        "-a_ullr", str(-HALF), str(HALF), str(HALF), str(-HALF), png, tif)
    mbtiles = os.path.join(out, "world.mbtiles")
    if os.path.exists(mbtiles):
        os.remove(mbtiles)
    run("gdal_translate", "-q", "-of", "MBTiles", "-co", "TILE_FORMAT=PNG", "-co", "RESAMPLING=NEAREST",
        "-outsize", "1024", "1024", tif, mbtiles)
    run("gdaladdo", "-q", "-r", "nearest", mbtiles, "2", "4")

    # The same tiles, rows turned from TMS to XYZ, in a PMTiles archive.
    pmt = pmtiles_writer()
    db = sqlite3.connect(mbtiles)
    tiles = {}
    for z, x, row, data in db.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles"):
        tiles[pmt.tile_id(z, x, (1 << z) - 1 - row)] = (z, bytes(data))
    db.close()
    data = bytearray()
    entries = []
    for tid in sorted(tiles):
        entries.append((tid, 1, len(data), len(tiles[tid][1])))
        data += tiles[tid][1]
    root = pmt.directory(entries)
    zooms = [z for z, _ in tiles.values()]
    root_off = 127
    head = struct.pack(
        "<7sBQQQQQQQQQQQBBBBBBiiiiBii", b"PMTiles", 3,
        root_off, len(root), root_off + len(root), 0, root_off + len(root), 0, root_off + len(root), len(data),
        len(entries), len(entries), len(entries), 1, 1, 1, 2, min(zooms), max(zooms),
        -1800000000, -850511287, 1800000000, 850511287, 0, 0, 0)
    with open(os.path.join(out, "world.pmtiles"), "wb") as f:
        f.write(head + root + bytes(data))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        dem_fixtures(out, tmp)
        world_fixtures(out, tmp)


if __name__ == "__main__":
    main()
