# Subsystems 3 and 4: the style model, its conversion from JSON and sprite sheets.
vdr_engine_library(vdr_style
  DIRS src/vdr/style src/vdr/sprite
  EXCLUDE_DIRS src/vdr/style/expression
  DEPENDS vdr_expression vdr_storage vdr_tile)
vdr_test(style LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(filter LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(sprite LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(layer LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(geojson_cluster LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(property_conversion LIBS vdr_style vdr_expression vdr_tile)
