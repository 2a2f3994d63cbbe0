# Tools that make bundled data; built on request only.
add_executable(make_glyph_ranges EXCLUDE_FROM_ALL ${VELDRA_ROOT}/tools/glyphs/make_glyph_ranges.cpp)
target_link_libraries(make_glyph_ranges PRIVATE vdr_text Qt6::Gui)

# Loads a GeoJSON file as a source does and times it; run under heaptrack.
add_executable(geojson_load_profile EXCLUDE_FROM_ALL ${VELDRA_ROOT}/tools/geojson/geojson_load_profile.cpp)
target_link_libraries(geojson_load_profile PRIVATE vdr_style vdr_expression vdr_tile)
