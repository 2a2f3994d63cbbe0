# Subsystem 14: the QML module "Veldra" (plugin libdeclarative_veldra).
include(GNUInstallDirs)
set(VELDRA_QML_DIR ${CMAKE_BINARY_DIR}/qml)
set(VELDRA_INSTALL_QMLDIR ${CMAKE_INSTALL_LIBDIR}/qt6/qml CACHE STRING "QML import path under the prefix")
# The type registration reads moc's output, so the plugin is made with AUTOMOC on.
set(CMAKE_AUTOMOC ON)
qt_add_qml_module(declarative_veldra
  URI Veldra
  VERSION 4.0
  PLUGIN_TARGET declarative_veldra
  NO_GENERATE_PLUGIN_SOURCE
  NO_PLUGIN_OPTIONAL
  CLASS_NAME VeldraQmlModule
  OUTPUT_DIRECTORY ${VELDRA_QML_DIR}/Veldra
  SOURCES ${VELDRA_ROOT}/plugins/qml/map_quick_item.hpp ${VELDRA_ROOT}/plugins/qml/map_quick_item.cpp
          ${VELDRA_ROOT}/plugins/qml/initial_style.hpp ${VELDRA_ROOT}/plugins/qml/initial_style.cpp
          ${VELDRA_ROOT}/plugins/qml/veldra_qml_module.cpp)
