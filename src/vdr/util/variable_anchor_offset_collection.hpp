/*
 * Keeps an ordered list of label anchors with their text offsets and answers lookups by anchor.
 * The list is set at construction and exposed read-only, so it changes only when the whole
 * collection is assigned. toString and serialize both walk it in order and emit the same flat
 * alternation of name and offset pair, one as text and the other as feature values.
 */
#pragma once

#include <vdr/util/feature.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/style_types.hpp>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace vdr {

struct AnchorOffsetPair {
    style::SymbolAnchorType anchorType;
    std::array<float, 2> offset;

    friend bool operator==(const AnchorOffsetPair&, const AnchorOffsetPair&) = default;
};

// Candidate label anchors, each with the text offset used when it is chosen.
class VariableAnchorOffsetCollection {
public:
    VariableAnchorOffsetCollection() = default;
    explicit VariableAnchorOffsetCollection(std::vector<AnchorOffsetPair> entries) : entries_(std::move(entries)) {}

    const std::vector<AnchorOffsetPair>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The index is not checked and must be below size().
    const AnchorOffsetPair& operator[](std::size_t i) const { return entries_[i]; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // The first entry's offset for the anchor; (0, 0) when it is not listed.
    std::array<float, 2> getOffset(style::SymbolAnchorType anchor) const {
        // With a duplicate anchor the later entry is not reached here, though it still counts in
        // iteration, output and equality.
        for (const auto& entry : entries_) {
            if (entry.anchorType == anchor)
                return entry.offset;
        }
        // This result looks the same as a listed offset of zero, so callers that must tell them
        // apart have to search the entries.
        return {0, 0};
    }

    // Compact JSON: ["top",[0.0,1.5],"left",[2.0,0.0]]. Anchor names need no escaping.
    std::string toString() const {
        std::string text = "[";
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (i)
                text += ',';
            text += '"';
            text += style::Enum<style::SymbolAnchorType>::toString(entries_[i].anchorType);
            text += "\",[";
            text += util::toString(static_cast<double>(entries_[i].offset[0]), true);
            text += ',';
            text += util::toString(static_cast<double>(entries_[i].offset[1]), true);
            text += ']';
        }
        text += ']';
        return text;
    }

    // Each entry yields two neighbouring elements, hence the doubled reserve: two entries give
    // four elements, such as "top", [0.0, 1.5], "left", [2.0, 0.0].
    FeatureValue serialize() const {
        FeatureValueArray result;
        result.reserve(entries_.size() * 2);
        for (const auto& entry : entries_) {
            result.emplace_back(std::string(style::Enum<style::SymbolAnchorType>::toString(entry.anchorType)));
            result.emplace_back(
                FeatureValueArray{static_cast<double>(entry.offset[0]), static_cast<double>(entry.offset[1])});
        }
        return result;
    }

    // Order matters: the same pairs listed in a different order compare unequal.
    friend bool operator==(const VariableAnchorOffsetCollection&, const VariableAnchorOffsetCollection&) = default;

private:
    std::vector<AnchorOffsetPair> entries_;
};

}  // namespace vdr
