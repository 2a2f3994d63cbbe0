#pragma once

#include <vdr/style/layer.hpp>

#include <cstdint>
#include <memory>

namespace vdr {

// The evaluated properties of one layer, shared read-only between the render
// side and the tile workers. Each layer type derives its own.
class LayerPropertySnapshot {
public:
    explicit LayerPropertySnapshot(std::shared_ptr<const style::Layer::Impl> impl) : baseImpl(std::move(impl)) {}
    virtual ~LayerPropertySnapshot() = default;

    // One bit per paint property held as a constant.
    virtual std::uint32_t constantPaintBits() const { return 0; }
    virtual std::uint32_t constantsMask() const = 0;

    const std::shared_ptr<const style::Layer::Impl> baseImpl;
    std::uint8_t renderPasses = 0;
};

}  // namespace vdr
