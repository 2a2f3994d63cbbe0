#pragma once

#include <vdr/style/feature_states.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/tile_id.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace vdr {

class Bucket;
class Tile;
class TileDrawData;
struct TileDebugText;
class TransformState;
struct LayerRenderData;
struct SourcePrepareParameters;
struct TileAtlasTexturePair;
namespace gfx {
class UploadPass;
}  // namespace gfx

// One tile of a render source as the renderer draws it this frame. Made and
// used on the render thread; the tile belongs to the source's tile pyramid.
class TileDrawItem {
public:
    TileDrawItem(const WorldTileID& id, Tile& tile);
    TileDrawItem(TileDrawItem&&) noexcept;
    TileDrawItem& operator=(TileDrawItem&&) noexcept;
    ~TileDrawItem();

    // Takes the tile's new render data, its debug text and this frame's matrices.
    void prepare(const SourcePrepareParameters& parameters);

    const OverscaledTileID& getOverscaledTileID() const;
    bool isHeldForFade() const;
    Bucket* getBucket(const style::Layer::Impl& layer) const;
    const LayerRenderData* getLayerRenderData(const style::Layer::Impl& layer) const;
    std::optional<ImagePosition> getPattern(const std::string& pattern) const;
    void upload(gfx::UploadPass& pass) const;
    void setFeatureState(const LayerFeatureStates& states);
    bool holdsFeatureStates() const;
    const std::shared_ptr<TileAtlasTexturePair>& getAtlasTextures() const;

    // The tile matrix moved by a translate property, given in pixels.
    static mat4 translatedMatrix(const WorldTileID& id, const mat4& matrix, const std::array<float, 2>& translation,
                                 bool anchorIsViewport, const TransformState& state, bool inViewportPixelUnits);

    WorldTileID id;
    mat4 matrix{};
    mat4 nearClippedMatrix{};
    // Only while debug options are on.
    std::unique_ptr<TileDebugText> debugGeometry;
    Tile* tile;
    std::unique_ptr<TileDrawData> renderData;
    bool usedByRenderedLayers = false;
};

}  // namespace vdr
