#include <vdr/util/fast_inflate.hpp>

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace vdr::util {

namespace {

// One table entry: bits 0-5 the code bits it takes (6-7 zero), 8-11 its extra bits (for
// a subtable: the subtable's index bits), 12-15 its kind, 16-31 its value (a
// literal, a length or distance base, a subtable offset).
using Entry = std::uint32_t;

enum Kind : unsigned { Literal, Base, End, Subtable, Invalid };

constexpr Entry makeEntry(unsigned kind, unsigned bits, unsigned extra, unsigned value) {
    return value << 16 | kind << 12 | extra << 8 | bits;
}
constexpr unsigned entryBits(Entry e) {
    return e & 0xff;
}
constexpr unsigned entryExtra(Entry e) {
    return (e >> 8) & 0xf;
}
constexpr unsigned entryKind(Entry e) {
    return (e >> 12) & 0xf;
}
constexpr unsigned entryValue(Entry e) {
    return e >> 16;
}
constexpr Entry kInvalidEntry = makeEntry(Invalid, 0, 0, 0);

constexpr unsigned kLiteralBits = 11;
constexpr unsigned kDistanceBits = 8;
// A subtable per symbol longer than the index at most, each of at most 2^(15 - index bits).
constexpr std::size_t kLiteralTableSize = (1u << kLiteralBits) + 288 * (1u << (15 - kLiteralBits));
constexpr std::size_t kDistanceTableSize = (1u << kDistanceBits) + 32 * (1u << (15 - kDistanceBits));

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

Entry literalEntry(unsigned symbol) {
    if (symbol < 256)
        return makeEntry(Literal, 0, 0, symbol);
    if (symbol == 256)
        return makeEntry(End, 0, 0, 0);
    if (symbol < 286)
        return makeEntry(Base, 0, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
    return kInvalidEntry;
}

Entry distanceEntry(unsigned symbol) {
    return symbol < 30 ? makeEntry(Base, 0, kDistanceExtra[symbol], kDistanceBase[symbol]) : kInvalidEntry;
}

Entry codeLengthEntry(unsigned symbol) {
    return makeEntry(Literal, 0, 0, symbol);
}

constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            reversed |= ((i >> bit) & 1) << (7 - bit);
        table[i] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

// The code's `length` low bits in reverse order (length at most 16).
unsigned reverseBits(unsigned code, unsigned length) {
    const unsigned reversed = unsigned(kReversedBytes[code & 0xff]) << 8 | kReversedBytes[(code >> 8) & 0xff];
    return reversed >> (16 - length);
}

// Which incomplete codes zlib takes: none for the code length code; for the
// others one code of one bit, or no code at all.
enum class Incomplete { Refused, OneBitOrNone };

// Fills table with the lookup of the canonical code of these lengths: an
// index of indexBits bits, then subtables for longer codes. False when zlib
// would refuse the lengths (or, never expected, the table would not fit).
template <typename MakeEntry>
bool buildTable(const std::uint8_t* lengths, unsigned count, unsigned indexBits, Incomplete incomplete, Entry* table,
                std::size_t tableSize, MakeEntry makeSymbolEntry) {
    std::array<unsigned, 16> counts{};
    for (unsigned symbol = 0; symbol < count; ++symbol)
        ++counts[lengths[symbol]];
    counts[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned length = 1; length <= 15; ++length) {
        left = left * 2 - static_cast<int>(counts[length]);
        if (left < 0)
            return false;
        if (counts[length] != 0)
            longest = length;
    }
    if (left > 0 && (incomplete == Incomplete::Refused || longest > 1))
        return false;

    // Symbols in code order with their canonical codes.
    std::array<unsigned, 16> next{};
    std::array<unsigned, 16> offsets{};
    unsigned code = 0;
    for (unsigned length = 1; length <= 15; ++length) {
        code = (code + counts[length - 1]) << 1;
        next[length] = code;
        offsets[length] = offsets[length - 1] + counts[length - 1];
    }
    std::array<std::uint16_t, 288> sorted{};
    std::array<std::uint16_t, 288> codes{};
    unsigned symbols = 0;
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        const unsigned length = lengths[symbol];
        if (length != 0) {
            const unsigned at = offsets[length]++;
            sorted[at] = static_cast<std::uint16_t>(symbol);
            codes[at] = static_cast<std::uint16_t>(next[length]++);
            ++symbols;
        }
    }

    const unsigned indexSize = 1u << indexBits;
    // Codes of up to indexBits bits, shortest first: each length's entries go
    // into the first 2^length entries, which are then doubled for the next.
    // What no code reaches stays invalid.
    table[0] = kInvalidEntry;
    table[1] = kInvalidEntry;
    unsigned i = 0;
    for (unsigned length = 1; length <= indexBits; ++length) {
        if (length > 1)
            std::memcpy(table + (1u << (length - 1)), table, sizeof(Entry) << (length - 1));
        for (; i < symbols && lengths[sorted[i]] == length; ++i)
            table[reverseBits(codes[i], length)] = makeSymbolEntry(sorted[i]) | length;
    }
    std::size_t used = indexSize;
    while (i < symbols) {
        const unsigned reversed = reverseBits(codes[i], lengths[sorted[i]]);
        // Longer codes sharing their first indexBits bits are consecutive in code order.
        auto prefixOf = [&](unsigned k) {
            const unsigned len = lengths[sorted[k]];
            return static_cast<unsigned>(codes[k] >> (len - indexBits));
        };
        const unsigned prefix = prefixOf(i);
        unsigned last = i;
        while (last + 1 < symbols && prefixOf(last + 1) == prefix)
            ++last;
        const unsigned subBits = lengths[sorted[last]] - indexBits;
        const std::size_t subSize = std::size_t(1) << subBits;
        if (used + subSize > tableSize)
            return false;
        Entry* sub = table + used;
        table[reversed & (indexSize - 1)] = makeEntry(Subtable, indexBits, subBits, static_cast<unsigned>(used));
        for (; i <= last; ++i) {
            const unsigned len = lengths[sorted[i]];
            const unsigned rest = len - indexBits;
            const Entry entry = makeSymbolEntry(sorted[i]) | rest;
            for (std::size_t at = reverseBits(codes[i], len) >> indexBits; at < subSize; at += std::size_t(1) << rest)
                sub[at] = entry;
        }
        used += subSize;
    }
    return true;
}

struct Tables {
    std::array<Entry, kLiteralTableSize> literals;
    std::array<Entry, kDistanceTableSize> distances;
};

const Tables& fixedTables() {
    static const Tables tables = [] {
        Tables fixed{};
        std::array<std::uint8_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        buildTable(lengths.data(), 288, kLiteralBits, Incomplete::Refused, fixed.literals.data(), fixed.literals.size(),
                   [](unsigned symbol) { return literalEntry(symbol); });
        lengths.fill(5);
        buildTable(lengths.data(), 32, kDistanceBits, Incomplete::Refused, fixed.distances.data(),
                   fixed.distances.size(), [](unsigned symbol) { return distanceEntry(symbol); });
        return fixed;
    }();
    return tables;
}

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof(value));
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    return value;
}

