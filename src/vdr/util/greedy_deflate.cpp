#include <vdr/util/greedy_deflate.hpp>

#include <vdr/util/adler32.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vdr::util {

namespace {

// The greedy encoder: deflate's length and distance codes, base values and extra bits.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code lengths' own code lengths.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kLiteralSymbols = 286;
constexpr int kDistanceSymbols = 30;
constexpr int kEndOfBlock = 256;
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMaxMatch = 258;

struct CodeTables {
    std::uint8_t lengthCode[256]{};    // match length - 3
    std::uint8_t distanceCode[512]{};  // distance - 1 below 256, else 256 + ((distance - 1) >> 7)
    constexpr CodeTables() {
        for (int code = 0; code < 29; ++code) {
            for (int i = 0; i < (1 << kLengthExtra[code]); ++i) {
                const int length = kLengthBase[code] + i;
                if (length <= 258)
                    lengthCode[length - 3] = std::uint8_t(code);
            }
        }
        lengthCode[255] = 28;
        for (int code = 0; code < 30; ++code) {
            for (int i = 0; i < (1 << kDistanceExtra[code]); ++i) {
                const int d = kDistanceBase[code] + i - 1;
                distanceCode[d < 256 ? d : 256 + (d >> 7)] = std::uint8_t(code);
            }
        }
    }
};
constexpr CodeTables kTables;

int distanceCodeOf(std::uint32_t distanceMinusOne) {
    return kTables.distanceCode[distanceMinusOne < 256 ? distanceMinusOne : 256 + (distanceMinusOne >> 7)];
}

// Code lengths of at most maxBits for the symbols with a nonzero count: the
// lengths of a Huffman tree, whose code is complete. When the tree grows too
// deep the counts are halved (none below 1) and the tree built again; equal
// counts at last give a balanced tree. Needs two symbols with a nonzero count
// at least, and no more than 2^maxBits.
void buildLengths(const std::uint32_t* counts, int symbols, int maxBits, std::uint8_t* lengths) {
    // Leaves as one number each, the count above the symbol: sorted by count, then symbol.
    std::uint64_t leaves[kLiteralSymbols];
    int used = 0;
    std::uint32_t largest = 0;
    for (int s = 0; s < symbols; ++s) {
        lengths[s] = 0;
        if (counts[s]) {
            leaves[used++] = std::uint64_t(counts[s]) << 9 | std::uint64_t(s);
            largest = std::max(largest, counts[s]);
        }
    }
    if (used <= 40) {
        // Few symbols (the code lengths' and the distances' codes): sorted in place.
        for (int i = 1; i < used; ++i) {
            const std::uint64_t v = leaves[i];
            int j = i;
            for (; j > 0 && leaves[j - 1] > v; --j)
                leaves[j] = leaves[j - 1];
            leaves[j] = v;
        }
    } else if (largest < (1u << 16)) {
        // A block's counts fit 16 bits: two stable passes of a counting sort
        // over bytes of the count, the symbols already in order.
        std::uint64_t scratch[kLiteralSymbols];
        for (const int shift : {9, 17}) {
            int start[257] = {};
            for (int i = 0; i < used; ++i)
                ++start[((leaves[i] >> shift) & 0xff) + 1];
            for (int b = 0; b < 256; ++b)
                start[b + 1] += start[b];
            for (int i = 0; i < used; ++i)
                scratch[start[(leaves[i] >> shift) & 0xff]++] = leaves[i];
            std::copy(scratch, scratch + used, leaves);
        }
    } else {
        std::sort(leaves, leaves + used);
    }
    std::uint64_t weight[kLiteralSymbols + 1];
    int parent[2 * kLiteralSymbols + 1];
    int depth[2 * kLiteralSymbols + 1];
    for (std::uint64_t halving = 0;; ++halving) {
        // Halving keeps the order: the leaves stay sorted.
        for (int i = 0; i < used; ++i) {
            std::uint64_t w = leaves[i] >> 9;
            for (std::uint64_t h = 0; h < halving; ++h)
                w = (w + 1) >> 1;
            weight[i] = w;
        }
        // Two queues: the sorted leaves and the inner nodes, made in rising
        // weight. Each queue ends in a weight no other reaches, so that the
        // picks need no branches (whose outcome no predictor guesses).
        constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
        weight[used] = kNone;
        std::uint64_t innerWeight[kLiteralSymbols + 1];
        int leaf = 0;
        int inner = 0;
        for (int node = used; node < 2 * used - 1; ++node) {
            innerWeight[node - used] = kNone;
            int pick[2];
            std::uint64_t sum = 0;
            for (int& p : pick) {
                const std::uint64_t leafWeight = weight[leaf];
                const std::uint64_t innerWeightNow = innerWeight[inner];
                const bool fromLeaves = leafWeight <= innerWeightNow;
                p = fromLeaves ? leaf : used + 1 + inner;
                sum += fromLeaves ? leafWeight : innerWeightNow;
                leaf += fromLeaves;
                inner += !fromLeaves;
            }
            innerWeight[node - used] = sum;
            parent[pick[0]] = parent[pick[1]] = node + 1;
        }
        // Nodes at used + 1 + k for the inner node k, the root last.
        const int root = 2 * used - 1;
        depth[root] = 0;
        int deepest = 0;
        for (int node = root - 1; node > used; --node) {
            depth[node] = depth[parent[node]] + 1;
            deepest = std::max(deepest, depth[node]);
        }
        for (int node = used - 1; node >= 0; --node) {
            depth[node] = depth[parent[node]] + 1;
            deepest = std::max(deepest, depth[node]);
        }
        if (deepest <= maxBits)
            break;
    }
    for (int i = 0; i < used; ++i)
        lengths[leaves[i] & 511] = std::uint8_t(depth[i]);
}

// Canonical codes for the lengths, bit-reversed: deflate sends codes from their first bit on.
void buildCodes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes) {
    int count[16] = {};
    for (int s = 0; s < symbols; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    int next[16] = {};
    int code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < symbols; ++s) {
        const int bits = lengths[s];
        if (!bits) {
            codes[s] = 0;
            continue;
        }
        // Reversed by swapping halves, quarters, ... of 16 bits, then shifted down.
        unsigned v = unsigned(next[bits]++);
        v = ((v >> 1) & 0x5555u) | ((v & 0x5555u) << 1);
        v = ((v >> 2) & 0x3333u) | ((v & 0x3333u) << 2);
        v = ((v >> 4) & 0x0f0fu) | ((v & 0x0f0fu) << 4);
        v = ((v >> 8) & 0x00ffu) | ((v & 0x00ffu) << 8);
        const unsigned reversed = v >> (16 - bits);
        codes[s] = std::uint16_t(reversed);
    }
}

