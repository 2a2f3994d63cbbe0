# Subsystem 11: the engine map, the camera controller, annotations and the action journal.
vdr_engine_library(vdr_map
  DIRS src/vdr/map
  DEPENDS vdr_renderer)
# GLU's gluProject and gluUnProject judge the camera matrices, in tests and benchmarks only.
if(VELDRA_BUILD_TESTS OR VELDRA_BUILD_BENCHMARKS)
  find_library(GLU_LIBRARY GLU REQUIRED)
endif()
vdr_test(map SUPPORT LIBS vdr_map vdr_gl vdr_test_gl Qt6::Gui ${GLU_LIBRARY} GL)
vdr_bench(camera LIBS vdr_map Qt6::Gui ${GLU_LIBRARY})
vdr_bench(annotation LIBS vdr_map)
vdr_bench(render_frame MAIN gui LIBS vdr_map vdr_renderer vdr_gl vdr_fake_gl Qt6::Gui Qt6::OpenGL)
vdr_bench(tile_load MAIN gui LIBS vdr_map vdr_renderer vdr_gl vdr_fake_gl Qt6::Gui)
# The steady-frame heap counts run on the driver, which the suite's offscreen platform lacks.
if(TARGET test_map)
  add_test(NAME test_map.steady_frame_heap COMMAND test_map --gtest_filter=Scenes/SteadyFrameHeap.*)
  set_tests_properties(test_map.steady_frame_heap PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS map TIMEOUT 300 RESOURCE_LOCK x_display)
endif()
