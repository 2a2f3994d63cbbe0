#include <vdr/util/fast_inflate.hpp>

#include <vdr/util/adler32.hpp>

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
#include <optional>
#include <string>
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
    std::array<unsigned, 16> first{};
    std::array<unsigned, 16> offsets{};
    unsigned code = 0;
    for (unsigned length = 1; length <= 15; ++length) {
        code = (code + counts[length - 1]) << 1;
        first[length] = code;
        offsets[length] = offsets[length - 1] + counts[length - 1];
    }
    const unsigned symbols = offsets[15] + counts[15];
    std::array<std::uint16_t, 288> sorted;
    std::array<std::uint16_t, 288> codes;
    // The codes of one length are consecutive in code order: counted in a register.
    for (unsigned length = 1; length <= 15; ++length) {
        unsigned next = first[length];
        for (unsigned at = offsets[length]; at < offsets[length] + counts[length]; ++at)
            codes[at] = static_cast<std::uint16_t>(next++);
    }
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        const unsigned length = lengths[symbol];
        if (length != 0)
            sorted[offsets[length]++] = static_cast<std::uint16_t>(symbol);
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
        for (const unsigned end = i + counts[length]; i < end; ++i)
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

// Where the decoding of one block of Huffman codes stands. The next
// literal/length entry is looked up as soon as its bits are known, before the
// output is written: a refill only adds bits above those held.
struct CodeState {
    BitReader in;
    Output* output;
    std::uint8_t* out;
    std::uint8_t* end;
    const Entry* literals;
    const Entry* distances;
    Entry entry;
};

constexpr std::uint64_t kLiteralMask = (1u << kLiteralBits) - 1;
constexpr std::uint64_t kDistanceMask = (1u << kDistanceBits) - 1;

CodeState startCodes(const BitReader& bits, Output& output, const Entry* literals, const Entry* distances) {
    CodeState s{bits, &output, output.out, output.end, literals, distances, 0};
    s.in.refill();
    s.entry = literals[s.in.buffer & kLiteralMask];
    return s;
}

enum class Step { Going, Ended, Failed };

// Room for `need` more bytes of output. Only the output is handed on, so
// that the state itself can stay in registers.
[[gnu::always_inline]] inline bool makeRoom(CodeState& s, std::size_t need) {
    s.output->out = s.out;
    if (!s.output->grow(need))
        return false;
    s.out = s.output->out;
    s.end = s.output->end;
    return true;
}

// One literal or two, or one match; the end code ends the block, anything
// doubtful fails it.
[[gnu::always_inline]] inline Step stepCodes(CodeState& s) {
    BitReader& in = s.in;
    // At least 15 bits were held when the entry was looked up.
    if (!in.refill())
        return Step::Failed;
    Entry entry = s.entry;
    if (entryKind(entry) == Literal) {
        std::uint8_t* const out = s.out;
        if (s.end - out >= 4) [[likely]] {
            // Up to four literals of at most kLiteralBits each fit in the bits
            // held after a refill, with the lookup of a fifth.
            in.drop(entryBits(entry));
            out[0] = static_cast<std::uint8_t>(entryValue(entry));
            entry = s.literals[in.buffer & kLiteralMask];
            std::size_t written = 1;
            if (entryKind(entry) == Literal) {
                in.drop(entryBits(entry));
                out[1] = static_cast<std::uint8_t>(entryValue(entry));
                entry = s.literals[in.buffer & kLiteralMask];
                written = 2;
                if (entryKind(entry) == Literal) {
                    in.drop(entryBits(entry));
                    out[2] = static_cast<std::uint8_t>(entryValue(entry));
                    entry = s.literals[in.buffer & kLiteralMask];
                    written = 3;
                    if (entryKind(entry) == Literal) {
                        in.drop(entryBits(entry));
                        out[3] = static_cast<std::uint8_t>(entryValue(entry));
                        entry = s.literals[in.buffer & kLiteralMask];
                        written = 4;
                    }
                }
            }
            s.out = out + written;
            s.entry = entry;
            return Step::Going;
        }
        // Near the end of the room: one literal at a time.
        in.drop(entryBits(entry));
        const unsigned literal = entryValue(entry);
        entry = s.literals[in.buffer & kLiteralMask];
        if (s.out == s.end && !makeRoom(s, 1))
            return Step::Failed;
        *s.out++ = static_cast<std::uint8_t>(literal);
        s.entry = entry;
        return Step::Going;
    }
    if (entryKind(entry) == Subtable) {
        in.drop(kLiteralBits);
        entry = s.literals[entryValue(entry) + (in.buffer & ((1u << entryExtra(entry)) - 1))];
        if (entryKind(entry) == Literal) {
            in.drop(entryBits(entry));
            if (s.out == s.end && !makeRoom(s, 1))
                return Step::Failed;
            *s.out++ = static_cast<std::uint8_t>(entryValue(entry));
            s.entry = s.literals[in.buffer & kLiteralMask];
            return Step::Going;
        }
    }
    const unsigned kind = entryKind(entry);
    if (kind != Base) {
        if (kind == End) {
            in.drop(entryBits(entry));
            return Step::Ended;
        }
        return Step::Failed;
    }
    in.drop(entryBits(entry));
    const unsigned length = entryValue(entry) + in.take(entryExtra(entry));
    entry = s.distances[in.buffer & kDistanceMask];
    if (entryKind(entry) == Subtable) {
        in.drop(kDistanceBits);
        entry = s.distances[entryValue(entry) + (in.buffer & ((1u << entryExtra(entry)) - 1))];
    }
    if (entryKind(entry) != Base)
        return Step::Failed;
    in.drop(entryBits(entry));
    const std::size_t distance = entryValue(entry) + in.take(entryExtra(entry));
    // Up to 48 bits are gone: refill before the next lookup.
    in.refill();
    s.entry = s.literals[in.buffer & kLiteralMask];
    if (distance > static_cast<std::size_t>(s.out - s.output->base))
        return Step::Failed;
    if (length > static_cast<std::size_t>(s.end - s.out) && !makeRoom(s, length))
        return Step::Failed;
    copyMatch(s.out, distance, length);
    s.out += length;
    return Step::Going;
}

