# The example host: uses only the installed API of libQVeldra.
add_executable(veldra-render ${VELDRA_ROOT}/examples/render_png/main.cpp)
target_link_libraries(veldra-render PRIVATE QVeldra::Core Qt6::Gui Qt6::OpenGL)
# The bundled data sits beside the program, where its default style is looked for.
add_custom_command(TARGET veldra-render POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELDRA_ROOT}/examples/data $<TARGET_FILE_DIR:veldra-render>/data)