// A code of one symbol is not complete: a second one gets a count it never uses.
void useTwoAtLeast(std::uint32_t* counts, int symbols) {
    int used = 0;
    for (int s = 0; s < symbols; ++s)
        used += counts[s] != 0;
    for (int s = 0; used < 2 && s < symbols; ++s) {
        if (!counts[s]) {
            counts[s] = 1;
            ++used;
        }
    }
}

class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : start_(out), at_(out) {}
    void put(std::uint64_t value, unsigned bits) {
        buffer_ |= value << count_;
        count_ += bits;
    }
    // Writes the whole bytes; needs 8 bytes of room past position().
    void flush() {
        std::memcpy(at_, &buffer_, 8);
        at_ += count_ >> 3;
        buffer_ >>= count_ & 56;
        count_ &= 7;
    }
    // Pads to the next byte and flushes.
    void align() {
        count_ = (count_ + 7) & ~7u;
        flush();
    }
    // Flushes and pads the last byte.
    std::size_t finish() {
        align();
        return position();
    }
    std::size_t position() const { return static_cast<std::size_t>(at_ - start_); }

private:
    std::uint8_t* start_;
    std::uint8_t* at_;
    std::uint64_t buffer_ = 0;
    unsigned count_ = 0;
};

constexpr std::size_t kBlockSymbols = 32768;

