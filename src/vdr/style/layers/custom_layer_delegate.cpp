/*
 * Gathers the camera of one frame from the transform state into a single struct, so that a
 * delegate never needs the state itself.
 */
#include <vdr/style/layers/custom_layer_delegate.hpp>

#include <vdr/util/transform_state.hpp>

#include <numbers>

namespace vdr::style {

// The bearing changes both unit and sign: a stored pi/2 becomes -90 degrees. Pitch and field of
// view are passed on without conversion.
CustomLayerRenderState makeCustomLayerRenderState(const TransformState& state) {
    CustomLayerRenderState result;
    const Size size = state.getSize();
    result.width = static_cast<double>(size.width);
    result.height = static_cast<double>(size.height);
    const GeoPoint centre = state.getLatLng();
    result.latitude = centre.latitude();
    result.longitude = centre.longitude();
    result.zoom = state.getZoom();
    // The state keeps the bearing in radians, counter-clockwise.
    result.bearing = state.getBearing() * -180.0 / std::numbers::pi;
    result.pitch = state.getPitch();
    result.fieldOfView = static_cast<double>(state.getFieldOfView());
    state.getProjMatrix(result.projectionMatrix, 1, false);
    return result;
}

}  // namespace vdr::style
