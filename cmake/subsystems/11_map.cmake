# Subsystem 11: the engine map, the camera, annotations and the action journal.
vdr_engine_library(vdr_map
  DIRS src/vdr/map
  DEPENDS vdr_core)
# The view cover in the core reads the camera state: the one cycle between the two.
target_link_libraries(vdr_core PUBLIC vdr_map)
vdr_test(map LIBS vdr_map)
