# The built-in shader sources: the committed C++ must be what the generator writes from the GLSL, and
# every program variant must pass an OpenGL ES 3.00 compiler and agree with the group tables.
if(VELDRA_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME gl_shader_sources_generated
             COMMAND Python3::Interpreter ${VELDRA_ROOT}/tools/shaders/generate_shaders.py --check)
    # Without glslangValidator (glslang-tools) the judge fails rather than vanish.
    find_program(VELDRA_GLSLANG_VALIDATOR glslangValidator)
    if(VELDRA_GLSLANG_VALIDATOR)
      set(veldra_glslang_args --glslang ${VELDRA_GLSLANG_VALIDATOR})
    endif()
    add_test(NAME gl_shader_sources_compile
             COMMAND Python3::Interpreter ${VELDRA_ROOT}/tools/shaders/check_shaders.py ${veldra_glslang_args})
    # The judge itself: every fault planted in a copy of the sources must be found.
    add_test(NAME gl_shader_judge_finds_planted_faults
             COMMAND Python3::Interpreter ${VELDRA_ROOT}/tools/shaders/check_shaders.py ${veldra_glslang_args}
                     --self-test)
  endif()
endif()
