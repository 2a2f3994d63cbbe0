# Installs the build into a fresh prefix and runs the QML suite against the installed module.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
if(NOT EXISTS ${PREFIX}/${QML_DIR}/Veldra/qmldir)
  message(FATAL_ERROR "no qmldir under ${PREFIX}/${QML_DIR}/Veldra")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env VELDRA_QML_IMPORT_DIR=${PREFIX}/${QML_DIR} ${TEST}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the suite failed against the install (${rc}):\n${out}${err}")
endif()