// Zero bytes a cut-short stream may be read past its end before it is given
// up; it is given up anyway when such bits turn out to have been used.
constexpr unsigned kMaxOverread = 16;

// Input bits, least significant first, refilled by words while eight bytes
// remain, by bytes (then zeros past the end) after that. After a refill at
// least 56 bits are held; bits above `left` are the next input bits or zero.
struct BitReader {
    const std::uint8_t* begin;
    const std::uint8_t* in;
    const std::uint8_t* end;
    std::uint64_t buffer = 0;
    unsigned left = 0;
    unsigned overread = 0;

    // False when too many zero bytes past the end were needed.
    bool refill() {
        if (end - in >= 8) [[likely]] {
            buffer |= load64(in) << left;
            in += (63 - left) >> 3;
            left |= 56;
            return true;
        }
        while (left < 56) {
            if (in != end)
                buffer |= std::uint64_t(*in++) << left;
            else
                ++overread;
            left += 8;
        }
        return overread <= kMaxOverread;
    }
    void drop(unsigned n) {
        buffer >>= n;
        left -= n;
    }
    unsigned take(unsigned n) {
        const auto value = static_cast<unsigned>(buffer & ((std::uint64_t(1) << n) - 1));
        drop(n);
        return value;
    }
    // Skips to the next byte boundary; its offset in the input, or nothing
    // when bits past the end were used.
    bool align(std::size_t& offset) {
        drop(left & 7);
        if (overread * 8 > left)
            return false;
        offset = static_cast<std::size_t>(in - begin) - (left / 8 - overread);
        return true;
    }
    void restart(std::size_t offset) {
        in = begin + offset;
        buffer = 0;
        left = 0;
        overread = 0;
    }
};

// Word copies may write up to 15 bytes past a match.
constexpr std::size_t kPad = 32;

// Output goes into a buffer kept per thread (up to kKeptScratch bytes) and is
// copied out once at the end: no zero fill and no fresh allocations per input.
constexpr std::size_t kKeptScratch = std::size_t(2) << 20;

