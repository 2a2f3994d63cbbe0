#pragma once

namespace vdr {

// Registers the renderer's makers with the libraries below it, which never
// include the renderer: the layouts and buckets of every layer type. Done once at
// load wherever the renderer's objects are linked; calling it again changes nothing.
void registerRenderMakers();

}  // namespace vdr
