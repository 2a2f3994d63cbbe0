# Subsystem 8: backend-neutral graphics interfaces, and OpenGL ES through Qt's context.
vdr_engine_library(vdr_gfx
  DIRS src/vdr/gfx
  DEPENDS vdr_core)
vdr_engine_library(vdr_gl
  DIRS src/vdr/gl
  DEPENDS vdr_gfx Qt6::Gui Qt6::OpenGL)