struct Scratch {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;  // without the kPad bytes after it
};

// The output in the scratch buffer, grown geometrically and never past
// maxSize bytes.
struct Output {
    Scratch& scratch;
    std::size_t maxSize;
    std::uint8_t* base = nullptr;
    std::uint8_t* out = nullptr;
    std::uint8_t* end = nullptr;

    void reserve(std::size_t size) {
        const std::size_t used = static_cast<std::size_t>(out - base);
        if (scratch.size < size) {
            auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(size + kPad);
            if (used != 0)
                std::memcpy(fresh.get(), base, used);
            scratch.data = std::move(fresh);
            scratch.size = size;
        }
        base = scratch.data.get();
        out = base + used;
        end = base + std::min(scratch.size, maxSize);
    }
    // Room for `need` more bytes; false when they would pass maxSize.
    bool grow(std::size_t need) {
        const std::size_t used = static_cast<std::size_t>(out - base);
        if (maxSize - used < need)
            return false;
        const std::size_t size = static_cast<std::size_t>(end - base);
        std::size_t wanted = size > maxSize / 2 ? maxSize : std::max<std::size_t>(size * 2, 4096);
        wanted = std::min(std::max(wanted, used + need), maxSize);
        reserve(wanted);
        return true;
    }
};

void copyMatch(std::uint8_t* out, std::size_t distance, unsigned length) {
    const std::uint8_t* from = out - distance;
    std::uint8_t* const stop = out + length;
    if (distance >= 16) {
        do {
            std::memcpy(out, from, 16);
            out += 16;
            from += 16;
        } while (out < stop);
    } else if (distance >= 8) {
        do {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
        } while (out < stop);
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else {
        for (unsigned i = 0; i < length; ++i)
            out[i] = from[i];
    }
}

// One block of Huffman codes up to its end code; false on anything doubtful.
// The next literal/length entry is looked up as soon as its bits are known,
// before the output is written: a refill only adds bits above those held.
bool inflateCodes(BitReader& bits, Output& output, const Entry* literals, const Entry* distances) {
    constexpr std::uint64_t literalMask = (1u << kLiteralBits) - 1;
    constexpr std::uint64_t distanceMask = (1u << kDistanceBits) - 1;
    BitReader in = bits;
    std::uint8_t* out = output.out;
    std::uint8_t* end = output.end;
    bool ok = false;
    in.refill();
    Entry entry = literals[in.buffer & literalMask];
    for (;;) {
        // At least 15 bits were held when entry was looked up.
        if (!in.refill())
            break;
        if (entryKind(entry) == Literal) {
            // Two literals fit in the bits held after a refill, with the lookup of a third.
            in.drop(entryBits(entry));
            unsigned literal = entryValue(entry);
            entry = literals[in.buffer & literalMask];
            if (out == end) {
                output.out = out;
                if (!output.grow(1))
                    break;
                out = output.out;
                end = output.end;
            }
            *out++ = static_cast<std::uint8_t>(literal);
            if (entryKind(entry) == Literal && out != end) {
                in.drop(entryBits(entry));
                literal = entryValue(entry);
                entry = literals[in.buffer & literalMask];
                *out++ = static_cast<std::uint8_t>(literal);
            }
            continue;
        }
        if (entryKind(entry) == Subtable) {
            in.drop(kLiteralBits);
            entry = literals[entryValue(entry) + (in.buffer & ((1u << entryExtra(entry)) - 1))];
            if (entryKind(entry) == Literal) {
                in.drop(entryBits(entry));
                if (out == end) {
                    output.out = out;
                    if (!output.grow(1))
                        break;
                    out = output.out;
                    end = output.end;
                }
                *out++ = static_cast<std::uint8_t>(entryValue(entry));
                entry = literals[in.buffer & literalMask];
                continue;
            }
        }
        const unsigned kind = entryKind(entry);
        if (kind != Base) {
            if (kind == End) {
                in.drop(entryBits(entry));
                ok = true;
            }
            break;
        }
        in.drop(entryBits(entry));
        const unsigned length = entryValue(entry) + in.take(entryExtra(entry));
        entry = distances[in.buffer & distanceMask];
        if (entryKind(entry) == Subtable) {
            in.drop(kDistanceBits);
            entry = distances[entryValue(entry) + (in.buffer & ((1u << entryExtra(entry)) - 1))];
        }
        if (entryKind(entry) != Base)
            break;
        in.drop(entryBits(entry));
        const std::size_t distance = entryValue(entry) + in.take(entryExtra(entry));
        // Up to 48 bits are gone: refill before the next lookup.
        in.refill();
        entry = literals[in.buffer & literalMask];
        if (distance > static_cast<std::size_t>(out - output.base))
            break;
        if (length > static_cast<std::size_t>(end - out)) {
            output.out = out;
            if (!output.grow(length))
                break;
            out = output.out;
            end = output.end;
        }
        copyMatch(out, distance, length);
        out += length;
    }
    output.out = out;
    bits = in;
    return ok;
}

bool inflateStored(BitReader& bits, Output& output) {
    std::size_t offset = 0;
    if (!bits.align(offset))
        return false;
    const auto* data = bits.begin;
    const auto size = static_cast<std::size_t>(bits.end - bits.begin);
    if (size - offset < 4)
        return false;
    const unsigned length = data[offset] | data[offset + 1] << 8;
    const unsigned complement = data[offset + 2] | data[offset + 3] << 8;
    if (length != (~complement & 0xffff))
        return false;
    offset += 4;
    if (size - offset < length)
        return false;
    if (length > static_cast<std::size_t>(output.end - output.out) && !output.grow(length))
        return false;
    std::memcpy(output.out, data + offset, length);
    output.out += length;
    bits.restart(offset + length);
    return true;
}

bool inflateDynamic(BitReader& bits, Output& output, Tables& tables) {
    bits.refill();
    const unsigned literalCount = bits.take(5) + 257;
    const unsigned distanceCount = bits.take(5) + 1;
    const unsigned lengthCodeCount = bits.take(4) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    static constexpr std::array<std::uint8_t, 19> order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> codeLengths{};
    for (unsigned i = 0; i < lengthCodeCount; ++i) {
        if (bits.left < 3)
            bits.refill();
        codeLengths[order[i]] = static_cast<std::uint8_t>(bits.take(3));
    }
    std::array<Entry, 128> codeTable;
    if (!buildTable(codeLengths.data(), 19, 7, Incomplete::Refused, codeTable.data(), codeTable.size(),
                    [](unsigned symbol) { return codeLengthEntry(symbol); }))
        return false;

    std::array<std::uint8_t, 286 + 30> lengths{};
    const unsigned total = literalCount + distanceCount;
    unsigned at = 0;
    while (at < total) {
        if (!bits.refill())
            return false;
        const Entry entry = codeTable[bits.buffer & 127];
        bits.drop(entryBits(entry));
        const unsigned symbol = entryValue(entry);
        if (symbol < 16) {
            lengths[at++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        unsigned repeat = 0;
        if (symbol == 16) {
            if (at == 0)
                return false;
            value = lengths[at - 1];
            repeat = 3 + bits.take(2);
        } else if (symbol == 17) {
            repeat = 3 + bits.take(3);
        } else {
            repeat = 11 + bits.take(7);
        }
        if (repeat > total - at)
            return false;
        std::fill_n(lengths.begin() + at, repeat, value);
        at += repeat;
    }
    if (lengths[256] == 0)
        return false;
    if (!buildTable(lengths.data(), literalCount, kLiteralBits, Incomplete::OneBitOrNone, tables.literals.data(),
                    tables.literals.size(), [](unsigned symbol) { return literalEntry(symbol); }))
        return false;
    if (!buildTable(lengths.data() + literalCount, distanceCount, kDistanceBits, Incomplete::OneBitOrNone,
                    tables.distances.data(), tables.distances.size(),
                    [](unsigned symbol) { return distanceEntry(symbol); }))
        return false;
    return inflateCodes(bits, output, tables.literals.data(), tables.distances.data());
}

// Adler-32 of data after `adler`, as zlib's adler32_z, with SSE2 where there
// is SSE2: the scalar sum is most of an inflate's time on text.
std::uint32_t adler32Of(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
#if defined(__SSE2__)
    constexpr std::uint32_t base = 65521;
    // 5552 bytes at most between reductions keep every 32-bit lane from overflowing.
    constexpr std::size_t maxBlocks = 5552 / 16;
    std::uint64_t s1 = adler & 0xffff;
    std::uint64_t s2 = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    const auto sum = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)));
    };
    while (size >= 16) {
        const std::size_t blocks = std::min(size / 16, maxBlocks);
        size -= blocks * 16;
        __m128i bytes = zero;     // byte sums
        __m128i earlier = zero;   // byte sums of the blocks before each block
        __m128i weighted = zero;  // bytes weighted 16 .. 1 within their block
        for (std::size_t i = 0; i < blocks; ++i, data += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            earlier = _mm_add_epi32(earlier, bytes);
            bytes = _mm_add_epi32(bytes, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
        }
        s2 += s1 * 16 * blocks + 16 * sum(earlier) + sum(weighted);
        s1 += sum(bytes);
        s1 %= base;
        s2 %= base;
    }
    for (std::size_t i = 0; i < size; ++i) {
        s1 += data[i];
        s2 += s1;
    }
    return static_cast<std::uint32_t>((s2 % base) << 16 | (s1 % base));
#else
    return static_cast<std::uint32_t>(adler32_z(adler, data, size));
#endif
}

