# Subsystem 2: the expression engine.
vdr_engine_library(vdr_expression
  DIRS src/vdr/style/expression
  DEPENDS vdr_core)
# GEOS judges the within test in tests only.
if(VELDRA_BUILD_TESTS)
  find_package(GEOS 3.8 CONFIG REQUIRED)
endif()
vdr_test(expression SUPPORT LIBS vdr_expression vdr_tile GEOS::geos_c)
vdr_bench(expression LIBS vdr_expression vdr_tile)
vdr_bench(geometry_expression LIBS vdr_expression vdr_tile)
