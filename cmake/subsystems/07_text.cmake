# Subsystem 7: glyphs, shaping, symbol layout, collision and placement.
vdr_engine_library(vdr_text
  DIRS src/vdr/text src/vdr/layout
  DEPENDS vdr_tile)
# The system-font glyphs need Qt Gui; GEOS judges anchors and clipping.
vdr_test(text SUPPORT LIBS vdr_text GEOS::geos_c GUI)
vdr_bench(text MAIN gui LIBS vdr_text)
# By hand only: with protobuf (protobuf-compiler, libprotobuf-dev) the glyph range parser runs beside libprotobuf's.
if(VELDRA_BUILD_BENCHMARKS)
  find_package(Protobuf QUIET)
  if(Protobuf_FOUND)
    protobuf_generate_cpp(glyph_range_sources glyph_range_headers ${VELDRA_ROOT}/tools/glyph_fixtures/glyph_range.proto)
    target_sources(bench_text PRIVATE ${glyph_range_sources})
    target_include_directories(bench_text PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
    target_link_libraries(bench_text PRIVATE protobuf::libprotobuf)
    target_compile_definitions(bench_text PRIVATE VELDRA_BENCH_PROTOBUF)
  endif()
endif()
# Collision, cross-tile ids and placement; GEOS judges the collision grid.
vdr_test(layout SUPPORT LIBS vdr_text GEOS::geos_c GUI)
vdr_bench(placement MAIN gui LIBS vdr_text)
if(VELDRA_BUILD_BENCHMARKS)
  target_include_directories(bench_placement PRIVATE ${VELDRA_ROOT}/test)
endif()