// Literals, then a match of `length` bytes `distance` back (none when length is 0).
struct Sequence {
    std::uint32_t literals;
    std::uint16_t length;
    std::uint16_t distance;
};

// One block's codes as sequences over the input from `start` on. Literals
// are counted when the block is written, lengths and distances as they come.
// Cuts between segments within one block at most: segments that are cut
// hold 7 KB of literals at least.
constexpr std::size_t kMaxCuts = 8;

struct Block {
    std::uint32_t literalCounts[kLiteralSymbols];
    std::uint32_t distanceCounts[kDistanceSymbols];
    Sequence sequences[kBlockSymbols];
    std::size_t count = 0;
    std::size_t symbols = 0;
    std::size_t start = 0;
    // Where segments end: before these sequences. All of the block's
    // segments share its codes, each one sent again after its cut.
    std::size_t cuts[kMaxCuts];
    std::size_t cutCount = 0;
    void clear(std::size_t from) {
        std::memset(literalCounts, 0, sizeof(literalCounts));
        std::memset(distanceCounts, 0, sizeof(distanceCounts));
        count = 0;
        symbols = 0;
        start = from;
        cutCount = 0;
    }
    // The first sequence after the last cut.
    std::size_t segmentStart() const { return cutCount ? cuts[cutCount - 1] : 0; }
};

// Blocks of fewer codes take deflate's fixed codes: building and sending
// codes of their own would cost more than they save.
constexpr std::size_t kFixedCodesBelow = 512;

// A code with its length above it: code | bits << 16.
constexpr std::uint32_t packCode(unsigned code, unsigned bits) {
    return code | bits << 16;
}

