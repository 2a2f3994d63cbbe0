#pragma once

#include <vdr/layout/collision_shape.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/transform_state.hpp>

#include <string>

namespace vdr::test {

inline const std::string& layoutLayerName() {
    static const std::string name = "labels";
    return name;
}

inline IndexedFeatureRef featureRef(std::uint32_t position = 0) {
    return {position, 0, std::cref(layoutLayerName()), std::cref(layoutLayerName()), 0, 0};
}

inline TransformState viewport(std::uint32_t width, std::uint32_t height, double pitch = 0) {
    TransformState state;
    state.setSize({width, height});
    state.setPitch(pitch);
    return state;
}

// A tile matrix under which a tile point (x, y) lands on viewport pixel (x, y),
// with a perspective ratio of 1.
inline mat4 pixelTileMatrix(const TransformState& state) {
    const double w = state.getSize().width, h = state.getSize().height;
    const double d = state.getCameraToCenterDistance();
    mat4 m{};
    m[0] = 2 / w * d;
    m[5] = -2 / h * d;
    m[12] = -d;
    m[13] = d;
    m[15] = d;
    return m;
}

// A box shape of one box around the anchor, edges relative to it.
inline CollisionShape boxShape(float ax, float ay, float x1, float y1, float x2, float y2, std::uint32_t position = 0) {
    CollisionShape shape(featureRef(position), false);
    shape.boxes.push_back({ax, ay, x1, y1, x2, y2, 0});
    return shape;
}

}  // namespace vdr::test
