# Subsystem 2: the expression engine.
vdr_engine_library(vdr_expression
  DIRS src/vdr/style/expression
  DEPENDS vdr_core)
vdr_test(expression LIBS vdr_expression vdr_tile)
vdr_bench(expression LIBS vdr_expression vdr_tile)
