#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vdr {

// UTF-16 text with one section index per code unit.
struct IndexedText {
    std::u16string text;
    std::vector<std::uint8_t> sectionIndex;

    friend bool operator==(const IndexedText&, const IndexedText&) = default;
};

// Bidirectional text handling of this build: no reordering and no Arabic shaping,
// only cutting text into lines. Owned by one symbol layout; not shared.
class DefaultBiDi {
public:
    DefaultBiDi();
    ~DefaultBiDi();
    DefaultBiDi(const DefaultBiDi&) = delete;
    DefaultBiDi& operator=(const DefaultBiDi&) = delete;

    // Returns the text unchanged.
    std::u16string applyArabicShaping(const std::u16string& text) const;
    // Cuts at each break in ascending order, the text's length being the last one.
    // Breaks must lie within the text.
    std::vector<std::u16string> splitLines(const std::u16string& text, std::set<std::size_t> breaks) const;
    // The same over text and section indices; breaks beyond the indices are skipped.
    std::vector<IndexedText> splitIndexedLines(const IndexedText& text, std::set<std::size_t> breaks) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdr
