# Subsystem 1: core runtime and platform services.
vdr_engine_library(vdr_core
  DIRS src/vdr/util src/vdr/actor
  SOURCES
    # Qt implementations of the runtime's platform services.
  DEPENDS Qt6::Core Qt6::Gui Boost::headers ZLIB::ZLIB CURL::libcurl Threads::Threads)
vdr_test(core LIBS vdr_core)
vdr_bench(color LIBS vdr_core)
