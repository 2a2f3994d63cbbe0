#pragma once

#include <vdr/style/image_position.hpp>
#include <vdr/style/layer.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vdr {

class Bucket;
struct LayerRenderData;
struct SourcePrepareParameters;
struct TileAtlasTexturePair;
namespace gfx {
class UploadPass;
}  // namespace gfx

// The render side's snapshot of one tile, taken every frame and shared with
// the renderer. Made on the render thread and used only there.
class TileDrawData {
public:
    explicit TileDrawData(std::shared_ptr<TileAtlasTexturePair> atlasTextures_ = {})
        : atlasTextures(std::move(atlasTextures_)) {}
    virtual ~TileDrawData() = default;

    virtual std::optional<ImagePosition> getPattern(const std::string& pattern) const { return std::nullopt; }
    virtual const LayerRenderData* getLayerRenderData(const style::Layer::Impl& layer) const { return nullptr; }
    virtual Bucket* getBucket(const style::Layer::Impl& layer) const { return nullptr; }
    virtual void upload(gfx::UploadPass&) {}
    virtual void prepare(const SourcePrepareParameters&) {}

    // A share of the tile's glyph and icon atlas textures.
    const std::shared_ptr<TileAtlasTexturePair> atlasTextures;
};

}  // namespace vdr
