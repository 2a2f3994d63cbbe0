/*
 * Cuts text into lines at a set of offsets. Both split methods add the text's end as a final break
 * and walk the ordered set, each line starting where the last one ended.
 */
#include <vdr/util/bidi.hpp>

namespace vdr {

// Nothing to keep: a shaping build would hold its bidi engine here.
struct DefaultBiDi::Impl {};

DefaultBiDi::DefaultBiDi() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
DefaultBiDi::~DefaultBiDi() = default;

std::u16string DefaultBiDi::applyArabicShaping(const std::u16string& text) const {
    return text;
}

std::vector<std::u16string> DefaultBiDi::splitLines(const std::u16string& text, std::set<std::size_t> breaks) const {
    // "abcd" with a break at 2 gives "ab" and "cd"; empty text gives one empty line, and a break
    // at 0 an empty first line.
    breaks.insert(text.size());
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (std::size_t end : breaks) {
        if (end > text.size()) {
            break;  // callers break within the text; never read past it
        }
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::vector<IndexedText> DefaultBiDi::splitIndexedLines(const IndexedText& input, std::set<std::size_t> breaks) const {
    breaks.insert(input.text.size());
    std::vector<IndexedText> lines;
    std::size_t start = 0;
    for (std::size_t end : breaks) {
        // Both lengths are checked, as the iterators into the section indices must stay in range
        // too.
        if (end > input.sectionIndex.size() || end > input.text.size()) {
            continue;
        }
        lines.push_back(IndexedText{input.text.substr(start, end - start),
                                    std::vector<std::uint8_t>(input.sectionIndex.begin() + std::ptrdiff_t(start),
                                                              input.sectionIndex.begin() + std::ptrdiff_t(end))});
        start = end;
    }
    return lines;
}

}  // namespace vdr
