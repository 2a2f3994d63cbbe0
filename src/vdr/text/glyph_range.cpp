/*
 * Folds a range's two bounds into one hash, starting from zero.
 */
#include <vdr/text/glyph_range.hpp>

#include <vdr/util/tile_id.hpp>

namespace vdr {

std::size_t GlyphIdRangeHash::operator()(const GlyphIdRange& range) const {
    return hashCombine(hashCombine(0, range.first), range.last);
}

}  // namespace vdr
