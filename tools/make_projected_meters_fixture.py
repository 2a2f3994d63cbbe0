#!/usr/bin/env python3
"""Writes test/fixtures/core/projected_meters.txt: 100 locations and their Web Mercator meters as
PROJ's cs2cs (Debian package proj-bin) computes them, called once.

Lines: "lat lon northing easting". The Mercator latitude limits and the antimeridian are among them.
Usage: tools/make_projected_meters_fixture.py"""
import os
import random
import subprocess

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
out_path = os.path.join(root, "test", "fixtures", "core", "projected_meters.txt")

limit = 85.0511287798066
points = [(limit, 180.0), (-limit, -180.0), (limit, -180.0), (-limit, 180.0), (0.0, 0.0), (0.0, 180.0),
          (0.0, -180.0), (limit, 0.0), (-limit, 0.0)]
rng = random.Random(4326)
while len(points) < 100:
    points.append((rng.uniform(-limit, limit), rng.uniform(-180.0, 180.0)))

text = "".join(f"{lat!r} {lon!r}\n" for lat, lon in points)
# EPSG:4326 takes latitude first; EPSG:3857 gives easting first.
result = subprocess.run(["cs2cs", "-d", "6", "EPSG:4326", "EPSG:3857"], input=text, capture_output=True, text=True,
                        check=True)
lines = [line.split() for line in result.stdout.strip().split("\n")]
assert len(lines) == len(points)
with open(out_path, "w") as out:
    for (lat, lon), fields in zip(points, lines):
        out.write(f"{lat!r} {lon!r} {fields[1]} {fields[0]}\n")
