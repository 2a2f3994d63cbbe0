# Subsystem 13 (Quick part): scene-graph texture nodes, the shared library
# QVeldraQuickPrivate on top of libQVeldra.
add_library(QVeldraQuickPrivate SHARED
  ${VELDRA_ROOT}/quick/texture_node_base.cpp
  ${VELDRA_ROOT}/quick/texture_node_opengl.cpp
  ${VELDRA_ROOT}/quick/map_release.hpp ${VELDRA_ROOT}/quick/map_release.cpp
  ${VELDRA_ROOT}/quick/renderer_owner.hpp ${VELDRA_ROOT}/quick/renderer_owner.cpp)
target_include_directories(QVeldraQuickPrivate PUBLIC $<BUILD_INTERFACE:${VELDRA_ROOT}/quick/include>
                                                       $<BUILD_INTERFACE:${VELDRA_ROOT}/qt/include>
                                                       $<INSTALL_INTERFACE:include>)
target_link_libraries(QVeldraQuickPrivate PUBLIC QVeldra Qt6::Quick Qt6::OpenGL)
target_compile_definitions(QVeldraQuickPrivate PRIVATE QVELDRA_QUICK_LIBRARY)
set_target_properties(QVeldraQuickPrivate PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                                     VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                                     INSTALL_RPATH "$ORIGIN")
add_library(QVeldra::QuickPrivate ALIAS QVeldraQuickPrivate)
include(GNUInstallDirs)
install(TARGETS QVeldraQuickPrivate LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${VELDRA_ROOT}/quick/include/QVeldra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")
vdr_test(quick GL LIBS QVeldraQuickPrivate Qt6::Quick)
if(TARGET test_quick)
  # The render loop is chosen once per process: run the suite again on the threaded one.
  add_test(NAME TextureNode.ThreadedRenderLoop COMMAND test_quick)
  set_tests_properties(TextureNode.ThreadedRenderLoop PROPERTIES LABELS quick TIMEOUT 300 RESOURCE_LOCK x_display
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb;QSG_RENDER_LOOP=threaded")
endif()
