# Helpers shared by the subsystem files.
set(VELDRA_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
set_property(GLOBAL PROPERTY VELDRA_ENGINE_LIBRARIES "")

# vdr_engine_library(<name> DIRS <dir>... [SOURCES <file>...] [DEPENDS <target>...])
# A static library of one subsystem: every .cpp under DIRS (relative to the
# source root) plus the explicit SOURCES. It is folded into libQVeldra.
function(vdr_engine_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE_DIRS;SOURCES;DEPENDS" ${ARGN})
  set(sources "")
  foreach(src IN LISTS ARG_SOURCES)
    if(IS_ABSOLUTE ${src})
      list(APPEND sources ${src})
    else()
      list(APPEND sources ${VELDRA_ROOT}/${src})
    endif()
  endforeach()
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${VELDRA_ROOT}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(dir IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${VELDRA_ROOT}/${dir}/")
  endforeach()
  if(NOT sources)
    # An empty subsystem still has to be a valid target.
    set(sources ${VELDRA_ROOT}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  # Engine headers are rooted at src/. Platform headers are reached as
  # <platform/qt/…> only by the targets that compile them; nothing exports that root.
  target_include_directories(${name} PUBLIC ${VELDRA_ROOT}/src)
  list(FILTER sources INCLUDE REGEX "^${VELDRA_ROOT}/platform/")
  if(sources)
    target_include_directories(${name} PRIVATE ${VELDRA_ROOT})
  endif()
  target_include_directories(${name} SYSTEM PUBLIC ${RAPIDJSON_INCLUDE_DIR})
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY VELDRA_ENGINE_LIBRARIES ${name})
endfunction()

# vdr_test(<subsystem> LIBS <target>... [GUI] [GL] [SUPPORT])
# One GoogleTest executable per subsystem from test/<subsystem>/*_test.cpp;
# SUPPORT links the shared test doubles and helpers of test/support.
# GUI tests run on the offscreen platform; GL tests get their own Xvfb.
function(vdr_test subsystem)
  if(NOT VELDRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI;GL;SUPPORT" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${VELDRA_ROOT}/test/${subsystem}/*.cpp)
  if(NOT tests)
    return()
  endif()
  set(target test_${subsystem})
  add_executable(${target} ${tests} ${ARG_SOURCES})
  if(ARG_GUI OR ARG_GL)
    target_link_libraries(${target} PRIVATE vdr_test_main_gui)
  else()
    target_link_libraries(${target} PRIVATE vdr_test_main_core)
  endif()
  if(ARG_SUPPORT)
    target_link_libraries(${target} PRIVATE vdr_test_support)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE VELDRA_FIXTURES="${VELDRA_ROOT}/test/fixtures")
  # Tests of platform internals reach them as <platform/qt/…>.
  target_include_directories(${target} PRIVATE ${VELDRA_ROOT})
  set(env "QT_QPA_PLATFORM=offscreen")
  set(lock "")
  if(ARG_GL)
    set(env "QT_QPA_PLATFORM=xcb")
    # Side by side, GL processes on the one Xvfb now and then fail to connect to it.
    set(lock RESOURCE_LOCK x_display)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${subsystem} ENVIRONMENT "${env}" TIMEOUT 300 ${lock})
  if(ARG_GL)
    set_property(GLOBAL APPEND PROPERTY VELDRA_GL_TESTS ${target})
  endif()
endfunction()

# vdr_bench(<topic> [MAIN core|gui] LIBS <target>...): bench/<topic>_bench.cpp, built
# only on request. MAIN takes a shared main that creates the Qt application first;
# without it the file has its own main.
function(vdr_bench topic)
  if(NOT VELDRA_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "MAIN" "LIBS" ${ARGN})
  add_executable(bench_${topic} ${VELDRA_ROOT}/bench/${topic}_bench.cpp)
  target_link_libraries(bench_${topic} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  if(ARG_MAIN STREQUAL "core")
    target_sources(bench_${topic} PRIVATE ${VELDRA_ROOT}/bench/support/bench_main_core.cpp)
    target_link_libraries(bench_${topic} PRIVATE Qt6::Core)
  elseif(ARG_MAIN STREQUAL "gui")
    target_sources(bench_${topic} PRIVATE ${VELDRA_ROOT}/bench/support/bench_main_gui.cpp)
    target_link_libraries(bench_${topic} PRIVATE Qt6::Gui)
  elseif(ARG_MAIN)
    message(FATAL_ERROR "vdr_bench(${topic}): MAIN must be core or gui")
  endif()
  target_compile_definitions(bench_${topic} PRIVATE VELDRA_FIXTURES="${VELDRA_ROOT}/test/fixtures")
endfunction()

if(VELDRA_BUILD_TESTS)
  add_library(vdr_test_main_core STATIC ${VELDRA_ROOT}/test/support/test_main_core.cpp)
  target_link_libraries(vdr_test_main_core PUBLIC Qt6::Core GTest::gtest)
  add_library(vdr_test_main_gui STATIC ${VELDRA_ROOT}/test/support/test_main_gui.cpp)
  target_link_libraries(vdr_test_main_gui PUBLIC Qt6::Gui GTest::gtest)
  target_include_directories(vdr_test_main_core PUBLIC ${VELDRA_ROOT}/test)
  target_include_directories(vdr_test_main_gui PUBLIC ${VELDRA_ROOT}/test)
  # What several suites share: stub file sources, log capture, the HTTP test
  # server, event-loop helpers, stringify. It links no engine library: each
  # suite brings the engine targets its own tests use, and only the objects a
  # suite calls are taken from the archive.
  add_library(vdr_test_support STATIC
    ${VELDRA_ROOT}/test/support/event_loop.cpp
    ${VELDRA_ROOT}/test/support/http_test_server.cpp
    ${VELDRA_ROOT}/test/support/log_capture.cpp
    ${VELDRA_ROOT}/test/support/pending_file_source.cpp
    ${VELDRA_ROOT}/test/support/process_resources.cpp
    ${VELDRA_ROOT}/test/support/scripted_file_source.cpp
    ${VELDRA_ROOT}/test/support/stringify.cpp
    ${VELDRA_ROOT}/test/support/thread_allocations.cpp)
  target_include_directories(vdr_test_support PUBLIC ${VELDRA_ROOT}/test PRIVATE ${VELDRA_ROOT}/src)
  target_include_directories(vdr_test_support SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIR})
  target_compile_definitions(vdr_test_support PRIVATE QT_NO_KEYWORDS)
  target_link_libraries(vdr_test_support PUBLIC Qt6::Core Qt6::Network GTest::gtest)
  if(VELDRA_TSAN)
    # Qt is not built with the sanitizer: its own synchronisation is suppressed by name.
    foreach(main vdr_test_main_core vdr_test_main_gui)
      target_compile_definitions(${main} PRIVATE
        VELDRA_TSAN_SUPPRESSIONS="${VELDRA_ROOT}/test/support/tsan_suppressions.txt")
    endforeach()
  endif()
endif()
