# Subsystem 7: glyphs, shaping, symbol layout, collision and placement.
vdr_engine_library(vdr_text
  DIRS src/vdr/text src/vdr/layout
  DEPENDS vdr_tile)
vdr_test(text LIBS vdr_text)
