#!/usr/bin/env python3
"""Writes test/fixtures/core/mercator_3857.txt: random points and tile-row edges projected
to Web Mercator (EPSG:3857) by PROJ's cs2cs (Debian package proj-bin), called once.

Lines: "P lat lon X Y" for random points, "R z y lat X Y" for the northern edge of row y
at zoom z (latitude from the inverse Gudermannian, checked against PROJ by the test)."""
import math
import os
import random
import subprocess

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
out_path = os.path.join(root, "test", "fixtures", "core", "mercator_3857.txt")

rng = random.Random(3857)
rows = []
for _ in range(300):
    rows.append(("P", None, None, rng.uniform(-85.0, 85.0), rng.uniform(-180.0, 180.0)))
for z in range(1, 11):
    n = 1 << z
    for y in sorted({1, n // 3, n // 2, n - 1, rng.randrange(1, n)}):
        lat = math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * y / n))))
        rows.append(("R", z, y, lat, rng.uniform(-180.0, 180.0)))

text = "".join(f"{lat:.15f} {lon:.15f}\n" for (_, _, _, lat, lon) in rows)
result = subprocess.run(["cs2cs", "-d", "9", "EPSG:4326", "EPSG:3857"], input=text, capture_output=True,
                        text=True, check=True)
projected = result.stdout.strip().split("\n")
assert len(projected) == len(rows)

with open(out_path, "w") as f:
    for (kind, z, y, lat, lon), line in zip(rows, projected):
        x_m, y_m = line.split()[:2]
        if kind == "P":
            f.write(f"P {lat:.15f} {lon:.15f} {x_m} {y_m}\n")
        else:
            f.write(f"R {z} {y} {lat:.15f} {x_m} {y_m}\n")
