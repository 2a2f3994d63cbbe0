# Subsystem 9: the renderer and its frame passes. Only the top level of
# src/vdr/renderer is this library; its subfolders belong to other subsystems.
file(GLOB vdr_renderer_sources CONFIGURE_DEPENDS ${VELDRA_ROOT}/src/vdr/renderer/*.cpp)
vdr_engine_library(vdr_renderer
  SOURCES ${vdr_renderer_sources}
  DEPENDS vdr_gfx vdr_core)

vdr_test(renderer LIBS vdr_renderer vdr_gl vdr_test_gl GL)
vdr_gl_variants(test_renderer "RendererRealFrame*")
vdr_bench(renderer MAIN core LIBS vdr_renderer vdr_gl vdr_fake_gl)
