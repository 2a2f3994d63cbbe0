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
