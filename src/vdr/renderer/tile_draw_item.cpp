/*
 * Each item joins a tile with the render data and matrices that one frame needs. prepare() must
 * run first: it takes a snapshot from the tile, and the bucket, layer, pattern, atlas and upload
 * calls then go to that snapshot. Until then they answer with null or nothing, while feature
 * states and fading go straight to the tile.
 */
#include <vdr/renderer/tile_draw_item.hpp>

#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/renderer/tile_debug_text.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/transform_state.hpp>

#include <cmath>

namespace vdr {

TileDrawItem::TileDrawItem(const WorldTileID& id_, Tile& tile_) : id(id_), tile(&tile_) {}
// The moves and the destructor are defined here because the header only forward-declares the types
// its unique pointers own, and deleting those needs the full definitions.
TileDrawItem::TileDrawItem(TileDrawItem&&) noexcept = default;
TileDrawItem& TileDrawItem::operator=(TileDrawItem&&) noexcept = default;
TileDrawItem::~TileDrawItem() = default;

void TileDrawItem::prepare(const SourcePrepareParameters& parameters) {
    // Replaces the previous snapshot, so buckets and other pointers obtained from it must not be
    // kept across a call to prepare().
    renderData = tile->createRenderSnapshot();
    renderData->prepare(parameters);
    usedByRenderedLayers = tile->usedByRenderedLayers;

    if (parameters.debugOptions == 0) {
        debugGeometry.reset();
    } else {
        const TileDebugText::State state{tile->renderable, tile->isComplete(), tile->modified, tile->expires,
                                         parameters.debugOptions};
        // The text is made again only when the tile's state or the debug options differ from those
        // it was made for; an unchanged tile keeps its geometry.
        if (!debugGeometry || !(debugGeometry->state == state))
            debugGeometry = TileDebugText::make(tile->id, state, parameters.sourceID);
    }

    mat4 tileMatrix;
    parameters.transform.state.matrixFor(tileMatrix, id);
    multiplyMat4(matrix, parameters.transform.projMatrix, tileMatrix);
    multiplyMat4(nearClippedMatrix, parameters.transform.nearClippedProjMatrix, tileMatrix);
}

const OverscaledTileID& TileDrawItem::getOverscaledTileID() const {
    return tile->id;
}

bool TileDrawItem::isHeldForFade() const {
    return tile->keepForFade();
}

Bucket* TileDrawItem::getBucket(const style::Layer::Impl& layer) const {
    return renderData ? renderData->getBucket(layer) : nullptr;
}

const LayerRenderData* TileDrawItem::getLayerRenderData(const style::Layer::Impl& layer) const {
    return renderData ? renderData->getLayerRenderData(layer) : nullptr;
}

std::optional<ImagePosition> TileDrawItem::getPattern(const std::string& pattern) const {
    return renderData ? renderData->getPattern(pattern) : std::nullopt;
}

void TileDrawItem::upload(gfx::UploadPass& pass) const {
    if (renderData)
        renderData->upload(pass);
}

void TileDrawItem::setFeatureState(const LayerFeatureStates& states) {
    tile->setFeatureStates(states);
}

bool TileDrawItem::holdsFeatureStates() const {
    return tile->holdsFeatureStates();
}

const std::shared_ptr<TileAtlasTexturePair>& TileDrawItem::getAtlasTextures() const {
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const std::shared_ptr<TileAtlasTexturePair> none;
    return renderData ? renderData->atlasTextures : none;
}

mat4 TileDrawItem::translatedMatrix(const WorldTileID& id, const mat4& matrix, const std::array<float, 2>& translation,
                                    bool anchorIsViewport, const TransformState& state, bool inViewportPixelUnits) {
    if (translation[0] == 0 && translation[1] == 0)
        return matrix;

    // The bearing is in radians, as sin and cos take it. Rotation is needed only when the anchor
    // and the matrix's space differ: a viewport anchor in tile units turns by minus the bearing, a
    // map anchor in viewport pixels by plus the bearing. At a quarter turn, a viewport translation
    // of (10, 0) in tile units becomes (0, -10).
    const float bearing = float(state.getBearing());
    float angle;
    if (inViewportPixelUnits)
        angle = anchorIsViewport ? 0.0f : bearing;
    else
        angle = anchorIsViewport ? -bearing : 0.0f;

    const float sinA = std::sin(angle);
    const float cosA = std::cos(angle);
    float x = translation[0] * cosA - translation[1] * sinA;
    float y = translation[0] * sinA + translation[1] * cosA;
    if (!inViewportPixelUnits) {
        // Pixels at the camera's zoom into tile units of the tile's own zoom.
        const float scale = 8192.0f / (std::exp2(float(state.getZoom()) - float(id.canonical.z)) * 512.0f);
        // At camera zoom 10 a tile of canonical zoom 10 has 8192 / 512 = 16 units per pixel; at
        // camera zoom 11 it has 8.
        x *= scale;
        y *= scale;
    }

    mat4 out;
    translateMat4(out, matrix, x, y, 0);
    return out;
}

}  // namespace vdr