// A lane's literals alone: only the bits, the input, the output and the next
// entry stay live, so that three lanes fit the registers together. Each
// round refills once and writes up to four literals; it stops before any
// other code and unless 8 bytes of input and 4 of room remain, leaving the
// rest to stepCodes. Only the low byte of `left` counts: whole entries are
// taken from it (their code bits are their low byte), which borrows nothing
// from it while no more bits are taken than held.
struct Sprint {
    std::uint64_t buffer;
    std::uint32_t left;
    const std::uint8_t* in;
    std::uint8_t* out;
    Entry entry;

    explicit Sprint(const CodeState& s)
        : buffer(s.in.buffer), left(s.in.left), in(s.in.in), out(s.out), entry(s.entry) {}
    void store(CodeState& s) const {
        s.in.buffer = buffer;
        s.in.left = left & 0xff;
        s.in.in = in;
        s.out = out;
        s.entry = entry;
    }
    static bool literal(Entry e) { return (e & 0xf000u) == 0; }
    // Rounds that may run without a check: each reads 8 bytes and keeps 1
    // of them at least, and writes 4.
    std::size_t rounds(const std::uint8_t* inEnd, const std::uint8_t* outEnd) const {
        if (!literal(entry) || inEnd - in < 8 || outEnd - out < 4)
            return 0;
        return std::min(static_cast<std::size_t>(inEnd - in - 8) / 7 + 1, static_cast<std::size_t>(outEnd - out) / 4);
    }
    [[gnu::always_inline]] bool round(const Entry* literals) {
        buffer |= load64(in) << (left & 63);
        in += 7 - ((left >> 3) & 7);
        left |= 56;
        for (int k = 0; k < 4; ++k) {
            const Entry e = entry;
            // The literal is the entry's third byte.
            out[k] = static_cast<std::uint8_t>(std::rotr(e, 16));
            buffer >>= e & 63;
            left -= e;
            entry = literals[buffer & kLiteralMask];
            if (!literal(entry)) {
                out += k + 1;
                return false;
            }
        }
        out += 4;
        return true;
    }
};

// The lanes' literals side by side until one of them meets another code or
// nears its end. All take the same table, as the segments of one block do.
template <std::size_t... L>
[[gnu::always_inline]] inline void sprintTogether(CodeState* const* states, std::index_sequence<L...>) {
    const Entry* const literals = states[0]->literals;
    if (((states[L]->literals != literals) || ...))
        return;
    Sprint sprints[] = {Sprint(*states[L])...};
    for (;;) {
        std::size_t n = std::min({sprints[L].rounds(states[L]->in.end, states[L]->end)...});
        if (n == 0)
            break;
        // Every lane takes its round: no short circuit.
        while (n-- != 0 && (int(sprints[L].round(literals)) & ...)) {
        }
    }
    (sprints[L].store(*states[L]), ...);
}

