# Subsystems 3 and 4: the style model, its conversion from JSON and sprite sheets.
vdr_engine_library(vdr_style
  DIRS src/vdr/style src/vdr/sprite
  EXCLUDE_DIRS src/vdr/style/expression
  DEPENDS vdr_expression vdr_storage vdr_geometry)
vdr_test(style SUPPORT LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(filter LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(sprite MAIN gui LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(layer LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(geojson_cluster LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(property_conversion LIBS vdr_style vdr_expression vdr_tile)
vdr_bench(style MAIN core LIBS vdr_style vdr_expression vdr_tile)
# The committed layer tables must be what their generator writes from its data file.
if(VELDRA_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME style_layer_tables_generated
             COMMAND Python3::Interpreter ${VELDRA_ROOT}/tools/layers/generate_layer_types.py --check)
  endif()
endif()
