#!/usr/bin/env bash
# Makes test/fixtures/qt/frame/4/{7,8}/{5,6}.pbf: the four zoom-4 vector tiles around 41 N 0 E (Spain,
# France, the western Mediterranean, the Maghreb) of Natural Earth countries, coastline and tiny
# countries (public domain, Debian's r-cran-rnaturalearthdata), written as WKT by R and tiled by
# GDAL's `ogr2ogr -f MVT` (extent 4096, uncompressed).
# Needs: r-cran-rnaturalearthdata r-cran-sp gdal-bin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/test/fixtures/qt/frame}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

Rscript "$root/tools/example_data/natural_earth_layers.R" "$tmp"
# Only the features that reach the four tiles, so that GDAL tiles little beyond them.
for layer in countries coastline tiny_countries; do
  ogr2ogr -f GPKG -update -append "$tmp/frame.gpkg" "$tmp/$layer.csv" -nln "$layer" -a_srs EPSG:4326 \
    -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -oo AUTODETECT_TYPE=YES \
    -spat -22.5 21.94 22.5 55.78
done
ogr2ogr -f MVT "$tmp/tiles" "$tmp/frame.gpkg" -dsco MINZOOM=4 -dsco MAXZOOM=4 -dsco COMPRESS=NO -dsco EXTENT=4096
rm -rf "$out"
for x in 7 8; do
  mkdir -p "$out/4/$x"
  for y in 5 6; do
    cp "$tmp/tiles/4/$x/$y.pbf" "$out/4/$x/$y.pbf"
  done
done
ls -lR "$out"
