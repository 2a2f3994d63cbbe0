# Subsystem 1: core runtime and platform services.
vdr_engine_library(vdr_core
  DIRS src/vdr/util src/vdr/actor
  SOURCES
    # Qt implementations of the runtime's platform services.
    platform/qt/async_task.cpp
    platform/qt/async_task_impl.hpp
    platform/qt/per_thread_value.cpp
    platform/qt/platform_log.cpp
    platform/qt/run_loop.cpp
    platform/qt/run_loop_impl.hpp
    platform/qt/thread_name.cpp
    platform/qt/timer.cpp
    platform/qt/timer_impl.hpp
    platform/qt/text_conversions.cpp
    platform/qt/image_decoding.cpp
    platform/qt/number_format.cpp
    platform/qt/system_font_glyph_renderer.cpp
  DEPENDS Qt6::Core Qt6::Gui Boost::headers ZLIB::ZLIB CURL::libcurl Threads::Threads)
# The Qt objects of the run loop, async task and timer need their meta-objects.
set_target_properties(vdr_core PROPERTIES AUTOMOC ON)
vdr_test(core SUPPORT LIBS vdr_core)
vdr_bench(color LIBS vdr_core)
vdr_bench(collation MAIN core LIBS vdr_core)
vdr_bench(image_decoding MAIN gui LIBS vdr_core)
vdr_bench(tile_cover LIBS vdr_core)
vdr_bench(geo_json LIBS vdr_core)
vdr_bench(compression LIBS vdr_core)
vdr_test(core_gui LIBS vdr_core GUI)
# The committed collation tables must be what their generator makes of the packaged Unicode data.
if(VELDRA_BUILD_TESTS AND EXISTS /usr/share/unicode/UnicodeData.txt)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME CollationTables.MatchTheirGenerator
      COMMAND ${Python3_EXECUTABLE} tools/generate_collation_tables.py --check
      WORKING_DIRECTORY ${VELDRA_ROOT})
    set_tests_properties(CollationTables.MatchTheirGenerator PROPERTIES LABELS core)
  endif()
endif()
vdr_bench(runtime LIBS vdr_core Qt6::Core)
