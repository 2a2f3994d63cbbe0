#pragma once

#include <vdr/style/layer.hpp>

#include <cstdint>
#include <memory>

namespace vdr {

// The zoom cross-fade of pattern and dash values: the scales of the two images
// and how far the fade from the first to the second has come.
struct CrossfadeParameters {
    float fromScale = 0;
    float toScale = 0;
    float t = 0;
};

// The evaluated properties of one layer, shared read-only between the render
// side and the tile workers. Each layer type derives its own.
class LayerPropertySnapshot {
public:
    explicit LayerPropertySnapshot(std::shared_ptr<const style::Layer::Impl> impl) : baseImpl(std::move(impl)) {}
    virtual ~LayerPropertySnapshot() = default;

    // One bit per data-driven paint property that evaluated to a constant.
    virtual std::uint32_t constantPaintBits() const { return 0; }
    // The dependency bits of every expression among the Impl's values.
    virtual std::uint32_t constantsMask() const = 0;

    const std::shared_ptr<const style::Layer::Impl> baseImpl;
    std::uint8_t renderPasses = 0;
};

}  // namespace vdr
