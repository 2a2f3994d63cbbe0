# libQVeldra: the objects of every engine library in one shared object. The
# static libraries are linked too, only for their own dependencies (Qt, zlib…):
# every symbol they hold is already defined by the objects.
get_property(engine_libs GLOBAL PROPERTY VELDRA_ENGINE_LIBRARIES)
add_library(QVeldra SHARED ${VELDRA_ROOT}/cmake/empty.cpp)
foreach(lib IN LISTS engine_libs)
  target_sources(QVeldra PRIVATE $<TARGET_OBJECTS:${lib}>)
endforeach()
target_link_libraries(QVeldra PRIVATE ${engine_libs})
set_target_properties(QVeldra PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
include(GNUInstallDirs)
install(TARGETS QVeldra LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
