# Subsystem 11: the engine map, the camera controller, annotations and the action journal.
vdr_engine_library(vdr_map
  DIRS src/vdr/map
  DEPENDS vdr_renderer)
vdr_test(map LIBS vdr_map)
