/*
 * Pairs a primitive type with a line width; equality includes the width, so triangle modes of
 * widths 1 and 2 differ.
 */
#pragma once

#include <vdr/gfx/types.hpp>

namespace vdr::gfx {

struct DrawMode {
    PrimitiveType primitive = PrimitiveType::Triangles;
    // Meaningful for the line primitives only.
    float lineWidth = 1;

    bool isLine() const {
        return primitive == PrimitiveType::Lines || primitive == PrimitiveType::LineLoop ||
               primitive == PrimitiveType::LineStrip;
    }
    friend bool operator==(const DrawMode&, const DrawMode&) = default;
};

}  // namespace vdr::gfx
