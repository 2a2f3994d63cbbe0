# Subsystem 8: backend-neutral graphics interfaces, and OpenGL ES through Qt's context.
vdr_engine_library(vdr_gfx
  DIRS src/vdr/gfx
  DEPENDS vdr_core)
# The one library that reaches OpenGL, always through the current Qt context's entry points.
vdr_engine_library(vdr_gl
  DIRS src/vdr/gl
  SOURCES platform/qt/opengl_renderer_backend.cpp
  DEPENDS vdr_gfx vdr_core Qt6::Gui Qt6::OpenGL)

# The GL test tools every GL suite shares: a recording function table (also
# used by the benchmarks) and a fixture with a real ES context.
if(VELDRA_BUILD_TESTS OR VELDRA_BUILD_BENCHMARKS)
  add_library(vdr_fake_gl STATIC ${VELDRA_ROOT}/test/support/fake_gl_functions.cpp)
  target_link_libraries(vdr_fake_gl PUBLIC vdr_gl)
  target_include_directories(vdr_fake_gl PUBLIC ${VELDRA_ROOT}/test)
endif()
if(VELDRA_BUILD_TESTS)
  add_library(vdr_test_gl STATIC ${VELDRA_ROOT}/test/support/gl_context_fixture.cpp)
  target_link_libraries(vdr_test_gl PUBLIC vdr_fake_gl Qt6::Gui GTest::gtest)
endif()

# vdr_gl_variants(<test target> <filter> [<debug filter>]): the named tests once
# more on softpipe, and the debug-context tests under the EGL integration, the
# one that makes a debug context. A variant whose tests skip is reported skipped.
function(vdr_gl_variants target filter)
  if(NOT TARGET ${target})
    return()
  endif()
  string(REPLACE "test_" "" label ${target})
  add_test(NAME ${target}.softpipe COMMAND ${target} --gtest_filter=${filter})
  set_tests_properties(${target}.softpipe PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;GALLIUM_DRIVER=softpipe;VELDRA_EXPECT_RENDERER=softpipe"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS ${label} TIMEOUT 300 RESOURCE_LOCK x_display)
  if(ARGC GREATER 2)
    add_test(NAME ${target}.debug_context COMMAND ${target} --gtest_filter=${ARGV2})
    set_tests_properties(${target}.debug_context PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_XCB_GL_INTEGRATION=xcb_egl"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS ${label} TIMEOUT 300 RESOURCE_LOCK x_display)
  endif()
endfunction()

vdr_test(gfx LIBS vdr_gfx)
vdr_bench(shader MAIN gui LIBS vdr_gl Qt6::Gui)
vdr_test(gl SUPPORT LIBS vdr_gl vdr_test_gl GL)
vdr_gl_variants(test_gl "GlRealContext*:GlShaderPrograms*:GlShaderPixels*" "GlDebugContext*")
# The suites rasterize on the calling thread; what needs llvmpipe drawing behind the caller runs here.
if(TARGET test_gl)
  add_test(NAME test_gl.threaded_rasterizer COMMAND test_gl --gtest_filter=GlHeavyDrawFence*)
  set_tests_properties(test_gl.threaded_rasterizer PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;LP_NUM_THREADS=2"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS gl TIMEOUT 300 RESOURCE_LOCK x_display)
endif()
vdr_bench(uniform_buffer MAIN core LIBS vdr_gl vdr_fake_gl)
vdr_bench(vertex_upload MAIN core LIBS vdr_gl vdr_fake_gl)
vdr_bench(drawable_upload MAIN gui LIBS vdr_gl vdr_fake_gl Qt6::Gui)
