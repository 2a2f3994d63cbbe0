#pragma once

#include <vdr/actor/mailbox.hpp>
#include <vdr/util/map_mode.hpp>

#include <cstdint>
#include <memory>

namespace vdr {

class FileSource;
class GlyphStore;
class PackedTextureAtlas;
class RendererImageStore;

// What a render source hands to every tile it creates.
struct TileCreateParams {
    float pixelRatio = 1.0f;
    // Bit value 16 turns on collision boxes.
    std::uint32_t debugOptions = 0;
    std::shared_ptr<FileSource> fileSource;
    MapMode mode = MapMode::Continuous;
    std::shared_ptr<RendererImageStore> imageStore;
    std::shared_ptr<GlyphStore> glyphStore;
    // Where tile workers run and where a tile's render-thread jobs are queued.
    TaggedScheduler workerScheduler;
    std::shared_ptr<PackedTextureAtlas> textureAtlas;
};

}  // namespace vdr
