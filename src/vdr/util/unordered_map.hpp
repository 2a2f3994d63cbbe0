#pragma once

// The engine's dense hash containers. Iteration order is never relied on.
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <functional>

namespace vdr {

template <typename Key, typename Value, typename Hash = std::hash<Key>, typename Equal = std::equal_to<Key>>
using unordered_map = boost::unordered_flat_map<Key, Value, Hash, Equal>;

template <typename Key, typename Hash = std::hash<Key>, typename Equal = std::equal_to<Key>>
using unordered_set = boost::unordered_flat_set<Key, Hash, Equal>;

}  // namespace vdr