// Processors with BMI2 shift by any register, without the moves the older
// shifts need: the hot loops are built for both and chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__BMI2__)
#define VDR_INFLATE_BMI2 1
const bool kHasBmi2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
}();

[[gnu::target("bmi2")]] Step stepAloneBmi2(CodeState& state) {
    // A copy the compiler keeps in registers: the output cannot alias it.
    CodeState s = state;
    Step step;
    while ((step = stepCodes(s)) == Step::Going) {
    }
    state = s;
    return step;
}
#endif

// The block's codes up to its end code; false on anything doubtful.
bool inflateCodes(BitReader& bits, Output& output, const Entry* literals, const Entry* distances) {
    CodeState s = startCodes(bits, output, literals, distances);
    Step step;
#ifdef VDR_INFLATE_BMI2
    if (kHasBmi2) {
        step = stepAloneBmi2(s);
    } else
#endif
    {
        while ((step = stepCodes(s)) == Step::Going) {
        }
    }
    output.out = s.out;
    bits = s.in;
    return step == Step::Ended;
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

// Reads a dynamic block's code lengths into tables; false when zlib would refuse them.
bool readDynamicTables(BitReader& bits, Tables& tables) {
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
    return buildTable(lengths.data() + literalCount, distanceCount, kDistanceBits, Incomplete::OneBitOrNone,
                      tables.distances.data(), tables.distances.size(),
                      [](unsigned symbol) { return distanceEntry(symbol); });
}

bool inflateDynamic(BitReader& bits, Output& output, Tables& tables) {
    return readDynamicTables(bits, tables) &&
           inflateCodes(bits, output, tables.literals.data(), tables.distances.data());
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

// Our encoder cuts inputs of mostly literals into segments, each ended by an
// empty stored block whose length bytes (00 00 ff ff) are byte-aligned, with
// no match reaching back across. Such segments decode side by side: each
// one's chain of table lookups runs while the others wait on theirs. Every
// guess is checked (a segment ends exactly where the next was guessed to
// start, no match reaches before its segment, the checksum of the whole);
// any doubt leaves the stream to the decoding from its start.
constexpr std::size_t kMaxSegments = 1024;
constexpr std::size_t kSegmentedAtLeast = 1024;
constexpr std::size_t kLanes = 3;

// The offsets of the bytes 00 00 ff ff from `from` on, at most `most` of them.
std::size_t findMarkers(const std::uint8_t* data, std::size_t from, std::size_t size, std::size_t* found,
                        std::size_t most) {
    std::size_t count = 0;
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    const auto at = [&](std::size_t offset) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + offset));
    };
    for (; i + 19 <= size; i += 16) {
        const __m128i zeros = _mm_and_si128(_mm_cmpeq_epi8(at(i), zero), _mm_cmpeq_epi8(at(i + 1), zero));
        const __m128i full = _mm_and_si128(_mm_cmpeq_epi8(at(i + 2), ones), _mm_cmpeq_epi8(at(i + 3), ones));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(zeros, full)));
        while (mask) {
            found[count++] = i + static_cast<unsigned>(std::countr_zero(mask));
            if (count == most)
                return count;
            mask &= mask - 1;
        }
    }
#endif
    for (; i + 4 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0xff && data[i + 3] == 0xff) {
            found[count++] = i;
            if (count == most)
                return count;
        }
    }
    return count;
}

struct Lane {
    BitReader bits;
    Output output;
    Tables* first;  // the codes of the segment's first block
    Tables* later;  // of the blocks after it
    bool lastSegment;
    std::size_t start;   // where the segment begins
    std::size_t marker;  // where the segment's end must be, unless it is the last
    CodeState codes{};
    bool started = false;
    bool finalBlock = false;
    bool done = false;
};

// The header of the first segment's first block, which our encoder sends
// again, bit for bit, after each cut within the block: later segments that
// start with the same bits take the tables built for it.
struct SharedHeader {
    std::size_t start = 0;
    std::size_t bits = 0;
    const Tables* tables = nullptr;
};

