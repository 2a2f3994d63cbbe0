# Subsystem 11: the engine map, the camera controller, annotations and the action journal.
vdr_engine_library(vdr_map
  DIRS src/vdr/map
  DEPENDS vdr_core)
# GLU's gluProject and gluUnProject judge the camera matrices, in tests and benchmarks only.
if(VELDRA_BUILD_TESTS OR VELDRA_BUILD_BENCHMARKS)
  find_library(GLU_LIBRARY GLU REQUIRED)
endif()
vdr_test(map LIBS vdr_map Qt6::Gui ${GLU_LIBRARY})
vdr_bench(camera LIBS vdr_map Qt6::Gui ${GLU_LIBRARY})
