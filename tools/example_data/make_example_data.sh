#!/usr/bin/env bash
# Remakes the example map's bundled data under examples/data:
#  - world.mbtiles: vector tiles (zooms 0-5) of Natural Earth countries, coastline, tiny
#    countries and country label points (public domain, Debian's r-cran-rnaturalearthdata), written by R as WKT and
#    tiled by GDAL (ogr2ogr -f MBTiles);
#  - sprite.png / sprite.json: a small sprite sheet drawn with ImageMagick;
#  - glyphs/DejaVu Sans Book/{0-255,256-511}.pbf: glyph ranges of the system's DejaVu Sans,
#    made by our own tools/glyphs/make_glyph_ranges (needs a build with that target).
# Needs: r-cran-rnaturalearthdata r-cran-sp gdal-bin imagemagick fonts-dejavu-core.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/examples/data
build=${VELDRA_BUILD_DIR:-$root/build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

Rscript "$root/tools/example_data/natural_earth_layers.R" "$tmp"
# Clipped to the latitudes Web Mercator can show (Antarctica reaches the pole).
for layer in countries coastline tiny_countries country_labels; do
  ogr2ogr -f GPKG -update -append "$tmp/world.gpkg" "$tmp/$layer.csv" -nln "$layer" -a_srs EPSG:4326 \
    -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -oo AUTODETECT_TYPE=YES \
    -clipsrc -180 -85.0511 180 85.0511
done
rm -f "$out/world.mbtiles"
ogr2ogr -f MBTiles "$out/world.mbtiles" "$tmp/world.gpkg" -dsco MINZOOM=0 -dsco MAXZOOM=5 \
  -dsco NAME="Natural Earth" -dsco DESCRIPTION="Natural Earth countries, coastline, tiny countries and country label points (public domain)" \
  -dsco SIMPLIFICATION=1 -dsco SIMPLIFICATION_MAX_ZOOM=2
# GDAL also writes buffer-only tiles just outside the tile grid; drop them.
sqlite3 "$out/world.mbtiles" "DELETE FROM tiles WHERE tile_row < 0 OR tile_row >= (1 << zoom_level)
  OR tile_column < 0 OR tile_column >= (1 << zoom_level); VACUUM;"

# The sprite: a 16x16 dot and a 24x24 star at pixel ratio 1, and the same drawn at twice the size
# for pixel ratio 2 (the map asks for sprite@2x there).
sprite() {  # scale, file suffix
  local s=$1
  convert -size $((40 * s))x$((24 * s)) xc:none \
    -fill 'rgba(200,30,40,1)' -stroke white -strokewidth $((2 * s)) -draw "circle $((8 * s)),$((8 * s)) $((8 * s)),$((2 * s))" \
    -fill 'rgba(250,190,20,1)' -stroke 'rgba(120,70,0,1)' -strokewidth 1 \
    -draw "scale $s,$s polygon 28,1 30.5,8.5 38.5,8.5 32,13.5 34.5,21.5 28,16.5 21.5,21.5 24,13.5 17.5,8.5 25.5,8.5" \
    -define png:exclude-chunks=date,time PNG32:"$out/sprite$2.png"
  printf '{\n  "dot": {"x": 0, "y": 0, "width": %d, "height": %d, "pixelRatio": %d},\n  "star": {"x": %d, "y": 0, "width": %d, "height": %d, "pixelRatio": %d}\n}\n' \
    $((16 * s)) $((16 * s)) "$s" $((16 * s)) $((24 * s)) $((24 * s)) "$s" > "$out/sprite$2.json"
}
sprite 1 ""
sprite 2 "@2x"

cmake --build "$build" --target make_glyph_ranges
QT_QPA_PLATFORM=offscreen "$build/make_glyph_ranges" "DejaVu Sans" Book "DejaVu Sans Book" "$out/glyphs" 0 256
ls -la "$out"
