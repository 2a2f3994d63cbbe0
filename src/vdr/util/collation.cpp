#include <vdr/util/collation.hpp>

#include <vdr/util/generated/collation_tables.hpp>
#include <vdr/util/utf8.hpp>

#include <algorithm>
#include <cstring>

namespace vdr::util {

namespace gen = generated;

namespace {

inline std::uint16_t rawWeight(char32_t c) {
    const std::size_t page = c >> gen::collationPageShift;
    if (page >= gen::collationWeightPageCount) {
        return 0;
    }
    const std::size_t offset = c & ((1u << gen::collationPageShift) - 1);
    return gen::collationWeightData[(std::size_t(gen::collationWeightPages[page]) << gen::collationPageShift) + offset];
}

inline std::string_view lookupText(const gen::TextTable& table, char32_t c) {
    const std::size_t page = c >> gen::collationPageShift;
    if (page >= table.pageCount) {
        return {};
    }
    const std::size_t offset = c & ((1u << gen::collationPageShift) - 1);
    const std::uint16_t index = table.index[(std::size_t(table.pages[page]) << gen::collationPageShift) + offset];
    if (index == 0) {
        return {};
    }
    const gen::TextEntry& entry = table.entries[index];
    return {table.text + entry.offset, entry.length};
}

// What a reader gives past the end of its text. A NUL inside a text is a
// character like any other: texts from feature data may hold one, and the
// comparison must not stop there and call "a\0b" and "a\0c" equal.
constexpr char32_t endOfText = 0xFFFFFFFF;

inline std::uint32_t weightOfRaw(char32_t c, std::uint16_t raw) {
    if (raw == 0) {
        return std::uint32_t(c) + gen::collationUnlistedOffset;
    }
    return raw & ~gen::collationStarterFlag;
}

bool inCombiningBlock(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF);
}

// Code points of a text, optionally without diacritics (as unaccent gives
// them) and then through the upper-case mapping. Cheap to copy, which is how
// the contraction look-ahead peeks.
template <bool UpperCase, bool Unaccented>
class CodePointReader {
public:
    explicit CodePointReader(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {}

    bool atEnd() const { return pendingIndex_ == pendingCount_ && plainIndex_ == plainCount_ && pos_ >= end_; }

    // The next byte when it is ASCII and nothing is pending, else -1.
    int peekAscii() const {
        if (pendingIndex_ != pendingCount_ || plainIndex_ != plainCount_ || pos_ >= end_)
            return -1;
        const auto byte = static_cast<unsigned char>(*pos_);
        return byte < 0x80 ? byte : -1;
    }
    void skipByte() { ++pos_; }

    char32_t next() {
        if (pendingIndex_ < pendingCount_) {
            return pending_[pendingIndex_++];
        }
        const char32_t c = nextPlain();
        if (c == endOfText) {
            return c;
        }
        if constexpr (UpperCase) {
            if (c < 0x80) {
                // ASCII maps one to one; spare the table for the common case.
                return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
            }
            {
                const std::string_view mapping = lookupText(gen::upperCase, c);
                if (!mapping.empty()) {
                    pendingCount_ = 0;
                    pendingIndex_ = 0;
                    const char* p = mapping.data();
                    const char* e = p + mapping.size();
                    while (p < e && pendingCount_ < maxPending) {
                        pending_[pendingCount_++] = utf8Decode(p, e);
                    }
                    return pending_[pendingIndex_++];
                }
            }
        }
        return c;
    }

private:
    // The next code point of the text, or of the replacement of an accented letter.
    char32_t nextPlain() {
        if constexpr (!Unaccented) {
            return pos_ < end_ ? utf8Decode(pos_, end_) : endOfText;
        } else {
            if (plainIndex_ < plainCount_) {
                return plain_[plainIndex_++];
            }
            while (true) {
                if (pos_ >= end_) {
                    return endOfText;
                }
                const char32_t c = utf8Decode(pos_, end_);
                if (c < 0xC0) {
                    return c;
                }
                if (inCombiningBlock(c)) {
                    continue;
                }
                const std::string_view replacement = lookupText(gen::unaccent, c);
                if (replacement.empty()) {
                    return c;
                }
                plainCount_ = 0;
                plainIndex_ = 0;
                const char* p = replacement.data();
                const char* e = p + replacement.size();
                while (p < e && plainCount_ < maxPending) {
                    plain_[plainCount_++] = utf8Decode(p, e);
                }
                return plain_[plainIndex_++];
            }
        }
    }

    static constexpr int maxPending = 4;
    const char* pos_;
    const char* end_;
    char32_t pending_[maxPending] = {};
    int pendingCount_ = 0;
    int pendingIndex_ = 0;
    char32_t plain_[maxPending] = {};
    int plainCount_ = 0;
    int plainIndex_ = 0;
};

// Weights of the ASCII code points, the starters marked by 0, read once.
struct AsciiWeights {
    AsciiWeights() {
        for (char32_t c = 0; c < 0x80; ++c) {
            const std::uint16_t raw = rawWeight(c);
            weight[c] = (raw & gen::collationStarterFlag) ? 0 : weightOfRaw(c, raw);
        }
    }
    std::uint32_t weight[0x80];
};

const AsciiWeights& asciiWeights() {
    static const AsciiWeights weights;
    return weights;
}

template <bool UpperCase, bool Unaccented>
struct WeightReader {
    CodePointReader<UpperCase, Unaccented> reader;
    const AsciiWeights& ascii = asciiWeights();
    char32_t last = 0;

