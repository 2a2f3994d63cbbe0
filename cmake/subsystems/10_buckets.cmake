# Subsystem 10: buckets and their geometry (built into vdr_renderer).
# GEOS judges the triangulation in tests and benchmarks only.
if(VELDRA_BUILD_TESTS OR VELDRA_BUILD_BENCHMARKS)
  find_package(GEOS 3.8 CONFIG REQUIRED)
endif()
vdr_test(buckets SUPPORT LIBS vdr_renderer GEOS::geos_c)
if(TARGET test_buckets)
  target_sources(test_buckets PRIVATE ${VELDRA_ROOT}/test/tile/polygon_judge.cpp)
  target_include_directories(test_buckets PRIVATE ${VELDRA_ROOT}/test)
endif()
# By hand: bucket building per tile, and triangulation beside GEOS and GLU.
if(VELDRA_BUILD_BENCHMARKS)
  find_library(VELDRA_GLU_LIBRARY GLU REQUIRED)
endif()
vdr_bench(buckets LIBS vdr_renderer GEOS::geos_c ${VELDRA_GLU_LIBRARY})
# The committed stroke font must be what its generator writes from the Hershey data.
if(VELDRA_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME buckets_stroke_font_generated
             COMMAND Python3::Interpreter ${VELDRA_ROOT}/tools/make_stroke_font.py --check)
    set_tests_properties(buckets_stroke_font_generated PROPERTIES LABELS buckets)
  endif()
endif()
