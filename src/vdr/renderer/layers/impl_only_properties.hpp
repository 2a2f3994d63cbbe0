#pragma once

#include <vdr/style/layer_properties.hpp>

namespace vdr {

// The evaluated properties of a layer type without paint properties: the Impl alone.
class ImplOnlyProperties final : public LayerPropertySnapshot {
public:
    explicit ImplOnlyProperties(std::shared_ptr<const style::Layer::Impl> impl)
        : LayerPropertySnapshot(std::move(impl)) {}
    std::uint32_t constantsMask() const override { return 0; }
};

}  // namespace vdr
