# Tools that make bundled data; built on request only.
add_executable(make_glyph_ranges EXCLUDE_FROM_ALL ${VELDRA_ROOT}/tools/glyphs/make_glyph_ranges.cpp)
target_link_libraries(make_glyph_ranges PRIVATE vdr_text Qt6::Gui)
