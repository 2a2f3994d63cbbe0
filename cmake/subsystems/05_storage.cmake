# Subsystem 5: resources, file sources, HTTP, the cache database and archives.
vdr_engine_library(vdr_storage
  DIRS src/vdr/storage
  SOURCES
    # Qt implementations: HTTP request, SQLite access.
    platform/qt/http_file_source.cpp
    platform/qt/http_file_source_impl.hpp
    platform/qt/http_request.cpp
    platform/qt/http_request.hpp
    platform/qt/sqlite.cpp
  DEPENDS vdr_core Qt6::Network Qt6::Sql)
# The HTTP engine's reply slot needs its meta-object.
set_target_properties(vdr_storage PROPERTIES AUTOMOC ON)
# Offline region downloads parse styles and TileJSON, so they sit above the style.
vdr_engine_library(vdr_offline
  DIRS src/vdr/offline
  DEPENDS vdr_storage vdr_style)
vdr_test(storage SUPPORT LIBS vdr_storage vdr_offline)

# Tests that start processes have an executable of their own: after a fork
# ThreadSanitizer cannot go on, so test_storage stays free of them.
vdr_test(storage_processes SUPPORT LIBS vdr_storage)

if(VELDRA_BUILD_TESTS AND TARGET test_storage_processes)
  # Writer process that the durability test kills mid-write.
  add_executable(storage_cache_writer ${VELDRA_ROOT}/test/support/storage_cache_writer.cpp)
  target_link_libraries(storage_cache_writer PRIVATE vdr_storage)
  add_dependencies(test_storage_processes storage_cache_writer)
  # Downloader process that the resume test kills part way.
  add_executable(storage_region_downloader ${VELDRA_ROOT}/test/support/region_downloader.cpp)
  target_link_libraries(storage_region_downloader PRIVATE vdr_storage vdr_offline)
  add_dependencies(test_storage_processes storage_region_downloader)
  target_compile_definitions(test_storage_processes PRIVATE
    VELDRA_CACHE_WRITER="$<TARGET_FILE:storage_cache_writer>"
    VELDRA_REGION_DOWNLOADER="$<TARGET_FILE:storage_region_downloader>")
endif()

if(VELDRA_BUILD_BENCHMARKS)
  find_package(SQLite3 REQUIRED)
  vdr_bench(cache MAIN core LIBS vdr_storage SQLite::SQLite3)
endif()
vdr_bench(file_source MAIN core LIBS vdr_storage)
vdr_bench(url LIBS vdr_storage)
vdr_bench(http MAIN core LIBS vdr_storage)
vdr_bench(offline_download MAIN core LIBS vdr_offline)