std::uint32_t readLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The offset of the deflate data after a gzip header, or nothing for one
// that zlib would refuse or that is cut short.
bool skipGzipHeader(const std::uint8_t* data, std::size_t size, std::size_t& offset) {
    if (size < 10 || data[2] != 8 || (data[3] & 0xe0) != 0)
        return false;
    const unsigned flags = data[3];
    offset = 10;
    if (flags & 4) {
        if (size - offset < 2)
            return false;
        const std::size_t extra = data[offset] | data[offset + 1] << 8;
        offset += 2;
        if (size - offset < extra)
            return false;
        offset += extra;
    }
    for (const unsigned flag : {8u, 16u}) {
        if (flags & flag) {
            const void* nul = std::memchr(data + offset, 0, size - offset);
            if (!nul)
                return false;
            offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) + 1;
        }
    }
    if (flags & 2) {
        if (size - offset < 2)
            return false;
        const unsigned stored = data[offset] | data[offset + 1] << 8;
        if ((crc32_z(0, data, offset) & 0xffff) != stored)
            return false;
        offset += 2;
    }
    return true;
}

}  // namespace

std::optional<std::string> fastInflate(std::string_view input, std::size_t maxSize) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    const std::size_t size = input.size();
    if (size < 2)
        return std::nullopt;
    const bool gzip = data[0] == 0x1f && data[1] == 0x8b;
    std::size_t offset = 2;
    if (gzip) {
        if (!skipGzipHeader(data, size, offset))
            return std::nullopt;
    } else if ((data[0] & 0x0f) != 8 || (data[0] >> 4) > 7 || (data[0] << 8 | data[1]) % 31 != 0 ||
               (data[1] & 0x20) != 0) {
        return std::nullopt;
    }

    // The first guess at the output's size: a gzip stream's stated size when
    // it is the last thing in the input and plausible, else a few times the input.
    std::size_t guess = size * 4 + 1024;
    if (gzip && size >= 18) {
        const std::size_t stated = readLE32(data + size - 4);
        if (stated <= size * 8 + 65536)
            guess = stated;
    }
    thread_local Scratch scratch;
    // A buffer grown for an unusually large output is not kept.
    struct Trim {
        Scratch& scratch;
        ~Trim() {
            if (scratch.size > kKeptScratch)
                scratch = Scratch{};
        }
    } trim{scratch};
    Output output{scratch, maxSize};
    output.reserve(std::min(guess, maxSize));

    BitReader bits{data, data + offset, data + size};
    // Tables of dynamic blocks are rebuilt per block; kept per thread, not
    // allocated per call, and allocated only in threads that inflate.
    thread_local std::unique_ptr<Tables> dynamic;
    bool last = false;
    while (!last) {
        if (!bits.refill())
            return std::nullopt;
        last = bits.take(1) != 0;
        const unsigned type = bits.take(2);
        bool ok = false;
        if (type == 0) {
            ok = inflateStored(bits, output);
        } else if (type == 1) {
            const Tables& fixed = fixedTables();
            ok = inflateCodes(bits, output, fixed.literals.data(), fixed.distances.data());
        } else if (type == 2) {
            if (!dynamic)
                dynamic = std::make_unique_for_overwrite<Tables>();
            ok = inflateDynamic(bits, output, *dynamic);
        }
        if (!ok)
            return std::nullopt;
    }

    std::size_t end = 0;
    if (!bits.align(end))
        return std::nullopt;
    const std::size_t produced = static_cast<std::size_t>(output.out - output.base);
    if (gzip) {
        if (size - end < 8 || readLE32(data + end) != crc32_z(0, output.base, produced) ||
            readLE32(data + end + 4) != static_cast<std::uint32_t>(produced))
            return std::nullopt;
    } else {
        if (size - end < 4)
            return std::nullopt;
        const std::uint32_t stated = std::uint32_t(data[end]) << 24 | std::uint32_t(data[end + 1]) << 16 |
                                     std::uint32_t(data[end + 2]) << 8 | data[end + 3];
        if (stated != adler32Of(1, output.base, produced))
            return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(output.base), produced);
}

}  // namespace vdr::util
