# The example host: uses only the installed API of libQVeldra.
add_executable(veldra-render ${VELDRA_ROOT}/examples/render_png/main.cpp ${VELDRA_ROOT}/examples/common/style_archives.cpp)
target_include_directories(veldra-render PRIVATE ${VELDRA_ROOT}/examples/common)
target_link_libraries(veldra-render PRIVATE QVeldra::Core Qt6::Gui Qt6::OpenGL)

# The bundled data is copied beside each program again whenever a file of it changes.
file(GLOB_RECURSE veldra_example_data CONFIGURE_DEPENDS ${VELDRA_ROOT}/examples/data/*)
function(veldra_copy_example_data target destination)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_example_data.stamp)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELDRA_ROOT}/examples/data ${destination}
                     COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${veldra_example_data}
                     COMMENT "Copying the example data for ${target}")
  add_custom_target(${target}_example_data DEPENDS ${stamp})
  add_dependencies(${target} ${target}_example_data)
endfunction()

# Beside the program, where its default style is looked for.
veldra_copy_example_data(veldra-render ${CMAKE_BINARY_DIR}/data)

# The QML viewer: the module "Veldra" over the bundled map. The map item reads its
# sprite and glyphs from the program's directory, so the data sits right beside it.
add_executable(veldra-qml-viewer ${VELDRA_ROOT}/examples/qml_viewer/main.cpp
               ${VELDRA_ROOT}/examples/common/style_archives.cpp)
target_include_directories(veldra-qml-viewer PRIVATE ${VELDRA_ROOT}/examples/common)
target_link_libraries(veldra-qml-viewer PRIVATE Qt6::Gui Qt6::Quick Qt6::Qml)
set_target_properties(veldra-qml-viewer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml_viewer)
add_dependencies(veldra-qml-viewer declarative_veldra)
veldra_copy_example_data(veldra-qml-viewer ${CMAKE_BINARY_DIR}/qml_viewer)
configure_file(${VELDRA_ROOT}/examples/qml_viewer/main.qml ${CMAKE_BINARY_DIR}/qml_viewer/main.qml COPYONLY)

# The QML suite shows the viewer's window and compares it with the static renderer's picture.
if(TARGET test_plugins)
  add_dependencies(test_plugins veldra-render veldra-qml-viewer)
  target_sources(test_plugins PRIVATE ${VELDRA_ROOT}/examples/common/style_archives.cpp)
  target_include_directories(test_plugins PRIVATE ${VELDRA_ROOT}/examples/common)
  target_compile_definitions(test_plugins PRIVATE VELDRA_EXAMPLE_DATA="${VELDRA_ROOT}/examples/data"
                             VELDRA_VIEWER_QML="${VELDRA_ROOT}/examples/qml_viewer/main.qml"
                             VELDRA_RENDER_TOOL="$<TARGET_FILE:veldra-render>"
                             VELDRA_VIEWER_PROGRAM="$<TARGET_FILE:veldra-qml-viewer>")
endif()
