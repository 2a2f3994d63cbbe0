#!/usr/bin/env python3
"""Makes the real-tile ring fixture of the polygon correction tests.

Country polygons of Natural Earth 1:50m (public domain), read from the
TopoJSON file countries-50m.json of the npm package world-atlas 2.0.2
(`npm pack world-atlas@2.0.2`), are cut into the middle two rows of tiles
of zoom 2 and three zoom 4 tiles the way a tiler does it: Web Mercator to tile units (extent
8192), clipped to the tile with a buffer of 128 units, rounded to integers.
Rounding and clipping leave repeated points, spikes, slivers and rings that
touch themselves, as in real tiles. Run from the repository root:
    tools/make_polygon_ring_fixture.py countries-50m.json test/fixtures/tile/polygon_rings.txt
Output: one feature per block, a line "feature <name> <z>/<x>/<y>", then one
line per ring of space-separated "x,y" points; blocks end with an empty line.
"""
import json
import math
import sys

EXTENT = 8192
BUFFER = 128
TILES = [(2, x, y) for x in range(4) for y in range(1, 3)] + [(4, 8, 5), (4, 4, 6), (4, 13, 6)]


def decode_arcs(topo):
    sx, sy = topo["transform"]["scale"]
    tx, ty = topo["transform"]["translate"]
    arcs = []
    for arc in topo["arcs"]:
        x = y = 0
        points = []
        for dx, dy in arc:
            x += dx
            y += dy
            points.append((x * sx + tx, y * sy + ty))
        arcs.append(points)
    return arcs


def ring_points(arcs, indexes):
    points = []
    for i in indexes:
        arc = arcs[i] if i >= 0 else list(reversed(arcs[~i]))
        points.extend(arc if not points else arc[1:])
    return points


def project(lon, lat, z, x, y):
    n = 2 ** z
    lat = max(min(lat, 85.0511), -85.0511)
    wx = (lon + 180.0) / 360.0 * n
    s = math.sin(math.radians(lat))
    wy = (0.5 - math.log((1 + s) / (1 - s)) / (4 * math.pi)) * n
    return ((wx - x) * EXTENT, (wy - y) * EXTENT)


def clip(points, lo, hi):
    # Sutherland-Hodgman against the four sides of the buffered tile square.
    def side(pts, inside, cross):
        out = []
        for i, cur in enumerate(pts):
            prev = pts[i - 1]
            if inside(cur):
                if not inside(prev):
                    out.append(cross(prev, cur))
                out.append(cur)
            elif inside(prev):
                out.append(cross(prev, cur))
        return out

    def at_x(a, b, v):
        t = (v - a[0]) / (b[0] - a[0])
        return (v, a[1] + t * (b[1] - a[1]))

    def at_y(a, b, v):
        t = (v - a[1]) / (b[1] - a[1])
        return (a[0] + t * (b[0] - a[0]), v)

    pts = points
    for inside, cross in (
            (lambda p: p[0] >= lo, lambda a, b: at_x(a, b, lo)),
            (lambda p: p[0] <= hi, lambda a, b: at_x(a, b, hi)),
            (lambda p: p[1] >= lo, lambda a, b: at_y(a, b, lo)),
            (lambda p: p[1] <= hi, lambda a, b: at_y(a, b, hi))):
        if not pts:
            break
        pts = side(pts, inside, cross)
    return pts


def main():
    topo = json.load(open(sys.argv[1]))
    arcs = decode_arcs(topo)
    out = open(sys.argv[2], "w")
    for z, x, y in TILES:
        for geom in topo["objects"]["countries"]["geometries"]:
            name = geom.get("properties", {}).get("name", "?").replace(" ", "_")
            if geom["type"] == "Polygon":
                polygons = [geom["arcs"]]
            elif geom["type"] == "MultiPolygon":
                polygons = geom["arcs"]
            else:
                continue
            rings = []
            for polygon in polygons:
                for indexes in polygon:
                    pts = [project(lon, lat, z, x, y) for lon, lat in ring_points(arcs, indexes)]
                    pts = clip(pts[:-1], -BUFFER, EXTENT + BUFFER)
                    pts = [(int(round(px)), int(round(py))) for px, py in pts]
                    if len(pts) >= 3:
                        rings.append(pts)
            if rings:
                out.write("feature %s %d/%d/%d\n" % (name, z, x, y))
                for r in rings:
                    out.write(" ".join("%d,%d" % p for p in r) + "\n")
                out.write("\n")


if __name__ == "__main__":
    main()
