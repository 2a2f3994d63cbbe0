#pragma once

#include <vdr/util/tile_geometry.hpp>

#include <string_view>

namespace vdr::style {

// The names features give their geometry types, by the value of the type.
inline constexpr const char* kGeometryTypeNames[] = {"Unknown", "Point", "LineString", "Polygon"};

// The name of a type, or null for a value outside the enumeration.
inline const char* geometryTypeName(FeatureGeometryType type) {
    const auto i = static_cast<unsigned>(type);
    return i < std::size(kGeometryTypeNames) ? kGeometryTypeNames[i] : nullptr;
}

// The value of the type a name stands for, or -1 for a name no type has.
inline int geometryTypeNamed(std::string_view name) {
    for (int i = 0; i < int(std::size(kGeometryTypeNames)); ++i) {
        if (name == kGeometryTypeNames[i])
            return i;
    }
    return -1;
}

}  // namespace vdr::style
