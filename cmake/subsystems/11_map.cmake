# Subsystem 11: the engine map, the camera controller, annotations and the action journal.
vdr_engine_library(vdr_map
  DIRS src/vdr/map
  DEPENDS vdr_core)
# GLU's gluProject and gluUnProject judge the camera matrices in tests only.
if(VELDRA_BUILD_TESTS)
  find_library(GLU_LIBRARY GLU REQUIRED)
endif()
vdr_test(map LIBS vdr_map Qt6::Gui ${GLU_LIBRARY})
