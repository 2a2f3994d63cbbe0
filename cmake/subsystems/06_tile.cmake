# Subsystem 6: tiles, tile data, GeoJSON tiling, clustering, polygon correction.
vdr_engine_library(vdr_tile
  DIRS src/vdr/tile src/vdr/geometry
  DEPENDS vdr_core vdr_storage)
vdr_test(tile LIBS vdr_tile)
