#!/usr/bin/env python3
"""Makes vector tiles with GDAL's MVT driver from our own GeoJSON files, and
records what GDAL's own MVT reader sees in each tile.

Needs Debian's gdal-bin (ogr2ogr). Run from the repository root:
    tools/make_gdal_tile_fixtures.py test/fixtures/tile/gdal
Writes <z>_<x>_<y>.mvt (uncompressed, extent 4096, zooms 0-1) and beside
each <z>_<x>_<y>.expected.json: per layer, the FeatureCollection that
`ogr2ogr -f GeoJSON` reads back from the tile file. Read from a lone file,
GDAL reports tile coordinates with y pointing up: (x, extent - y).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

LAYERS = ["places", "roads", "areas"]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "test/fixtures/tile/gdal"
    folder = os.path.abspath(folder)
    with tempfile.TemporaryDirectory() as tmp:
        vrt = os.path.join(tmp, "layers.vrt")
        with open(vrt, "w") as f:
            f.write("<OGRVRTDataSource>\n")
            for name in LAYERS:
                src = os.path.join(folder, name + ".geojson")
                f.write(f'  <OGRVRTLayer name="{name}"><SrcDataSource>{src}</SrcDataSource></OGRVRTLayer>\n')
            f.write("</OGRVRTDataSource>\n")
        out = os.path.join(tmp, "tiles")
        subprocess.run(["ogr2ogr", "-f", "MVT", out, vrt, "-preserve_fid",
                        "-dsco", "MINZOOM=0", "-dsco", "MAXZOOM=1", "-dsco", "COMPRESS=NO",
                        "-dsco", "EXTENT=4096"], check=True)
        for z in sorted(os.listdir(out)):
            if not z.isdigit():
                continue
            for x in sorted(os.listdir(os.path.join(out, z))):
                for yfile in sorted(os.listdir(os.path.join(out, z, x))):
                    y = yfile.split(".")[0]
                    name = f"{z}_{x}_{y}"
                    tile = os.path.join(folder, name + ".mvt")
                    shutil.copyfile(os.path.join(out, z, x, yfile), tile)
                    # Read back from a neutral name: GDAL georeferences files whose path reads as z/x/y.
                    lone = os.path.join(tmp, "lone.pbf")
                    shutil.copyfile(tile, lone)
                    expected = {"extent": 4096, "layers": {}}
                    listing = subprocess.run(["ogrinfo", "-ro", "-so", "-q", lone], check=True,
                                             capture_output=True, text=True).stdout
                    for layer in LAYERS:
                        if f": {layer}" not in listing:
                            continue
                        text = subprocess.run(["ogr2ogr", "-f", "GeoJSON", "-oo", "CLIP=NO", "/vsistdout/", lone, layer],
                                              check=True, capture_output=True, text=True).stdout
                        expected["layers"][layer] = json.loads(text)
                    with open(os.path.join(folder, name + ".expected.json"), "w") as f:
                        json.dump(expected, f, indent=1, ensure_ascii=False)
                        f.write("\n")


if __name__ == "__main__":
    main()
