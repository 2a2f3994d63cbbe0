# Subsystem 6. Geometry (polygon correction, GeoJSON tiling, clustering) sits
# below the style, whose GeoJSON sources own a tiler; tiles sit above it.
vdr_engine_library(vdr_geometry
  DIRS src/vdr/geometry
  DEPENDS vdr_core)
vdr_engine_library(vdr_tile
  DIRS src/vdr/tile
  DEPENDS vdr_core vdr_storage vdr_style vdr_geometry)

# GEOS judges the polygon correction in tests and benchmarks only.
if(VELDRA_BUILD_TESTS OR VELDRA_BUILD_BENCHMARKS)
  find_package(GEOS 3.8 CONFIG REQUIRED)
endif()
# Raster tiles decode into the renderer's buckets.
vdr_test(tile SUPPORT LIBS vdr_tile vdr_renderer GEOS::geos_c)
vdr_bench(vector_tile LIBS vdr_tile SQLite::SQLite3)
vdr_bench(geojson_tiler LIBS vdr_tile)
# By hand only: -DVELDRA_GDAL_INCLUDE_DIR=<GDAL headers> adds GDAL's own MVT reader to the same run.
if(VELDRA_BUILD_BENCHMARKS AND VELDRA_GDAL_INCLUDE_DIR)
  find_library(VELDRA_GDAL_LIBRARY NAMES gdal libgdal.so.32 REQUIRED)
  target_include_directories(bench_vector_tile SYSTEM PRIVATE ${VELDRA_GDAL_INCLUDE_DIR})
  target_compile_definitions(bench_vector_tile PRIVATE VELDRA_BENCH_GDAL)
  target_link_libraries(bench_vector_tile PRIVATE ${VELDRA_GDAL_LIBRARY})
endif()
vdr_bench(polygon_correction LIBS vdr_tile GEOS::geos_c)
if(VELDRA_BUILD_BENCHMARKS)
  target_sources(bench_polygon_correction PRIVATE ${VELDRA_ROOT}/test/tile/polygon_judge.cpp)
  target_include_directories(bench_polygon_correction PRIVATE ${VELDRA_ROOT}/test)
endif()

vdr_bench(tile_pipeline MAIN core LIBS vdr_tile)
vdr_bench(elevation_data MAIN gui LIBS vdr_renderer)
