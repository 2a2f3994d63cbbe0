# Subsystems 9 and 10: the renderer, render layers and buckets.
vdr_engine_library(vdr_renderer
  DIRS src/vdr/renderer
  DEPENDS vdr_text vdr_gl)
vdr_test(renderer SUPPORT LIBS vdr_renderer vdr_gl vdr_test_gl GL)
vdr_gl_variants(test_renderer "RendererRealFrame*:RendererStencilPixels*:RendererTargetPixels*")
vdr_bench(renderer MAIN core LIBS vdr_renderer vdr_gl vdr_fake_gl)
vdr_bench(tile_pyramid MAIN core LIBS vdr_renderer)
vdr_bench(symbol_layout MAIN core LIBS vdr_renderer)
vdr_bench(atlas_reservation MAIN core LIBS vdr_renderer vdr_fake_gl)
vdr_bench(style_difference MAIN core LIBS vdr_renderer)
if(TARGET test_renderer)
  add_test(NAME test_renderer.softpipe_layers COMMAND test_renderer --gtest_filter=RasterLayerPixels*)
  set_tests_properties(test_renderer.softpipe_layers PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;GALLIUM_DRIVER=softpipe;VELDRA_EXPECT_RENDERER=softpipe"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS renderer TIMEOUT 300 RESOURCE_LOCK x_display)
endif()
if(TARGET test_renderer)
  add_test(NAME test_renderer.layers_softpipe COMMAND test_renderer
    --gtest_filter=BackgroundLayerFrames*:FillLayerFrames*:CircleLayerFrames*:CircleLayerScene*:LayerTweakerFrames*:ImageSourceStill*)
  set_tests_properties(test_renderer.layers_softpipe PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;GALLIUM_DRIVER=softpipe;VELDRA_EXPECT_RENDERER=softpipe"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS renderer TIMEOUT 300 RESOURCE_LOCK x_display)
endif()
# GEOS judges the render layers' hit tests.
if(TARGET test_renderer)
  target_link_libraries(test_renderer PRIVATE GEOS::geos_c)
endif()
if(TARGET test_renderer)
  add_test(NAME test_renderer.layers_c_softpipe COMMAND test_renderer
    --gtest_filter=HillshadeLayerFrames*:HeatmapLayerFrames*:LocationIndicatorFrames*:CollisionDebugFrames*)
  set_tests_properties(test_renderer.layers_c_softpipe PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;GALLIUM_DRIVER=softpipe;VELDRA_EXPECT_RENDERER=softpipe"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS renderer TIMEOUT 300 RESOURCE_LOCK x_display)
endif()
if(TARGET test_renderer)
  add_test(NAME test_renderer.layers_h_softpipe COMMAND test_renderer
    --gtest_filter=FillExtrusionLayerFrames*:LineLayerFrames*)
  set_tests_properties(test_renderer.layers_h_softpipe PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;GALLIUM_DRIVER=softpipe;VELDRA_EXPECT_RENDERER=softpipe"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS renderer TIMEOUT 300 RESOURCE_LOCK x_display)
endif()
# GeographicLib judges geodesy in tests only (here the location indicator's metres per degree).
if(VELDRA_BUILD_TESTS)
  find_path(GEOGRAPHICLIB_INCLUDE_DIR GeographicLib/Geodesic.hpp REQUIRED)
  find_library(GEOGRAPHICLIB_LIBRARY GeographicLib REQUIRED)
endif()
if(TARGET test_renderer)
  target_link_libraries(test_renderer PRIVATE ${GEOGRAPHICLIB_LIBRARY})
  target_include_directories(test_renderer SYSTEM PRIVATE ${GEOGRAPHICLIB_INCLUDE_DIR})
endif()
if(TARGET test_renderer)
  add_test(NAME test_renderer.symbols_softpipe COMMAND test_renderer --gtest_filter=SymbolLayerFrames*:LabelOptionsFrames*)
  set_tests_properties(test_renderer.symbols_softpipe PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;GALLIUM_DRIVER=softpipe;VELDRA_EXPECT_RENDERER=softpipe"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS renderer TIMEOUT 300 RESOURCE_LOCK x_display)
endif()
vdr_bench(symbol_sort MAIN core LIBS vdr_renderer)
# Labels while the camera moves, on softpipe, whose frames take longer than the placement period.
if(TARGET test_renderer)
  add_test(NAME test_renderer.basemap_labels_softpipe COMMAND test_renderer
    --gtest_filter=BasemapLabels.LabelsFadeWhileTheCameraMovesWithoutFlicker)
  set_tests_properties(test_renderer.basemap_labels_softpipe PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;GALLIUM_DRIVER=softpipe;VELDRA_EXPECT_RENDERER=softpipe"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS renderer TIMEOUT 600 RESOURCE_LOCK x_display)
endif()
