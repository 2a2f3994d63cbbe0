#pragma once

#include <algorithm>
#include <cmath>

namespace vdr::util {

// Orders the features of a layer with a sort key in one sort rather than an
// insertion per feature that moves the whole tail: by key, among equal keys the
// later feature first (the order that inserting each before the first key not
// smaller gives); keys that are not numbers have no place in that order and lead.
template <typename Iterator, typename Key, typename Index>
void sortBySortKey(Iterator first, Iterator last, Key key, Index index) {
    std::sort(first, last, [&](const auto& a, const auto& b) {
        const auto ka = key(a), kb = key(b);
        const bool aNaN = std::isnan(ka), bNaN = std::isnan(kb);
        if (aNaN != bNaN)
            return aNaN;
        if (!aNaN && ka != kb)
            return ka < kb;
        return index(a) > index(b);
    });
}

}  // namespace vdr::util
