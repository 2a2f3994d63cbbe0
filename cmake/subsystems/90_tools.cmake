# Tools that make bundled data; built on request only.
add_executable(make_glyph_ranges EXCLUDE_FROM_ALL ${VELDRA_ROOT}/tools/glyphs/make_glyph_ranges.cpp)
target_link_libraries(make_glyph_ranges PRIVATE vdr_text Qt6::Gui)

# Loads a GeoJSON file as a source does and times it; run under heaptrack.
add_executable(geojson_load_profile EXCLUDE_FROM_ALL ${VELDRA_ROOT}/tools/geojson/geojson_load_profile.cpp)
target_link_libraries(geojson_load_profile PRIVATE vdr_style vdr_expression vdr_tile)

# Enormous inputs through the public map, timed and measured; run by hand.
if(TARGET test_qt)
  add_executable(extreme_inputs EXCLUDE_FROM_ALL ${VELDRA_ROOT}/tools/limits/extreme_inputs.cpp)
  target_link_libraries(extreme_inputs PRIVATE vdr_test_main_gui vdr_test_support vdr_qt vdr_test_gl Qt6::Test
                                               GTest::gtest)
  target_include_directories(extreme_inputs PRIVATE ${VELDRA_ROOT} ${VELDRA_ROOT}/test ${VELDRA_ROOT}/test/qt)
  target_compile_definitions(extreme_inputs PRIVATE VELDRA_FIXTURES="${VELDRA_ROOT}/test/fixtures")
endif()
