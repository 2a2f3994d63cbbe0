# libQVeldra: every engine library folded into one shared object.
get_property(engine_libs GLOBAL PROPERTY VELDRA_ENGINE_LIBRARIES)
add_library(QVeldra SHARED ${VELDRA_ROOT}/cmake/empty.cpp)
target_link_libraries(QVeldra PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${engine_libs}>")
set_target_properties(QVeldra PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
include(GNUInstallDirs)
install(TARGETS QVeldra LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
