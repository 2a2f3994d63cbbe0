#!/usr/bin/env python3
"""Writes tile bounds in EPSG:3857 as PROJ computes them, for the {bbox-epsg-3857}
token tests: each line is "z x y minx miny maxx maxy" (xyz rows).

Corner longitudes and latitudes come from the tile grid; cs2cs (proj-bin)
projects them. Usage: tools/make_epsg3857_fixture.py > test/fixtures/storage/epsg3857_tiles.txt
"""
import math
import subprocess

TILES = [(0, 0, 0), (1, 1, 0), (1, 0, 1), (2, 3, 1), (5, 17, 11), (10, 512, 340), (14, 8190, 5461), (18, 200000, 100000)]


def lonlat(z, x, y):
    n = 2 ** z
    lon = x / n * 360.0 - 180.0
    lat = math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * y / n))))
    return lon, lat


def main():
    corners = []
    for z, x, y in TILES:
        corners.append(lonlat(z, x, y + 1))  # south-west
        corners.append(lonlat(z, x + 1, y))  # north-east
    text = "".join(f"{lon!r} {lat!r}\n" for lon, lat in corners)
    out = subprocess.run(["cs2cs", "-d", "9", "+proj=longlat +datum=WGS84", "+to", "EPSG:3857"],
                         input=text, capture_output=True, text=True, check=True).stdout.split("\n")
    points = [tuple(line.split()[:2]) for line in out if line.strip()]
    for i, (z, x, y) in enumerate(TILES):
        (minx, miny), (maxx, maxy) = points[2 * i], points[2 * i + 1]
        print(z, x, y, minx, miny, maxx, maxy)


if __name__ == "__main__":
    main()