// The fixed codes of the format, packed.
struct FixedCodes {
    std::uint32_t literals[kLiteralSymbols];
    std::uint32_t distances[kDistanceSymbols];
    std::uint16_t literalCodes[256];
    std::uint8_t literalBits[256];
    FixedCodes() {
        // The codes are those of all 288 and 32 symbols, of which two of each are never sent.
        std::uint8_t lengths[288];
        std::uint16_t codes[288];
        for (int s = 0; s < 288; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        buildCodes(lengths, 288, codes);
        for (int s = 0; s < kLiteralSymbols; ++s)
            literals[s] = packCode(codes[s], lengths[s]);
        std::copy(codes, codes + 256, literalCodes);
        std::copy(lengths, lengths + 256, literalBits);
        std::fill(lengths, lengths + 32, std::uint8_t(5));
        buildCodes(lengths, 32, codes);
        for (int s = 0; s < kDistanceSymbols; ++s)
            distances[s] = packCode(codes[s], lengths[s]);
    }
};

std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Blocks of this many literals and more count half of them, every other 8
// bytes of their runs, and give every byte a code: their counts need not be
// exact, and counting costs about as much as all else but writing the codes.
constexpr std::size_t kSampledLiteralsFrom = 16384;

// Adds the block's literals to its counts: four tables in turn, so that
// repeated bytes do not wait on each other's increments.
void countLiterals(const std::uint8_t* in, Block& block) {
    std::size_t literals = 0;
    for (std::size_t s = 0; s < block.count; ++s)
        literals += block.sequences[s].literals;
    const bool sampled = literals >= kSampledLiteralsFrom;
    const std::size_t stride = sampled ? 16 : 8;
    // Counts of the sampled runs weigh twice, those of the rest once (the last table).
    std::uint32_t tables[5][256] = {};
    const std::uint8_t* p = in + block.start;
    for (std::size_t s = 0; s < block.count; ++s) {
        const Sequence sequence = block.sequences[s];
        const std::uint8_t* const end = p + sequence.literals;
        // Bytes loaded one by one: an increment each, without the shifts
        // that taking them out of a word would cost.
        for (; std::size_t(end - p) >= stride; p += stride) {
            ++tables[0][p[0]];
            ++tables[1][p[1]];
            ++tables[2][p[2]];
            ++tables[3][p[3]];
            ++tables[0][p[4]];
            ++tables[1][p[5]];
            ++tables[2][p[6]];
            ++tables[3][p[7]];
        }
        for (; p < end; ++p)
            ++tables[4][*p];
        p += sequence.length;
    }
    const std::uint32_t weight = sampled ? 2 : 1;
    for (int b = 0; b < 256; ++b) {
        const std::uint32_t count = weight * (tables[0][b] + tables[1][b] + tables[2][b] + tables[3][b]) + tables[4][b];
        block.literalCounts[b] += sampled ? std::max<std::uint32_t>(count, 1) : count;
    }
}

// The block's codes and its end. Literals go `perFlush` at a time between
// flushes, which leave at most 7 bits behind: perFlush literals of the
// longest literal code fit the other 57. A match takes at most 48 bits.
template <int perFlush>
// The literals' codes and lengths come apart (codes, bits), each loaded as it
// is used; literals has them packed, with those of lengths and the end.
[[gnu::always_inline]] inline void writeSequencesWith(BitWriter& writer, const std::uint8_t*& at, const Sequence* first,
                                                      const Sequence* last, const std::uint16_t* codes,
                                                      const std::uint8_t* bits, const std::uint32_t* literals,
                                                      const std::uint32_t* distances) {
    // A copy the compiler keeps in registers: the output cannot alias it.
    BitWriter out = writer;
    const std::uint8_t* p = at;
    for (const Sequence* s = first; s != last; ++s) {
        const Sequence sequence = *s;
        const std::uint8_t* const end = p + sequence.literals;
        if (sequence.literals >= unsigned(perFlush)) {
            for (const std::uint8_t* const last = end - perFlush; p <= last; p += perFlush) {
                for (int k = 0; k < perFlush; ++k)
                    out.put(codes[p[k]], bits[p[k]]);
                out.flush();
            }
        }
        for (; p < end; ++p)
            out.put(codes[*p], bits[*p]);
        out.flush();
        if (!sequence.length)
            continue;
        const unsigned length = sequence.length;
        const unsigned lengthCode = kTables.lengthCode[length - 3];
        const std::uint32_t lengthBits = literals[257 + lengthCode];
        out.put((lengthBits & 0xffff) | std::uint64_t(length - kLengthBase[lengthCode]) << (lengthBits >> 16),
                (lengthBits >> 16) + kLengthExtra[lengthCode]);
        const unsigned distance = sequence.distance;
        const int distanceCode = distanceCodeOf(distance - 1);
        const std::uint32_t distanceBits = distances[distanceCode];
        out.put((distanceBits & 0xffff) | std::uint64_t(distance - kDistanceBase[distanceCode]) << (distanceBits >> 16),
                (distanceBits >> 16) + kDistanceExtra[distanceCode]);
        out.flush();
        p += length;
    }
    const std::uint32_t end = literals[kEndOfBlock];
    out.put(end & 0xffff, end >> 16);
    out.flush();
    writer = out;
    at = p;
}

// Processors with BMI2 shift by any register, without the moves the older
// shifts need: the hot loop is built for both and chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__BMI2__)
#define VDR_DEFLATE_BMI2 1
const bool kHasBmi2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
}();

template <int perFlush>
[[gnu::target("bmi2")]] void writeSequencesBmi2(BitWriter& writer, const std::uint8_t*& at, const Sequence* first,
                                                const Sequence* last, const std::uint16_t* codes,
                                                const std::uint8_t* bits, const std::uint32_t* literals,
                                                const std::uint32_t* distances) {
    writeSequencesWith<perFlush>(writer, at, first, last, codes, bits, literals, distances);
}
#endif

