#!/usr/bin/env python3
"""Makes the vector tiles of the decoding benchmark with GDAL's MVT driver.

A detailed polygon set of our own (seeded, so every run writes the same
input): noisy rings with holes, a few hundred to a few thousand vertices
each, with a handful of properties, tiled at zooms 0-2 (extent 4096,
uncompressed). Needs Debian's gdal-bin. Run from the repository root:
    tools/make_bench_tiles.py test/fixtures/tile/bench
"""
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile


def ring(cx, cy, radius, vertices, rng, clockwise=False):
    points = []
    for i in range(vertices):
        a = 2 * math.pi * i / vertices
        r = radius * (0.75 + 0.25 * math.sin(7 * a) + 0.08 * rng.random())
        points.append([round(cx + r * math.cos(a), 6), round(cy + 0.8 * r * math.sin(a), 6)])
    if clockwise:
        points.reverse()
    points.append(points[0])
    return points


def features(rng):
    out = []
    kinds = ["forest", "lake", "park", "residential", "farmland"]
    for i in range(120):
        cx = rng.uniform(-150, 150)
        cy = rng.uniform(-60, 60)
        radius = rng.uniform(1, 12)
        outer = ring(cx, cy, radius, rng.randint(300, 3000), rng)
        holes = [ring(cx + rng.uniform(-0.2, 0.2) * radius, cy + rng.uniform(-0.2, 0.2) * radius,
                      radius * 0.2, rng.randint(50, 400), rng, clockwise=True)
                 for _ in range(rng.randint(0, 2))]
        out.append({
            "type": "Feature", "id": i + 1,
            "properties": {"kind": rng.choice(kinds), "name": f"area {i}", "rank": rng.randint(0, 20),
                           "height": round(rng.uniform(0, 400), 2), "visible": rng.random() > 0.3},
            "geometry": {"type": "Polygon", "coordinates": [outer] + holes},
        })
    return out


def main():
    folder = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "test/fixtures/tile/bench")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20261221)
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "areas.geojson")
        with open(source, "w") as f:
            json.dump({"type": "FeatureCollection", "features": features(rng)}, f)
        out = os.path.join(tmp, "tiles")
        subprocess.run(["ogr2ogr", "-f", "MVT", out, source, "-nln", "areas", "-preserve_fid",
                        "-dsco", "MINZOOM=0", "-dsco", "MAXZOOM=2", "-dsco", "COMPRESS=NO",
                        "-dsco", "EXTENT=4096", "-dsco", "MAX_SIZE=2000000", "-dsco", "MAX_FEATURES=1000000"],
                       check=True)
        for z in sorted(os.listdir(out)):
            if not z.isdigit():
                continue
            for x in sorted(os.listdir(os.path.join(out, z))):
                for y in sorted(os.listdir(os.path.join(out, z, x))):
                    shutil.copyfile(os.path.join(out, z, x, y), os.path.join(folder, f"{z}_{x}_{y.split('.')[0]}.mvt"))


if __name__ == "__main__":
    main()
