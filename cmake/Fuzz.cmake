# Fuzz targets of the parsers of outside input (fuzz/<name>_fuzzer.cpp). In
# every build with tests each target is also a plain program that runs its
# seed corpus (fuzz/corpus/<name>), so it keeps building and its seeds keep
# passing; with VELDRA_FUZZ=ON (clang) it is a libFuzzer program as well.
set(veldra_fuzzers
  style expression vector_tile geojson sprite tilejson pmtiles http_header offline_region polygon_correction url
  legacy inflate glyph_pbf image raster_dem mbtiles_tilejson geojson_tiler)

foreach(name IN LISTS veldra_fuzzers)
  set(source ${VELDRA_ROOT}/fuzz/${name}_fuzzer.cpp)
  set(corpus ${VELDRA_ROOT}/fuzz/corpus/${name})
  if(VELDRA_BUILD_TESTS)
    add_executable(fuzz_${name}_seeds ${source} ${VELDRA_ROOT}/fuzz/seed_runner.cpp)
    target_link_libraries(fuzz_${name}_seeds PRIVATE vdr_text vdr_offline)
    add_test(NAME fuzz_seeds.${name} COMMAND fuzz_${name}_seeds ${corpus})
    set_tests_properties(fuzz_seeds.${name} PROPERTIES LABELS fuzz TIMEOUT 120
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(VELDRA_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE vdr_text vdr_offline)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    # The seeds once each, no fuzzing: seconds.
    add_test(NAME fuzz_corpus.${name} COMMAND fuzz_${name} -runs=0 ${corpus})
    set_tests_properties(fuzz_corpus.${name} PROPERTIES LABELS fuzz TIMEOUT 120
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;UBSAN_OPTIONS=suppressions=${VELDRA_ROOT}/fuzz/ubsan.supp")
  endif()
endforeach()

# Stills of generated styles on a real OpenGL ES context: it needs an X
# display, so its seeds run with the GL suites' platform and skip without one.
set(render_source ${VELDRA_ROOT}/fuzz/render_fuzzer.cpp)
set(render_corpus ${VELDRA_ROOT}/fuzz/corpus/render)
if(VELDRA_BUILD_TESTS)
  add_executable(fuzz_render_seeds ${render_source} ${VELDRA_ROOT}/fuzz/seed_runner.cpp)
  target_link_libraries(fuzz_render_seeds PRIVATE vdr_qt Qt6::OpenGL)
  target_compile_definitions(fuzz_render_seeds PRIVATE VELDRA_ROOT="${VELDRA_ROOT}")
  add_test(NAME fuzz_seeds.render COMMAND fuzz_render_seeds ${render_corpus})
  set_tests_properties(fuzz_seeds.render PROPERTIES LABELS fuzz TIMEOUT 300 SKIP_RETURN_CODE 77
                       RESOURCE_LOCK x_display ENVIRONMENT "QT_QPA_PLATFORM=xcb")
endif()
if(VELDRA_FUZZ)
  add_executable(fuzz_render ${render_source})
  target_link_libraries(fuzz_render PRIVATE vdr_qt Qt6::OpenGL)
  target_compile_definitions(fuzz_render PRIVATE VELDRA_ROOT="${VELDRA_ROOT}")
  target_link_options(fuzz_render PRIVATE -fsanitize=fuzzer)
  add_test(NAME fuzz_corpus.render COMMAND fuzz_render -runs=0 ${render_corpus})
  set_tests_properties(fuzz_corpus.render PROPERTIES LABELS fuzz TIMEOUT 300 SKIP_RETURN_CODE 77
                       RESOURCE_LOCK x_display
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb;UBSAN_OPTIONS=suppressions=${VELDRA_ROOT}/fuzz/ubsan.supp")
endif()
