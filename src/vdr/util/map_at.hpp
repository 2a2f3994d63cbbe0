#pragma once

#include <stdexcept>

namespace vdr {

// Looks a key up in an ordered map; a missing key fails with the message the
// engine reports on every platform, whichever standard library it runs on.
template <typename Map, typename Key>
const typename Map::mapped_type& mapAt(const Map& map, const Key& key) {
    const auto found = map.find(key);
    if (found == map.end())
        throw std::out_of_range("map::at:  key not found");
    return found->second;
}

}  // namespace vdr
