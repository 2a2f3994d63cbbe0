# Subsystem 7: glyphs, shaping, symbol layout, collision and placement.
vdr_engine_library(vdr_text
  DIRS src/vdr/text src/vdr/layout
  DEPENDS vdr_tile)
# The system-font glyphs need Qt Gui; the glyph store talks to the storage tests' HTTP server.
vdr_test(text LIBS vdr_text GUI)
if(TARGET test_text)
  target_sources(test_text PRIVATE ${VELDRA_ROOT}/test/storage/http_test_server.cpp)
  target_link_libraries(test_text PRIVATE Qt6::Network GEOS::geos_c)
endif()