    std::uint32_t next() {
        // Plain ASCII that starts no contraction needs neither mapping nor look-ahead.
        if (const int byte = reader.peekAscii(); byte > 0) {
            const char32_t c = (UpperCase && byte >= 'a' && byte <= 'z') ? char32_t(byte - 0x20) : char32_t(byte);
            if (const std::uint32_t weight = ascii.weight[c]) {
                reader.skipByte();
                last = c;
                return weight;
            }
        }
        last = reader.next();
        if (last == endOfText) {
            return 0;
        }
        const std::uint16_t raw = rawWeight(last);
        if ((raw & gen::collationStarterFlag) && !reader.atEnd()) {
            CodePointReader<UpperCase, Unaccented> ahead = reader;
            const char32_t follower = ahead.next();
            if (const std::uint32_t weight = contractionWeight(last, follower)) {
                reader = ahead;
                return weight;
            }
        }
        return weightOfRaw(last, raw);
    }
};

// A code point that reads as one element of its own whatever follows it: it starts no
// contraction, and neither the upper-case nor the unaccent mapping changes or drops it.
bool readsAlone(char32_t c) {
    if (c < 0x80) {
        return c != 'L' && c != 'l';
    }
    return !(rawWeight(c) & gen::collationStarterFlag) && !inCombiningBlock(c) &&
           lookupText(gen::unaccent, c).empty() && lookupText(gen::upperCase, c).empty();
}

// How many leading bytes both texts share that read as the same weights in either, so the
// comparison may start behind them. The shared code points are decoded as the readers decode
// them; the part ends after one that reads alone, so no element reaches across.
std::size_t sharedLead(std::string_view a, std::string_view b) {
    const std::size_t size = std::min(a.size(), b.size());
    const char* const start = a.data();
    const char* const end = start + size;
    // The last few code points and where each ends, checked only once the texts part.
    constexpr std::size_t ring = 8;
    char32_t codePoints[ring];
    std::size_t ends[ring];
    std::size_t count = 0;
    const char* pos = start;
    while (pos < end) {
        const auto lead = static_cast<unsigned char>(*pos);
        const std::size_t at = std::size_t(pos - start);
        char32_t c;
        if (lead < 0x80) {
            if (lead != static_cast<unsigned char>(b[at])) {
                break;
            }
            c = lead;
            ++pos;
        } else {
            const std::size_t length = lead <= 0xDF ? 2 : lead >= 0xF0 ? 4 : 3;
            if (length > size - at || std::memcmp(pos, b.data() + at, length) != 0) {
                break;
            }
            c = utf8Decode(pos, end);
        }
        codePoints[count % ring] = c;
        ends[count % ring] = std::size_t(pos - start);
        ++count;
    }
    for (std::size_t back = 0; back < std::min(count, ring); ++back) {
        const std::size_t i = (count - 1 - back) % ring;
        if (readsAlone(codePoints[i])) {
            return ends[i];
        }
    }
    return 0;
}

template <bool UpperCase, bool Unaccented = false>
int collate(std::string_view a, std::string_view b) {
    // Labels that are compared often share long leads; equal bytes weigh the same.
    const std::size_t lead = sharedLead(a, b);
    a.remove_prefix(lead);
    b.remove_prefix(lead);
    WeightReader<UpperCase, Unaccented> ra{CodePointReader<UpperCase, Unaccented>(a)};
    WeightReader<UpperCase, Unaccented> rb{CodePointReader<UpperCase, Unaccented>(b)};
    while (true) {
        const std::uint32_t wa = ra.next();
        const std::uint32_t wb = rb.next();
        if (wa < wb) {
            return -1;
        }
        if (wa > wb) {
            return 1;
        }
        if (wa == 0) {
            return 0;  // both ended: every character weighs more than the end
        }
    }
}

}  // namespace

std::uint32_t collationWeight(char32_t c) {
    return weightOfRaw(c, rawWeight(c));
}

bool isContractionStarter(char32_t c) {
    return (rawWeight(c) & gen::collationStarterFlag) != 0;
}

std::uint32_t contractionWeight(char32_t starter, char32_t follower) {
    const auto* first = gen::contractionStarters;
    const auto* last = first + gen::contractionStarterCount;
    const auto* s = std::lower_bound(first, last, starter,
                                     [](const gen::ContractionStarter& e, char32_t c) { return e.starter < c; });
    if (s == last || s->starter != starter) {
        return 0;
    }
    const auto* begin = gen::contractions + s->first;
    const auto* end = begin + s->count;
    const auto* f =
        std::lower_bound(begin, end, follower, [](const gen::Contraction& e, char32_t c) { return e.follower < c; });
    return (f != end && f->follower == follower) ? f->weight : 0;
}

int collateCaseSensitive(std::string_view a, std::string_view b) {
    return collate<false>(a, b);
}

int collateIgnoringCase(std::string_view a, std::string_view b) {
    return collate<true>(a, b);
}

int collateUnaccented(std::string_view a, std::string_view b, bool caseSensitive) {
    return caseSensitive ? collate<false, true>(a, b) : collate<true, true>(a, b);
}

std::string unaccent(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    const char* pos = text.data();
    const char* end = pos + text.size();
    while (pos < end) {
        const char* start = pos;
        const char32_t c = utf8Decode(pos, end);
        if (c >= 0xC0) {
            if (inCombiningBlock(c)) {
                continue;
            }
            const std::string_view replacement = lookupText(gen::unaccent, c);
            if (!replacement.empty()) {
                result += replacement;
                continue;
            }
        }
        result.append(start, pos);
    }
    return result;
}

std::string_view upperCaseMapping(char32_t c) {
    return lookupText(gen::upperCase, c);
}

}  // namespace vdr::util
