#pragma once

#include <cstdint>

namespace vdr {

// Why loading the map failed, by the kind of the style's exception.
enum class MapLoadError : std::uint8_t {
    StyleParseError = 0,
    StyleLoadError = 1,
    NotFoundError = 2,
    UnknownError = 3,
};

}  // namespace vdr
