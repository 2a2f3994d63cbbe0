# Subsystems 9 and 10: the renderer, render layers and buckets.
vdr_engine_library(vdr_renderer
  DIRS src/vdr/renderer
  DEPENDS vdr_text vdr_gl)
vdr_test(renderer SUPPORT LIBS vdr_renderer vdr_gl vdr_test_gl GL)
vdr_gl_variants(test_renderer "RendererRealFrame*:RendererStencilPixels*:RendererTargetPixels*")
vdr_bench(renderer MAIN core LIBS vdr_renderer vdr_gl vdr_fake_gl)
vdr_bench(tile_pyramid MAIN core LIBS vdr_renderer)
vdr_bench(symbol_layout MAIN core LIBS vdr_renderer)
vdr_bench(atlas_reservation MAIN core LIBS vdr_renderer vdr_fake_gl)
