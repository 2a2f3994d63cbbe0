# Subsystem 5: resources, file sources, HTTP, the cache database and archives.
vdr_engine_library(vdr_storage
  DIRS src/vdr/storage
  SOURCES
    # Qt implementations: HTTP request, SQLite access.
    platform/qt/sqlite.cpp
  DEPENDS vdr_core Qt6::Network Qt6::Sql)
vdr_test(storage LIBS vdr_storage)