std::size_t bitPosition(const BitReader& bits) {
    return static_cast<std::size_t>(bits.in - bits.begin + bits.overread) * 8 - bits.left;
}

// Whether the segment starts with the shared header's bits, but for the
// first (which tells the final block).
bool sameHeader(const std::uint8_t* data, std::size_t size, const SharedHeader& shared, std::size_t start) {
    const std::size_t whole = shared.bits / 8;
    const unsigned rest = shared.bits % 8;
    if (!shared.tables || whole < 2 || size - start < whole + (rest ? 1 : 0))
        return false;
    const std::uint8_t* a = data + shared.start;
    const std::uint8_t* b = data + start;
    return ((a[0] ^ b[0]) & 0xfe) == 0 && std::memcmp(a + 1, b + 1, whole - 1) == 0 &&
           (rest == 0 || ((a[whole] ^ b[whole]) & ((1u << rest) - 1)) == 0);
}

// The next block's header: a block of codes, or the segment's end.
bool beginBlock(Lane& lane, const std::uint8_t* data, std::size_t size, SharedHeader* shared) {
    BitReader& bits = lane.bits;
    const bool first = !lane.started;
    lane.started = true;
    if (first && shared && sameHeader(data, size, *shared, lane.start)) {
        const bool last = (data[lane.start] & 1) != 0;
        if (last && !lane.lastSegment)
            return false;
        lane.finalBlock = last;
        bits.restart(lane.start + shared->bits / 8);
        bits.refill();
        bits.drop(shared->bits % 8);
        lane.codes = startCodes(bits, lane.output, shared->tables->literals.data(), shared->tables->distances.data());
        return true;
    }
    if (!bits.refill())
        return false;
    const bool last = bits.take(1) != 0;
    const unsigned type = bits.take(2);
    if (type == 0) {
        std::size_t offset = 0;
        if (last || lane.lastSegment || !bits.align(offset) || offset != lane.marker)
            return false;
        lane.done = true;
        return true;
    }
    if (last && !lane.lastSegment)
        return false;
    lane.finalBlock = last;
    if (type == 1) {
        const Tables& fixed = fixedTables();
        lane.codes = startCodes(bits, lane.output, fixed.literals.data(), fixed.distances.data());
        return true;
    }
    Tables& tables = first ? *lane.first : *lane.later;
    if (type != 2 || !readDynamicTables(bits, tables))
        return false;
    // The first segment's first header is the one the others may share.
    if (first && shared && !shared->tables) {
        shared->start = lane.start;
        shared->bits = bitPosition(bits) - lane.start * 8;
        shared->tables = &tables;
    }
    lane.codes = startCodes(bits, lane.output, tables.literals.data(), tables.distances.data());
    return true;
}

bool endBlock(Lane& lane, const std::uint8_t* data, std::size_t size) {
    lane.bits = lane.codes.in;
    lane.output.out = lane.codes.out;
    if (lane.finalBlock) {
        lane.done = true;
        return true;
    }
    return beginBlock(lane, data, size, nullptr);
}

// Steps the lanes' codes together until one of them stops. Copies of the
// states, which the compiler keeps in registers: the output cannot alias them.
template <std::size_t... L>
[[gnu::always_inline]] inline void stepLanesOf(Lane* const* lanes, Step* steps, std::index_sequence<L...> lanesOf) {
    CodeState states[] = {lanes[L]->codes...};
    CodeState* const pointers[] = {&states[L]...};
    do {
        if constexpr (sizeof...(L) > 1)
            sprintTogether(pointers, lanesOf);
        ((steps[L] = stepCodes(states[L])), ...);
    } while (((steps[L] == Step::Going) && ... && true));
    ((lanes[L]->codes = states[L]), ...);
}

[[gnu::always_inline]] inline void stepLanes(Lane* const* lanes, std::size_t count, Step* steps) {
    static_assert(kLanes == 3);
    if (count == 3)
        stepLanesOf(lanes, steps, std::make_index_sequence<3>{});
    else if (count == 2)
        stepLanesOf(lanes, steps, std::make_index_sequence<2>{});
    else
        stepLanesOf(lanes, steps, std::make_index_sequence<1>{});
}

#ifdef VDR_INFLATE_BMI2
[[gnu::target("bmi2")]] void stepLanesBmi2(Lane* const* lanes, std::size_t count, Step* steps) {
    stepLanes(lanes, count, steps);
}
#endif