set(CMAKE_AUTOMOC OFF)
target_include_directories(declarative_veldra PRIVATE ${VELDRA_ROOT}/plugins/qml)
target_link_libraries(declarative_veldra PRIVATE QVeldraQuickPrivate QVeldra Qt6::Quick Qt6::Qml)
set_target_properties(declarative_veldra PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
install(TARGETS declarative_veldra LIBRARY DESTINATION ${VELDRA_INSTALL_QMLDIR}/Veldra)
install(FILES ${VELDRA_QML_DIR}/Veldra/qmldir ${VELDRA_QML_DIR}/Veldra/declarative_veldra.qmltypes
        DESTINATION ${VELDRA_INSTALL_QMLDIR}/Veldra)
# Installed, the plugin finds the libraries three levels up, in the prefix's library directory.
set_target_properties(declarative_veldra PROPERTIES INSTALL_RPATH "$ORIGIN/../../..")

# The QML module "Veldra.Location" (plugin libdeclarative_veldra_locationplugin): style parameters for a map.
set(VELDRA_QML_SRC ${VELDRA_ROOT}/plugins/qml)
set(CMAKE_AUTOMOC ON)
qt_add_qml_module(declarative_veldra_locationplugin
  URI Veldra.Location
  VERSION 4.0
  PLUGIN_TARGET declarative_veldra_locationplugin
  NO_GENERATE_PLUGIN_SOURCE
  NO_PLUGIN_OPTIONAL
  CLASS_NAME VeldraQmlLocationModule
  OUTPUT_DIRECTORY ${VELDRA_QML_DIR}/Veldra/Location
  SOURCES
    ${VELDRA_QML_SRC}/location/declarative_filter_parameter.hpp ${VELDRA_QML_SRC}/location/declarative_filter_parameter.cpp
    ${VELDRA_QML_SRC}/location/declarative_image_parameter.hpp ${VELDRA_QML_SRC}/location/declarative_image_parameter.cpp
    ${VELDRA_QML_SRC}/location/declarative_layer_parameter.hpp ${VELDRA_QML_SRC}/location/declarative_layer_parameter.cpp
    ${VELDRA_QML_SRC}/location/declarative_source_parameter.hpp ${VELDRA_QML_SRC}/location/declarative_source_parameter.cpp
    ${VELDRA_QML_SRC}/location/declarative_style.hpp ${VELDRA_QML_SRC}/location/declarative_style.cpp
    ${VELDRA_QML_SRC}/location/parameter_completion.hpp ${VELDRA_QML_SRC}/location/parameter_completion.cpp
    ${VELDRA_QML_SRC}/location/veldra_style_attached.hpp ${VELDRA_QML_SRC}/location/veldra_style_attached.cpp
    ${VELDRA_QML_SRC}/location/style_parameter_foreign.hpp ${VELDRA_QML_SRC}/location/veldra_style_properties.hpp ${VELDRA_QML_SRC}/location/veldra_qml_location_module.cpp)
set(CMAKE_AUTOMOC OFF)
target_include_directories(declarative_veldra_locationplugin PRIVATE ${VELDRA_ROOT}/plugins/qml/location)
target_link_libraries(declarative_veldra_locationplugin PRIVATE QVeldraLocation QVeldra Qt6::Quick Qt6::Qml)
set_target_properties(declarative_veldra_locationplugin PROPERTIES CXX_VISIBILITY_PRESET hidden
                      VISIBILITY_INLINES_HIDDEN ON INSTALL_RPATH "$ORIGIN/../../../..")
install(TARGETS declarative_veldra_locationplugin LIBRARY DESTINATION ${VELDRA_INSTALL_QMLDIR}/Veldra/Location)
install(FILES ${VELDRA_QML_DIR}/Veldra/Location/qmldir
        ${VELDRA_QML_DIR}/Veldra/Location/declarative_veldra_locationplugin.qmltypes
        DESTINATION ${VELDRA_INSTALL_QMLDIR}/Veldra/Location)

vdr_test(plugins GL SUPPORT LIBS Qt6::Quick Qt6::Qml Qt6::Test QVeldra QVeldraLocation)
if(TARGET test_plugins)
  add_dependencies(test_plugins declarative_veldra declarative_veldra_locationplugin)
  target_compile_definitions(test_plugins PRIVATE VELDRA_QML_DIR="${VELDRA_QML_DIR}")
  # The item's style choice is plain code; the suite compiles it in to try settings the item keeps to itself.
  target_sources(test_plugins PRIVATE ${VELDRA_ROOT}/plugins/qml/initial_style.cpp)
  target_include_directories(test_plugins PRIVATE ${VELDRA_ROOT}/plugins/qml)
  # Host map items are faked in C++ and given to QML.
  target_sources(test_plugins PRIVATE ${VELDRA_ROOT}/test/location/fake_map_item.hpp)
  set_target_properties(test_plugins PROPERTIES AUTOMOC ON)
  # A QML application of the usual shape, run by the suite to see that it ends.
  add_executable(qml_exit_host ${VELDRA_ROOT}/test/support/qml_exit_host.cpp)
  target_link_libraries(qml_exit_host PRIVATE Qt6::Gui Qt6::Quick Qt6::Qml)
  target_include_directories(qml_exit_host PRIVATE ${VELDRA_ROOT}/test)
  add_dependencies(test_plugins qml_exit_host)
  target_compile_definitions(test_plugins PRIVATE VELDRA_QML_EXIT_HOST="$<TARGET_FILE:qml_exit_host>")
  # The same suite against a fresh install: the module loads from the prefix's import path.
  add_test(NAME QmlModule.InstalledImportPath
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/qml-install
                   -DQML_DIR=${VELDRA_INSTALL_QMLDIR} -DTEST=$<TARGET_FILE:test_plugins>
                   -P ${VELDRA_ROOT}/test/plugins/run_installed.cmake)
  add_test(NAME QmlModule.SoftwareSceneGraph COMMAND test_plugins --gtest_filter=*WithoutAnOpenGLContext*)
  set_tests_properties(QmlModule.SoftwareSceneGraph PROPERTIES LABELS plugins TIMEOUT 120 RESOURCE_LOCK x_display
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_QUICK_BACKEND=software")
  # The render loop and the screen's pixel ratio are chosen once per process: the item's drawing
  # again on the basic loop and at the ratios 2 and 1.5.
  add_test(NAME QmlModule.BasicRenderLoop COMMAND test_plugins --gtest_filter=Qml*:-QmlItemLifetimeTest.Memory*)
  set_tests_properties(QmlModule.BasicRenderLoop PROPERTIES LABELS plugins TIMEOUT 300 RESOURCE_LOCK x_display
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb;QSG_RENDER_LOOP=basic")
  foreach(ratio 2 1.5)
    add_test(NAME QmlModule.PixelRatio${ratio}
             COMMAND test_plugins --gtest_filter=QmlHost*:QmlGesture*:QmlViewer*:QmlItemLifetimeTest.Maps*)
    set_tests_properties(QmlModule.PixelRatio${ratio} PROPERTIES LABELS plugins TIMEOUT 300 RESOURCE_LOCK x_display
                         ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_SCALE_FACTOR=${ratio}")
  endforeach()
  set_tests_properties(QmlModule.InstalledImportPath PROPERTIES LABELS plugins TIMEOUT 300 RESOURCE_LOCK x_display
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb")
endif()