template <int perFlush>
void writeSequences(BitWriter& writer, const std::uint8_t*& at, const Sequence* first, const Sequence* last,
                    const std::uint16_t* codes, const std::uint8_t* bits, const std::uint32_t* literals,
                    const std::uint32_t* distances) {
#ifdef VDR_DEFLATE_BMI2
    if (kHasBmi2)
        return writeSequencesBmi2<perFlush>(writer, at, first, last, codes, bits, literals, distances);
#endif
    writeSequencesWith<perFlush>(writer, at, first, last, codes, bits, literals, distances);
}

// One block of the sequences gathered: with codes of its own (dynamic), or
// the fixed ones when it is short.
// The end of a segment: an empty stored block, its length bytes aligned.
void writeCut(BitWriter& out) {
    out.put(0, 3);
    out.align();
    out.put(0xffff0000u, 32);
    out.flush();
}

// The block's sequences, one piece per segment: each piece's header (from
// writeHeader, last telling the final piece), its codes and its end, and
// after each cut the end of a segment.
template <typename WriteHeader, typename WriteCodes>
void writePieces(BitWriter& out, const std::uint8_t* in, const Block& block, bool last, WriteHeader writeHeader,
                 WriteCodes writeCodes) {
    const std::uint8_t* at = in + block.start;
    std::size_t from = 0;
    for (std::size_t piece = 0; piece <= block.cutCount; ++piece) {
        const bool cut = piece < block.cutCount;
        const std::size_t to = cut ? block.cuts[piece] : block.count;
        if (to > from || (!cut && last)) {
            writeHeader(!cut && last);
            writeCodes(at, block.sequences + from, block.sequences + to);
        }
        if (cut)
            writeCut(out);
        from = to;
    }
}

