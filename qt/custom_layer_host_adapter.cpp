/*
 * Passes the engine's custom-layer calls on to the application's host, if there is one. With a
 * null host, initialize, render and deinitialize do nothing.
 */
#include "custom_layer_host_adapter.hpp"

#include <QVeldra/custom_layer.hpp>

namespace QVeldra {

CustomLayerHostAdapter::CustomLayerHostAdapter(std::unique_ptr<CustomLayerHostInterface> host_)
    : host(std::move(host_)) {}

// Defined here, where the host's full type is included: the header only forward-declares it, and
// unique_ptr needs the complete type to delete it.
CustomLayerHostAdapter::~CustomLayerHostAdapter() = default;

void CustomLayerHostAdapter::initialize() {
    if (host)
        host->initialize();
}

void CustomLayerHostAdapter::render(const vdr::style::CustomLayerRenderState& state) {
    if (!host)
        return;
    CustomLayerFrameParameters parameters;
    // Values are copied as they come, without unit conversion.
    parameters.width = state.width;
    parameters.height = state.height;
    parameters.latitude = state.latitude;
    parameters.longitude = state.longitude;
    parameters.zoom = state.zoom;
    parameters.bearing = state.bearing;
    parameters.pitch = state.pitch;
    parameters.fieldOfView = state.fieldOfView;
    host->render(parameters);
}

void CustomLayerHostAdapter::deinitialize() {
    if (host)
        host->deinitialize();
}

}  // namespace QVeldra
