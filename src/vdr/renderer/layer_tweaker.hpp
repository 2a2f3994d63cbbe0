#pragma once

#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/tile_id.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vdr {

class LayerGroupBase;
class LayerPropertySnapshot;
struct FrameDrawContext;
struct ImagePosition;
namespace gfx {
class Drawable;
}  // namespace gfx

// Writes the uniform blocks of one layer's group and drawables once per frame.
// The render layer owns it; its groups hold it weakly. Render thread only.
class LayerTweaker {
public:
    LayerTweaker() = default;
    LayerTweaker(std::string layerId, std::shared_ptr<const LayerPropertySnapshot> properties);
    virtual ~LayerTweaker() = default;
    virtual void execute(LayerGroupBase& group, const FrameDrawContext& frame) = 0;

    // Render layers call this whenever they evaluate anew.
    void updateProperties(std::shared_ptr<const LayerPropertySnapshot> properties);
    // True when the drawable belongs to no tweaker or to this one.
    bool checkTweakDrawable(const gfx::Drawable& drawable) const;

    const std::string& getLayerId() const { return id; }
    const std::shared_ptr<const LayerPropertySnapshot>& getEvaluatedProperties() const { return evaluatedProperties; }
    bool getPropertiesChanged() const { return propertiesChanged; }

    // The tile's matrix under the frame's projection, moved by a translate property.
    static mat4 getTileMatrix(const OverscaledTileID& id, const FrameDrawContext& frame,
                              const std::array<float, 2>& translation, bool anchorIsViewport, bool nearClipped,
                              bool inViewportPixelUnits, const gfx::Drawable& drawable, bool aligned = false);
    static void multiplyWithProjectionMatrix(mat4& matrix, const FrameDrawContext& frame, const gfx::Drawable& drawable,
                                             bool nearClipped, bool aligned);
    // 8192 / (512 * 2^(zoom - z)).
    static double pixelsToTileUnits(double zoom, std::uint8_t z);
    // The tile origin in pixels at the integer zoom, split in upper and lower 16 bits, for patterns.
    struct PixelCoords {
        std::array<float, 2> upper;
        std::array<float, 2> lower;
    };
    static PixelCoords patternPixelCoords(const OverscaledTileID& id, std::uint8_t integerZoom);
    // The image's rectangle inside its one-pixel padding; zeros without an image.
    static std::array<float, 4> patternRectangle(const std::optional<ImagePosition>& position);
    // The group's drawables in its own order. A template: a std::function of the tweakers' closures would
    // take the heap at every run of every frame.
    template <typename Visit>
    static void visitDrawables(LayerGroupBase& group, Visit&& visit) {
        if (auto* tiles = dynamic_cast<TileLayerGroup*>(&group))
            tiles->visitDrawables(visit);
        else if (auto* plain = dynamic_cast<LayerGroup*>(&group))
            plain->visitDrawables([&](gfx::Drawable& drawable) { visit(drawable); });
    }

protected:
    std::string id;
    std::shared_ptr<const LayerPropertySnapshot> evaluatedProperties;
    bool propertiesChanged = true;
};

}  // namespace vdr
