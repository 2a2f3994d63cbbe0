#!/usr/bin/env bash
# Makes the MBTiles fixtures with GDAL (Debian's gdal-bin): a vector archive
# from a small GeoJSON of our own and a raster archive from a generated image.
set -euo pipefail
out=$(cd "$(dirname "$0")/.." && pwd)/test/fixtures/storage/mbtiles
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/places.geojson" <<'JSON'
{"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"alpha","rank":1},"geometry":{"type":"Point","coordinates":[10.0,50.0]}},
{"type":"Feature","properties":{"name":"beta","rank":2},"geometry":{"type":"LineString","coordinates":[[0,0],[20,10],[40,5]]}},
{"type":"Feature","properties":{"name":"gamma","rank":3},"geometry":{"type":"Polygon","coordinates":[[[-30,-20],[-10,-20],[-10,0],[-30,0],[-30,-20]]]}}
]}
JSON
rm -f "$out/vector.mbtiles" "$out/raster.mbtiles"
ogr2ogr -f MBTiles "$out/vector.mbtiles" "$tmp/places.geojson" -dsco MINZOOM=0 -dsco MAXZOOM=3 -dsco NAME=places

# A 512x512 RGB gradient in EPSG:3857 covering the whole world.
convert -size 512x512 gradient:red-blue "$tmp/world.png"
gdal_translate -q -of GTiff -a_srs EPSG:3857 \
  -a_ullr -20037508.34 20037508.34 20037508.34 -20037508.34 "$tmp/world.png" "$tmp/world.tif"
gdal_translate -q -of MBTiles -co TILE_FORMAT=PNG "$tmp/world.tif" "$out/raster.mbtiles"
gdaladdo -q "$out/raster.mbtiles" 2
