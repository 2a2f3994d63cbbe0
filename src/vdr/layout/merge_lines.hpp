#pragma once

#include <vdr/util/tile_geometry.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr {

// The key of a line end: its label text and the point.
std::uint32_t lineEndKey(const std::u16string& text, const TilePoint& point);

// Joins the first lines of features with the same label that meet end to end,
// so that labels are spaced along the whole road. A feature needs `geometry`
// (GeometryCollection) and `formattedText` (optional, with rawText()). A feature
// merged into another keeps an empty first line.
template <typename Feature>
void mergeConnectedLines(std::vector<Feature>& features) {
    std::unordered_map<std::uint32_t, std::size_t> leftIndex;
    std::unordered_map<std::uint32_t, std::size_t> rightIndex;

    auto joinAfter = [&](std::unordered_map<std::uint32_t, std::size_t>::iterator entry, std::uint32_t key,
                         TilePointList& line) {
        const std::size_t i = entry->second;
        rightIndex.erase(entry);
        rightIndex[key] = i;
        auto& target = features[i].geometry[0];
        target.pop_back();
        target.insert(target.end(), line.begin(), line.end());
        line.clear();
        return i;
    };
    auto joinBefore = [&](std::unordered_map<std::uint32_t, std::size_t>::iterator entry, std::uint32_t key,
                          TilePointList& line) {
        const std::size_t j = entry->second;
        leftIndex.erase(entry);
        leftIndex[key] = j;
        auto& target = features[j].geometry[0];
        TilePointList joined(line.begin(), line.end() - 1);
        joined.insert(joined.end(), target.begin(), target.end());
        target = std::move(joined);
        line.clear();
        return j;
    };

    for (std::size_t k = 0; k < features.size(); ++k) {
        auto& feature = features[k];
        if (!feature.formattedText || feature.geometry.empty() || feature.geometry[0].empty()) {
            continue;
        }
        const std::u16string& text = feature.formattedText->rawText();
        TilePointList& line = feature.geometry[0];
        const std::uint32_t leftKey = lineEndKey(text, line.front());
        const std::uint32_t rightKey = lineEndKey(text, line.back());

        const auto leftMatch = rightIndex.find(leftKey);
        const auto rightMatch = leftIndex.find(rightKey);
        const bool hasLeft = leftMatch != rightIndex.end();
        const bool hasRight = rightMatch != leftIndex.end();

        if (hasLeft && hasRight && leftMatch->second != rightMatch->second) {
            // Joins the line of the right match, then appends it to the left match.
            const std::size_t i = leftMatch->second;
            const std::size_t j = joinBefore(rightMatch, leftKey, line);
            const auto leftEntry = rightIndex.find(leftKey);
            joinAfter(leftEntry, rightKey, features[j].geometry[0]);
            leftIndex.erase(leftKey);
            rightIndex.erase(rightKey);
            rightIndex[lineEndKey(text, features[i].geometry[0].back())] = i;
        } else if (hasLeft) {
            joinAfter(leftMatch, rightKey, line);
        } else if (hasRight) {
            joinBefore(rightMatch, leftKey, line);
        } else {
            leftIndex[leftKey] = k;
            rightIndex[rightKey] = k;
        }
    }
}

}  // namespace vdr