void stepTogether(Lane* const* lanes, std::size_t count, Step* steps) {
#ifdef VDR_INFLATE_BMI2
    if (kHasBmi2)
        return stepLanesBmi2(lanes, count, steps);
#endif
    stepLanes(lanes, count, steps);
}

bool inflateSegments(const std::uint8_t* data, std::size_t size, std::size_t maxSize, std::string& result) {
    std::array<std::size_t, kMaxSegments> markers;
    const std::size_t found = findMarkers(data, 2, size, markers.data(), markers.size());
    if (found == 0 || found == markers.size())
        return false;
    const std::size_t segments = found + 1;
    const auto startOf = [&](std::size_t segment) { return segment == 0 ? std::size_t(2) : markers[segment - 1] + 4; };
    thread_local std::array<Scratch, kLanes> scratch;
    // One set of tables per lane, and one more for the blocks after the first
    // lane's first, whose tables the other lanes may be using.
    thread_local std::array<std::unique_ptr<Tables>, kLanes + 1> tables;
    for (auto& set : tables) {
        if (!set)
            set = std::make_unique_for_overwrite<Tables>();
    }
    struct Trim {
        ~Trim() {
            for (auto& kept : scratch) {
                if (kept.size > kKeptScratch)
                    kept = Scratch{};
            }
        }
    } trim;
    result.clear();
    std::size_t end = 0;
    for (std::size_t first = 0; first < segments; first += kLanes) {
        const std::size_t count = std::min(kLanes, segments - first);
        std::array<std::optional<Lane>, kLanes> lanes;
        SharedHeader shared;
        for (std::size_t l = 0; l < count; ++l) {
            const std::size_t segment = first + l;
            const bool lastSegment = segment + 1 == segments;
            const std::size_t start = startOf(segment);
            const std::size_t stop = lastSegment ? size : markers[segment];
            if (stop < start)
                return false;
            Tables* later = l == 0 ? tables[kLanes].get() : tables[l].get();
            Lane& lane = lanes[l].emplace(Lane{BitReader{data, data + start, data + size}, Output{scratch[l], maxSize},
                                               tables[l].get(), later, lastSegment, start, stop});
            lane.output.reserve(std::min((stop - start) * 4 + 1024, maxSize));
            if (!beginBlock(lane, data, size, &shared))
                return false;
        }
        for (;;) {
            std::array<Lane*, kLanes> going{};
            std::size_t m = 0;
            for (std::size_t l = 0; l < count; ++l) {
                if (!lanes[l]->done)
                    going[m++] = &*lanes[l];
            }
            if (m == 0)
                break;
            std::array<Step, kLanes> steps{};
            stepTogether(going.data(), m, steps.data());
            for (std::size_t i = 0; i < m; ++i) {
                if (steps[i] == Step::Failed || (steps[i] == Step::Ended && !endBlock(*going[i], data, size)))
                    return false;
            }
        }
        std::size_t produced = 0;
        for (std::size_t l = 0; l < count; ++l)
            produced += static_cast<std::size_t>(lanes[l]->output.out - lanes[l]->output.base);
        if (maxSize - result.size() < produced)
            return false;
        // The first segments tell about how long the rest are; a guess
        // bounded by the input, should later segments not be what they seem.
        if (first == 0)
            result.reserve(std::min({produced / count * segments + 64, produced + size * 8, maxSize}));
        for (std::size_t l = 0; l < count; ++l) {
            const Output& output = lanes[l]->output;
            result.append(reinterpret_cast<const char*>(output.base),
                          static_cast<std::size_t>(output.out - output.base));
        }
        if (first + count == segments && !lanes[count - 1]->bits.align(end))
            return false;
    }
    if (size - end < 4)
        return false;
    const std::uint32_t stated = std::uint32_t(data[end]) << 24 | std::uint32_t(data[end + 1]) << 16 |
                                 std::uint32_t(data[end + 2]) << 8 | data[end + 3];
    return stated == adler32(1, reinterpret_cast<const std::uint8_t*>(result.data()), result.size());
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

    // Our own encoder's streams may be cut into segments that decode side by
    // side; it cuts none that would be this short.
    if (data[0] == 0x78 && data[1] == 0x01 && size >= kSegmentedAtLeast) {
        std::string result;
        if (inflateSegments(data, size, maxSize, result))
            return result;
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
        if (stated != adler32(1, output.base, produced))
            return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(output.base), produced);
}

}  // namespace vdr::util
