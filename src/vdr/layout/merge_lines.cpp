/*
 * Folds a label's text and an end point into one 32-bit key, so equal text at equal points gives
 * equal keys.
 */
#include <vdr/layout/merge_lines.hpp>

#include <vdr/util/tile_id.hpp>

#include <functional>

namespace vdr {

std::uint32_t lineEndKey(const std::u16string& text, const TilePoint& point) {
    std::uint32_t seed = 0;
    seed = hashCombine(seed, std::uint32_t(std::hash<std::u16string>()(text)));
    seed = hashCombine(seed, std::uint32_t(std::int32_t(point.x)));
    seed = hashCombine(seed, std::uint32_t(std::int32_t(point.y)));
    return seed;
}

}  // namespace vdr