// One block of the sequences gathered: with codes of its own (dynamic), or
// the fixed ones when it is short.
void writeBlock(BitWriter& writer, const std::uint8_t* in, Block& block, bool last) {
    // A copy the compiler keeps in registers: the output cannot alias it.
    BitWriter out = writer;
    if (block.symbols < kFixedCodesBelow) {
        static const FixedCodes fixed;
        writePieces(
            out, in, block, last,
            [&](bool final) {
                out.put(final ? 1 : 0, 1);
                out.put(1, 2);
            },
            [&](const std::uint8_t*& at, const Sequence* first, const Sequence* end) {
                writeSequences<5>(out, at, first, end, fixed.literalCodes, fixed.literalBits, fixed.literals,
                                  fixed.distances);
            });
        writer = out;
        return;
    }
    countLiterals(in, block);
    block.literalCounts[kEndOfBlock] = 1;
    useTwoAtLeast(block.literalCounts, kLiteralSymbols);
    useTwoAtLeast(block.distanceCounts, kDistanceSymbols);
    std::uint8_t literalLengths[kLiteralSymbols];
    std::uint8_t distanceLengths[kDistanceSymbols];
    buildLengths(block.literalCounts, kLiteralSymbols, 15, literalLengths);
    buildLengths(block.distanceCounts, kDistanceSymbols, 15, distanceLengths);
    int literals = kLiteralSymbols;
    while (literals > 257 && !literalLengths[literals - 1])
        --literals;
    int distances = kDistanceSymbols;
    while (distances > 1 && !distanceLengths[distances - 1])
        --distances;
    std::uint8_t lengths[kLiteralSymbols + kDistanceSymbols];
    std::memcpy(lengths, literalLengths, std::size_t(literals));
    std::memcpy(lengths + literals, distanceLengths, std::size_t(distances));
    const int total = literals + distances;

    // The lengths of both codes in one sequence, runs folded into codes 16 to 18.
    std::uint8_t runs[kLiteralSymbols + kDistanceSymbols];
    std::uint8_t runExtra[kLiteralSymbols + kDistanceSymbols];
    int runCount = 0;
    std::uint32_t lengthCounts[19] = {};
    for (int i = 0; i < total;) {
        const std::uint8_t value = lengths[i];
        int run = 1;
        while (i + run < total && lengths[i + run] == value)
            ++run;
        i += run;
        if (value == 0) {
            while (run >= 11) {
                const int piece = std::min(run, 138);
                runs[runCount] = 18;
                runExtra[runCount++] = std::uint8_t(piece - 11);
                run -= piece;
            }
            if (run >= 3) {
                runs[runCount] = 17;
                runExtra[runCount++] = std::uint8_t(run - 3);
                run = 0;
            }
        } else {
            runs[runCount++] = value;
            --run;
            while (run >= 3) {
                const int piece = std::min(run, 6);
                runs[runCount] = 16;
                runExtra[runCount++] = std::uint8_t(piece - 3);
                run -= piece;
            }
        }
        for (; run > 0; --run)
            runs[runCount++] = value;
    }
    for (int r = 0; r < runCount; ++r)
        ++lengthCounts[runs[r]];
    useTwoAtLeast(lengthCounts, 19);
    std::uint8_t lengthLengths[19];
    std::uint16_t lengthCodes[19];
    buildLengths(lengthCounts, 19, 7, lengthLengths);
    buildCodes(lengthLengths, 19, lengthCodes);
    int listed = 19;
    while (listed > 4 && !lengthLengths[kCodeLengthOrder[listed - 1]])
        --listed;

    const auto writeHeader = [&](bool final) {
        out.put(final ? 1 : 0, 1);
        out.put(2, 2);
        out.put(std::uint32_t(literals - 257), 5);
        out.put(std::uint32_t(distances - 1), 5);
        out.put(std::uint32_t(listed - 4), 4);
        out.flush();
        for (int i = 0; i < listed; ++i) {
            out.put(lengthLengths[kCodeLengthOrder[i]], 3);
            out.flush();
        }
        static constexpr std::uint8_t kRunExtraBits[3] = {2, 3, 7};
        for (int r = 0; r < runCount; ++r) {
            out.put(lengthCodes[runs[r]], lengthLengths[runs[r]]);
            if (runs[r] >= 16)
                out.put(runExtra[r], kRunExtraBits[runs[r] - 16]);
            out.flush();
        }
    };

    std::uint16_t codes[kLiteralSymbols];
    std::uint16_t distanceBits[kDistanceSymbols];
    std::uint32_t literalCodes[kLiteralSymbols];
    std::uint32_t distanceCodes[kDistanceSymbols];
    buildCodes(literalLengths, kLiteralSymbols, codes);
    for (int s = 0; s < kLiteralSymbols; ++s)
        literalCodes[s] = packCode(codes[s], literalLengths[s]);
    buildCodes(distanceLengths, kDistanceSymbols, distanceBits);
    for (int s = 0; s < kDistanceSymbols; ++s)
        distanceCodes[s] = packCode(distanceBits[s], distanceLengths[s]);
    unsigned longest = 0;
    for (int b = 0; b < 256; ++b)
        longest = std::max(longest, unsigned(literalLengths[b]));
    writePieces(out, in, block, last, writeHeader,
                [&](const std::uint8_t*& at, const Sequence* first, const Sequence* end) {
                    if (longest <= 11)
                        writeSequences<5>(out, at, first, end, codes, literalLengths, literalCodes, distanceCodes);
                    else if (longest <= 14)
                        writeSequences<4>(out, at, first, end, codes, literalLengths, literalCodes, distanceCodes);
                    else
                        writeSequences<3>(out, at, first, end, codes, literalLengths, literalCodes, distanceCodes);
                });
    writer = out;
}

// What one thread's greedy encoder keeps between inputs: the hash slots, the
// block being gathered and the output.
struct GreedyState {
    std::vector<std::uint32_t> heads;
    std::uint32_t nextBase = 0;
    std::vector<std::uint8_t> out;
    std::unique_ptr<Block> block = std::make_unique<Block>();
};

// Output kept for the next input up to this size; larger inputs get their own.
constexpr std::size_t kKeptOutput = std::size_t(1) << 20;

