#!/bin/sh
# Names of the features GDAL's MBTiles reader finds in the zoom 0 tile of
# examples/data/world.mbtiles, one per line, sorted; the source-feature query
# tests compare the engine's answers with them.
set -e
out=${1:-test/fixtures/renderer/source_query}
world=examples/data/world.mbtiles
names() {
    ogrinfo -ro -q -oo ZOOM_LEVEL=0 "$world" "$1" ${2:+-where "$2"} | sed -n 's/^  name (String) = //p' | LC_ALL=C sort
}
names countries "continent='Africa'" > "$out/countries_africa.txt"
names countries "mapcolor7 >= 6" > "$out/countries_mapcolor7_6.txt"
names country_labels "" > "$out/country_labels.txt"
