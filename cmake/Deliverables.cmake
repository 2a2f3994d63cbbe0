# libQVeldra: the objects of every engine library in one shared object. The
# static libraries are linked too, only for their own dependencies (Qt, zlib…):
# every symbol they hold is already defined by the objects.
get_property(engine_libs GLOBAL PROPERTY VELDRA_ENGINE_LIBRARIES)
add_library(QVeldra SHARED ${VELDRA_ROOT}/cmake/empty.cpp)
foreach(lib IN LISTS engine_libs)
  target_sources(QVeldra PRIVATE $<TARGET_OBJECTS:${lib}>)
endforeach()
target_link_libraries(QVeldra PRIVATE ${engine_libs})
target_link_libraries(QVeldra PUBLIC Qt6::Core Qt6::Gui)
target_include_directories(QVeldra INTERFACE $<BUILD_INTERFACE:${VELDRA_ROOT}/qt/include> $<INSTALL_INTERFACE:include>)
target_link_options(QVeldra PRIVATE "LINKER:--version-script=${VELDRA_ROOT}/cmake/QVeldra.version")
set_target_properties(QVeldra PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                         EXPORT_NAME Core
                                         LINK_DEPENDS ${VELDRA_ROOT}/cmake/QVeldra.version)
add_library(QVeldra::Core ALIAS QVeldra)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
install(TARGETS QVeldra EXPORT QVeldraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${VELDRA_ROOT}/qt/include/QVeldra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")
set(QVELDRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QVeldra)
install(EXPORT QVeldraTargets NAMESPACE QVeldra:: DESTINATION ${QVELDRA_CMAKE_DIR})
configure_package_config_file(${VELDRA_ROOT}/cmake/QVeldraConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/QVeldraConfig.cmake INSTALL_DESTINATION ${QVELDRA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QVeldraConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QVeldraConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/QVeldraConfigVersion.cmake
        DESTINATION ${QVELDRA_CMAKE_DIR})

if(VELDRA_BUILD_TESTS)
  # Only the QVeldra API (and Qt's meta-type data for it) leaves the library.
  add_test(NAME QVeldra.ExportedSymbols
           COMMAND Python3::Interpreter ${VELDRA_ROOT}/tools/check_exports.py $<TARGET_FILE:QVeldra>)
  # A host outside this tree finds the installed package and runs against it.
  add_test(NAME QVeldra.OutOfTreeHost
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DHOST_SOURCE=${VELDRA_ROOT}/test/host
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/out-of-tree-host -P ${VELDRA_ROOT}/test/host/run_host.cmake)
  set_tests_properties(QVeldra.ExportedSymbols QVeldra.OutOfTreeHost PROPERTIES LABELS qt)
  set_tests_properties(QVeldra.OutOfTreeHost PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
