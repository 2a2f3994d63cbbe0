#pragma once

#include <vdr/style/layers/custom_layer_delegate.hpp>

#include <memory>

namespace QVeldra {

class CustomLayerHostInterface;

// Hands the engine's custom-layer calls to the application's host, reducing
// the engine's per-frame record to the Qt parameters. Owns the host.
class CustomLayerHostAdapter final : public vdr::style::CustomLayerDelegate {
public:
    explicit CustomLayerHostAdapter(std::unique_ptr<CustomLayerHostInterface> host_);
    ~CustomLayerHostAdapter() override;

    void initialize() override;
    void render(const vdr::style::CustomLayerRenderState& state) override;
    // The host is not told: it is destroyed without a final call.
    void contextLost() override {}
    void deinitialize() override;

private:
    std::unique_ptr<CustomLayerHostInterface> host;
};

}  // namespace QVeldra
