# Subsystem 12: the public Qt API (QVeldra namespace), folded into libQVeldra.
vdr_engine_library(vdr_qt
  DIRS qt
  DEPENDS vdr_map vdr_renderer vdr_gl Qt6::Gui)
# Q_OBJECT classes: the public headers and the private ones beside the sources.
file(GLOB vdr_qt_moc_headers CONFIGURE_DEPENDS ${VELDRA_ROOT}/qt/include/QVeldra/*.hpp ${VELDRA_ROOT}/qt/*.hpp)
target_sources(vdr_qt PRIVATE ${vdr_qt_moc_headers})
set_target_properties(vdr_qt PROPERTIES AUTOMOC ON)
target_include_directories(vdr_qt PUBLIC ${VELDRA_ROOT}/qt/include)
target_compile_definitions(vdr_qt PRIVATE QVELDRA_LIBRARY)
set_target_properties(vdr_qt PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
if(VELDRA_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
endif()
vdr_test(qt SUPPORT GL LIBS vdr_qt vdr_offline vdr_test_gl Qt6::Test)
if(TARGET test_qt)
  target_include_directories(test_qt PRIVATE ${VELDRA_ROOT}/qt)
  # Tests declare parameter subclasses the way QML documents do.
  set_target_properties(test_qt PROPERTIES AUTOMOC ON)
  # A widget application drawing a map, run by the suite: widgets need a QApplication of their own.
  find_package(Qt6 REQUIRED COMPONENTS Widgets OpenGLWidgets)
  add_executable(gl_widget_host ${VELDRA_ROOT}/test/support/gl_widget_host.cpp)
  target_link_libraries(gl_widget_host PRIVATE QVeldra::Core Qt6::Widgets Qt6::OpenGLWidgets Qt6::Network)
  add_dependencies(test_qt gl_widget_host)
  target_compile_definitions(test_qt PRIVATE VELDRA_GL_WIDGET_HOST="$<TARGET_FILE:gl_widget_host>")
endif()
if(TARGET test_qt)
  # The whole frames again on softpipe, against the same QPainter references.
  add_test(NAME test_qt.frames_softpipe COMMAND test_qt
    --gtest_filter=VectorFrame*:ExampleMapPicture*:HillshadeFrame*:TranslucentSeamsFrame*:PixelRatioFrame*:HillshadeHostFrame.Shading*:RasterHostFrame.PaintProperties*)
  set_tests_properties(test_qt.frames_softpipe PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;GALLIUM_DRIVER=softpipe;VELDRA_EXPECT_RENDERER=softpipe"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS qt TIMEOUT 300 RESOURCE_LOCK x_display)
endif()
vdr_bench(static_render MAIN gui LIBS vdr_qt Qt6::Gui Qt6::OpenGL Qt6::Sql)
vdr_bench(frame_flyto LIBS vdr_qt Qt6::OpenGL Qt6::Sql)
if(TARGET bench_frame_flyto)
  target_compile_definitions(bench_frame_flyto PRIVATE VELDRA_EXAMPLE_DATA="${VELDRA_ROOT}/examples/data")
endif()
