#pragma once

#include <vdr/util/glyph.hpp>

namespace vdr {

// Turns a coverage bitmap into the distance field the text shaders expect:
// 255 deep inside, 0 far outside, 255 × (1 - cutoff) on the edge; radius is the
// distance in pixels that spans the whole byte range. Sides up to 32767 pixels.
AlphaImage makeSignedDistanceField(const AlphaImage& input, double radius, double cutoff);

}  // namespace vdr
