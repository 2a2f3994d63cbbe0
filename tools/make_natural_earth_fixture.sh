#!/bin/sh
# Makes test/fixtures/tile/tiler/countries.geojson from Natural Earth 1:50m
# (public domain, Debian package r-cran-rnaturalearthdata) with R and GDAL.
set -e
here=$(dirname "$0")
out=${1:-$here/../test/fixtures/tile/tiler/countries.geojson}
tmp=$(mktemp -d)
Rscript "$here/make_natural_earth_fixture.R" "$tmp/countries.csv"
rm -f "$out"
ogr2ogr -f GeoJSON -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -a_srs EPSG:4326 \
  -lco COORDINATE_PRECISION=6 -lco RFC7946=NO "$out" "$tmp/countries.csv"
rm -rf "$tmp"
