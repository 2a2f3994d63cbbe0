#!/usr/bin/env python3
"""Writes a large GeoJSON FeatureCollection for load and memory profiling.

make_big_geojson.py OUT [POINTS] [LINES] [POLYGONS]: random points with a few
properties, long lines and polygons with many holes, seeded so that every run
gives the same file.
"""
import json
import math
import random
import sys


def main():
    out = sys.argv[1]
    points = int(sys.argv[2]) if len(sys.argv) > 2 else 250000
    lines = int(sys.argv[3]) if len(sys.argv) > 3 else 150
    polygons = int(sys.argv[4]) if len(sys.argv) > 4 else 40
    rnd = random.Random(7)
    with open(out, "w") as f:
        f.write('{"type":"FeatureCollection","features":[')
        first = True

        def emit(feature):
            nonlocal first
            if not first:
                f.write(",")
            first = False
            f.write(json.dumps(feature, separators=(",", ":")))

        classes = ["shop", "school", "park", "cafe", "bank", "stop"]
        for i in range(points):
            emit({"type": "Feature", "id": i,
                  "properties": {"name": "poi %d" % i, "class": classes[i % len(classes)],
                                 "rank": i % 17, "height": round(rnd.uniform(0, 80), 2)},
                  "geometry": {"type": "Point",
                               "coordinates": [round(rnd.uniform(-180, 180), 6), round(rnd.uniform(-85, 85), 6)]}})
        for i in range(lines):
            x, y = rnd.uniform(-170, 170), rnd.uniform(-70, 70)
            coords = []
            for _ in range(5000):
                x = max(-180, min(180, x + rnd.uniform(-0.05, 0.05)))
                y = max(-85, min(85, y + rnd.uniform(-0.05, 0.05)))
                coords.append([round(x, 6), round(y, 6)])
            emit({"type": "Feature", "properties": {"kind": "track", "n": i},
                  "geometry": {"type": "LineString", "coordinates": coords}})
        for i in range(polygons):
            cx, cy = rnd.uniform(-160, 160), rnd.uniform(-60, 60)
            outer = [[round(cx - 10 + 20 * k / 400, 6), round(cy - 10, 6)] for k in range(400)]
            outer += [[round(cx + 10, 6), round(cy - 10 + 20 * k / 400, 6)] for k in range(400)]
            outer += [[round(cx + 10 - 20 * k / 400, 6), round(cy + 10, 6)] for k in range(400)]
            outer += [[round(cx - 10, 6), round(cy + 10 - 20 * k / 400, 6)] for k in range(400)]
            outer.append(outer[0])
            rings = [outer]
            for h in range(400):
                hx, hy = cx - 9 + (h % 20) * 0.9, cy - 9 + (h // 20) * 0.9
                ring = [[round(hx + 0.3 * math.cos(a * math.pi / 8), 6), round(hy + 0.3 * math.sin(a * math.pi / 8), 6)]
                        for a in range(16)]
                ring.append(ring[0])
                rings.append(ring)
            emit({"type": "Feature", "properties": {"kind": "block", "n": i},
                  "geometry": {"type": "Polygon", "coordinates": rings}})
        f.write("]}")


if __name__ == "__main__":
    main()