// Inputs of mostly literals are cut into independent segments of this many
// bytes at least: each ends with an empty stored block (byte-aligned, so
// that its bytes 00 00 ff ff show where the next begins) and no match
// reaches back across it. An inflate may then decode segments side by side.
constexpr std::size_t kSegmentBytes = 6144;
// At most this many per input below 32 KB per segment.
constexpr std::size_t kSegmentsSideBySide = 3;
constexpr std::size_t kLongestSegment = 32768;

// Shorter inputs are not cut: their codes cost too much to send again.
constexpr std::size_t kSegmentedFrom = 16384;

std::size_t plannedSegments(std::size_t n) {
    const std::size_t bySize = n < kSegmentedFrom ? 1 : std::min(n / kSegmentBytes, kSegmentsSideBySide);
    return std::max({std::size_t(1), bySize, (n + kLongestSegment - 1) / kLongestSegment});
}

}  // namespace

std::optional<std::string> greedyDeflate(std::string_view raw, std::size_t limit) {
    thread_local GreedyState state;
    const auto* in = reinterpret_cast<const std::uint8_t*>(raw.data());
    const std::size_t n = raw.size();
    // Few slots for short inputs, which find few repeats anyway.
    int hashBits = 8;
    while (hashBits < 14 && (std::size_t(1) << hashBits) < n)
        ++hashBits;
    // Slots hold base + position + 1, so that those of earlier inputs (base
    // or less) count as empty: they are cleared only when the numbers run out.
    if (state.heads.empty() || n >= std::numeric_limits<std::uint32_t>::max() - state.nextBase) {
        state.heads.assign(std::size_t(1) << 14, 0);
        state.nextBase = 0;
    }
    const std::uint32_t base = state.nextBase;
    state.nextBase = base + std::uint32_t(n) + 1;
    const std::size_t segments = plannedSegments(n);
    // Literals take at most 15 bits, matches at most 12 per byte they cover;
    // a block's header at most 600 bytes, a segment's end 5; 8 bytes of room
    // for the last flush.
    const std::size_t capacity = 2 * n + (n / kBlockSymbols + segments + 2) * 608 + 64;
    std::vector<std::uint8_t> own;
    std::vector<std::uint8_t>& buffer = capacity <= kKeptOutput ? state.out : own;
    if (buffer.size() < capacity)
        buffer.resize(capacity);
    std::uint8_t* const out = buffer.data();
    out[0] = 0x78;  // deflate with a 32 KB window
    out[1] = 0x01;  // no dictionary, fastest level; the header check
    BitWriter bits(out + 2);
    Block& block = *state.block;
    block.clear(0);
    std::uint32_t* const heads = state.heads.data();
    const unsigned shift = 32 - unsigned(hashBits);
    // Header, blocks so far and check value: giving up once they reach the limit.
    const auto over = [&] { return 2 + bits.position() + 4 >= limit; };
    const auto addLiterals = [&](std::size_t from, std::size_t to) {
        while (from < to) {
            if (block.symbols == kBlockSymbols) {
                writeBlock(bits, in, block, false);
                if (over())
                    return false;
                block.clear(from);
            }
            const std::size_t take = std::min(to - from, kBlockSymbols - block.symbols);
            block.sequences[block.count++] = {std::uint32_t(take), 0, 0};
            block.symbols += take;
            from += take;
        }
        return true;
    };
    const auto addMatch = [&](std::size_t at, std::size_t length, std::uint32_t distance) {
        if (block.symbols == kBlockSymbols) {
            writeBlock(bits, in, block, false);
            if (over())
                return false;
            block.clear(at);
        }
        if (block.count > block.segmentStart() && !block.sequences[block.count - 1].length) {
            Sequence& last = block.sequences[block.count - 1];
            last.length = std::uint16_t(length);
            last.distance = std::uint16_t(distance);
        } else {
            block.sequences[block.count++] = {0, std::uint16_t(length), std::uint16_t(distance)};
        }
        ++block.symbols;
        ++block.literalCounts[257 + kTables.lengthCode[length - 3]];
        ++block.distanceCounts[distanceCodeOf(distance - 1)];
        return true;
    };

    // Matches reach back to the last cut at most.
    std::size_t reach = 0;
    std::size_t i = 0;
    std::size_t literalStart = 0;
    for (std::size_t segment = 0; segment < segments; ++segment) {
        const std::size_t segmentStart = n * segment / segments;
        const std::size_t segmentEnd = n * (segment + 1) / segments;
        std::size_t matched = 0;
        unsigned misses = 0;
        while (i + 4 <= segmentEnd) {
            const std::uint32_t v = load32(in + i);
            const std::uint32_t h = (v * 2654435761u) >> shift;
            const std::uint32_t candidate = heads[h];
            heads[h] = base + std::uint32_t(i) + 1;
            const std::size_t earlier = candidate - base - 1;
            if (candidate > base + reach && i - earlier <= kWindow && load32(in + earlier) == v) {
                const std::uint8_t* from = in + earlier;
                const std::size_t most = std::min(kMaxMatch, n - i);
                std::size_t length = 4;
                for (;;) {
                    if (length + 8 > most) {
                        while (length < most && from[length] == in[i + length])
                            ++length;
                        break;
                    }
                    const std::uint64_t diff = load64(from + length) ^ load64(in + i + length);
                    if (diff) {
                        length += std::size_t(__builtin_ctzll(diff) >> 3);
                        break;
                    }
                    length += 8;
                }
                if (!addLiterals(literalStart, i) || !addMatch(i, length, std::uint32_t(in + i - from)))
                    return std::nullopt;
                i += length;
                literalStart = i;
                matched += length;
                misses = 0;
                continue;
            }
            // Data without repeats is passed over faster the longer none turns up.
            i += 1 + (misses++ >> 5);
        }
        // Cut after segments of hardly anything but literals, whose decoding
        // is slowest, unless a match runs across; elsewhere the matches lost
        // across cuts would cost more than the cut saves.
        if (segment + 1 == segments || literalStart > segmentEnd || 8 * matched >= segmentEnd - segmentStart)
            continue;
        i = segmentEnd;
        if (!addLiterals(literalStart, i))
            return std::nullopt;
        literalStart = i;
        block.cuts[block.cutCount++] = block.count;
        if (block.cutCount == kMaxCuts) {
            writeBlock(bits, in, block, false);
            if (over())
                return std::nullopt;
            block.clear(i);
        }
        reach = i;
    }
    if (!addLiterals(literalStart, n))
        return std::nullopt;
    writeBlock(bits, in, block, true);
    std::size_t size = 2 + bits.finish();
    const std::uint32_t check = adler32(1, in, n);
    for (int b = 3; b >= 0; --b)
        out[size++] = std::uint8_t(check >> (8 * b));
    if (size >= limit)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), size);
}

std::vector<std::uint8_t> deflateCodeLengths(const std::vector<std::uint32_t>& counts, int maxBits) {
    if (counts.size() > std::size_t(kLiteralSymbols) || maxBits < 1 || maxBits > 15)
        throw std::invalid_argument("deflate codes have at most 286 symbols of at most 15 bits");
    std::vector<std::uint8_t> lengths(counts.size(), 0);
    const auto used = std::count_if(counts.begin(), counts.end(), [](std::uint32_t count) { return count != 0; });
    if (used > (1 << maxBits))
        throw std::invalid_argument("more symbols than codes of the length");
    if (used == 1)
        lengths[std::size_t(std::find_if(counts.begin(), counts.end(), [](std::uint32_t c) { return c != 0; }) -
                            counts.begin())] = 1;
    else if (used > 1)
        buildLengths(counts.data(), int(counts.size()), maxBits, lengths.data());
    return lengths;
}

}  // namespace vdr::util
