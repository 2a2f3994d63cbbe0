# Subsystem 13 (Location part): the shared library QVeldraLocation. Its logic
# works against interfaces of our own and is always built and tested; the
# adapters onto the host's location module need Qt Location 6.5 or later and are
# compiled only when CMake finds it.
find_package(Qt6 COMPONENTS Location QUIET)
set(VELDRA_QT_LOCATION OFF)
if(Qt6Location_FOUND AND Qt6Location_VERSION VERSION_GREATER_EQUAL 6.5)
  set(VELDRA_QT_LOCATION ON)
endif()
message(STATUS "Qt Location adapters: ${VELDRA_QT_LOCATION}")

file(GLOB vdr_location_sources CONFIGURE_DEPENDS ${VELDRA_ROOT}/location/*.cpp)
file(GLOB vdr_location_headers CONFIGURE_DEPENDS ${VELDRA_ROOT}/location/include/QVeldra/*.hpp)
add_library(QVeldraLocation SHARED ${vdr_location_sources} ${vdr_location_headers})
target_include_directories(QVeldraLocation PUBLIC $<BUILD_INTERFACE:${VELDRA_ROOT}/location/include>
                                                    $<INSTALL_INTERFACE:include>)
target_link_libraries(QVeldraLocation PUBLIC QVeldra QVeldraQuickPrivate Qt6::Positioning Qt6::Quick Qt6::Qml)
target_compile_definitions(QVeldraLocation PRIVATE QVELDRA_LOCATION_LIBRARY)
set_target_properties(QVeldraLocation PROPERTIES AUTOMOC ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                                 VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                                 INSTALL_RPATH "$ORIGIN")
add_library(QVeldra::Location ALIAS QVeldraLocation)
if(VELDRA_QT_LOCATION)
  file(GLOB vdr_location_adapters CONFIGURE_DEPENDS ${VELDRA_ROOT}/location/qt_location/*.cpp
       ${VELDRA_ROOT}/location/qt_location/*.hpp)
  target_sources(QVeldraLocation PRIVATE ${vdr_location_adapters})
  target_include_directories(QVeldraLocation PUBLIC $<BUILD_INTERFACE:${VELDRA_ROOT}/location/qt_location>)
  target_link_libraries(QVeldraLocation PUBLIC Qt6::Location Qt6::LocationPrivate)
endif()
include(GNUInstallDirs)
install(TARGETS QVeldraLocation LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${VELDRA_ROOT}/location/include/QVeldra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")

# Subsystem 14 (geo-service part): the provider "veldra" for Qt Location.
if(VELDRA_QT_LOCATION)
  add_library(qtgeoservices_veldra MODULE ${VELDRA_ROOT}/plugins/geoservices/qgeoserviceproviderfactory_veldra.hpp
                                          ${VELDRA_ROOT}/plugins/geoservices/qgeoserviceproviderfactory_veldra.cpp)
  set_target_properties(qtgeoservices_veldra PROPERTIES AUTOMOC ON CXX_VISIBILITY_PRESET hidden
                                                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins/geoservices
                                                        INSTALL_RPATH "$ORIGIN/../..")
  target_link_libraries(qtgeoservices_veldra PRIVATE QVeldraLocation QVeldra Qt6::Location Qt6::LocationPrivate)
  install(TARGETS qtgeoservices_veldra LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qt6/plugins/geoservices)
endif()

# GeographicLib (found with the renderer's tests) judges the circle outlines.
vdr_test(location GL SUPPORT LIBS QVeldraLocation ${GEOGRAPHICLIB_LIBRARY} Qt6::Test)
if(TARGET test_location)
  target_include_directories(test_location SYSTEM PRIVATE ${GEOGRAPHICLIB_INCLUDE_DIR})
  # The fake map item's header carries signals.
  target_sources(test_location PRIVATE ${VELDRA_ROOT}/test/location/fake_map_item.hpp)
  set_target_properties(test_location PROPERTIES AUTOMOC ON)
  # The render loop is chosen once per process: run the scene-graph suites again on the threaded one.
  add_test(NAME LocationSceneGraph.ThreadedRenderLoop COMMAND test_location --gtest_filter=LocationSceneGraph.*:LocationItemPictures.*)
  set_tests_properties(LocationSceneGraph.ThreadedRenderLoop PROPERTIES LABELS location TIMEOUT 300
                       RESOURCE_LOCK x_display ENVIRONMENT "QT_QPA_PLATFORM=xcb;QSG_RENDER_LOOP=threaded")
endif()
