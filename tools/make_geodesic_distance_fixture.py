#!/usr/bin/env python3
"""Writes test/fixtures/expression/geodesic_distances.json: point-point,
point-line and line-polygon cases with their WGS 84 geodesic distances in
metres, computed by GeographicLib's GeodSolve (Debian: geographiclib-tools).

Lines and polygon edges are straight in longitude/latitude, as the distance
expression measures them; their geodesic reference is the least geodesic
distance to densely sampled points along them.

Usage: tools/make_geodesic_distance_fixture.py [output]
"""
import json
import subprocess
import sys

SAMPLES = 2000  # per segment


def geodesic(pairs):
    text = "".join(f"{a[1]:.12f} {a[0]:.12f} {b[1]:.12f} {b[0]:.12f}\n" for a, b in pairs)
    out = subprocess.run(["GeodSolve", "-i", "-p", "9"], input=text, capture_output=True, text=True,
                         check=True).stdout.split("\n")
    return [float(line.split()[2]) for line in out if line.strip()]


def densify(points):
    samples = []
    for a, b in zip(points, points[1:]):
        for i in range(SAMPLES + 1):
            t = i / SAMPLES
            samples.append((a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t))
    return samples


def nearest(points, line):
    return min(geodesic([(p, s) for p in points for s in densify(line)]))


def closed(ring):
    return ring + [ring[0]]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "test/fixtures/expression/geodesic_distances.json"
    cases = []
    point_pairs = [
        ((0.0, 0.0), (0.001, 0.0)),
        ((13.4, 52.5), (13.41, 52.51)),
        ((-73.99, 40.73), (-73.95, 40.78)),
        ((2.35, 48.85), (2.6, 48.7)),
        ((151.2, -33.87), (151.3, -33.8)),
        ((24.9, 60.2), (25.2, 60.3)),
        ((18.9, 69.6), (19.1, 69.7)),
        ((179.95, -16.5), (-179.95, -16.45)),  # across the antimeridian
    ]
    for a, b in point_pairs:
        cases.append({"kind": "point-point", "feature": {"type": "Point", "coordinates": list(a)},
                      "argument": {"type": "Point", "coordinates": list(b)},
                      "metres": geodesic([(a, b)])[0]})
    point_lines = [
        ((13.4, 52.5), [(13.3, 52.45), (13.45, 52.47), (13.5, 52.4)]),
        ((-0.1, 51.5), [(-0.2, 51.55), (0.0, 51.56)]),
        ((10.75, 59.91), [(10.6, 59.8), (10.9, 59.85), (11.0, 60.0)]),
        ((-58.4, -34.6), [(-58.5, -34.5), (-58.3, -34.52)]),
    ]
    for p, line in point_lines:
        cases.append({"kind": "point-line", "feature": {"type": "Point", "coordinates": list(p)},
                      "argument": {"type": "LineString", "coordinates": [list(q) for q in line]},
                      "metres": nearest([p], line)})
    line_polygons = [
        ([(8.5, 47.3), (8.55, 47.42)], closed([(8.6, 47.35), (8.7, 47.35), (8.7, 47.45), (8.6, 47.45)])),
        ([(-122.5, 37.7), (-122.45, 37.75), (-122.46, 37.8)],
         closed([(-122.4, 37.72), (-122.3, 37.7), (-122.35, 37.82)])),
        ([(139.6, 35.6), (139.7, 35.62)], closed([(139.65, 35.65), (139.8, 35.66), (139.75, 35.75)])),
    ]
    for line, ring in line_polygons:
        metres = min(nearest(line, ring), nearest(ring, line))
        cases.append({"kind": "line-polygon", "feature": {"type": "LineString",
                                                           "coordinates": [list(q) for q in line]},
                      "argument": {"type": "Polygon", "coordinates": [[list(q) for q in ring]]},
                      "metres": metres})
    with open(out, "w") as f:
        f.write('{"generator": "tools/make_geodesic_distance_fixture.py", "cases": [\n')
        f.write(",\n".join(json.dumps(c) for c in cases))
        f.write("\n]}\n")


if __name__ == "__main__":
    main()
