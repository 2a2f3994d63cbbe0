#pragma once

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/draw_segment.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_vector.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace vdr::gfx {

// What a builder accumulates for its next drawable; the backend's init takes it over.
struct DrawableBuilder::Impl {
    VertexVector2S vertices;
    std::vector<std::uint8_t> rawVertices;
    std::size_t rawVerticesCount = 0;
    AttributeDataType rawVerticesType = attributeDataTypeNone;
    std::vector<std::uint16_t> buildIndexes;
    std::shared_ptr<IndexVector> sharedIndexes;
    DrawSegmentList segments;
    ColorMode colorMode = ColorMode::disabled();
    CullFaceMode cullFaceMode;
};

}  // namespace vdr::gfx
