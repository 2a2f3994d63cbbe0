// Our own inflate against zlib's: the same bytes for every stream zlib takes,
// and zlib's own failure for every one it refuses.
#include <vdr/util/compression.hpp>
#include <vdr/util/fast_inflate.hpp>
#include <vdr/util/io.hpp>

#include "compression_samples.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdr;
using vdr::test::mixed;
using vdr::test::randomBytes;

namespace {

// Passed as maxSize this is the largest value the type holds, so no output can exceed it and only
// the stream itself decides the outcome.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// zlib's deflate with any settings; window bits 15 zlib, 31 gzip, -15 raw.
std::string zlibDeflate(const std::string& raw, int level, int strategy = Z_DEFAULT_STRATEGY, int windowBits = 15) {
    // Value initialisation nulls zalloc, zfree and opaque, which deflateInit2 reads before it
    // picks its default allocator.
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflate is called just once with Z_FINISH, so the whole stream has to fit here. If it did
    // not, the call would return something other than Z_STREAM_END and the helper would throw.
    std::string out(deflateBound(&stream, raw.size()) + 64, '\0');
    // next_in may be declared non-const, hence the cast; deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int code = deflate(&stream, Z_FINISH);
    // The size is taken from the stream before deflateEnd, and the result code is judged after it,
    // so the compressor's state is released even when the helper throws.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (code != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

// With the message kept in the same field as the output, comparing both fields of two outcomes
// compares decision and result at once, for good and refused streams alike.
struct Outcome {
    bool accepted = false;
    std::string bytes;  // the output, or the failure's message
};

template <typename Inflate>
Outcome run(Inflate inflate) {
    // Only runtime_error counts as a refusal. An exception of another type, such as bad_alloc,
    // passes through and fails the test instead of looking like a refused stream.
    try {
        return {true, inflate()};
    } catch (const std::runtime_error& e) {
        return {false, e.what()};
    }
}

// decompress and zlib alone agree on the input; whether our own inflate took it.
bool expectSameAsZlib(const std::string& data, std::size_t maxSize = kUnlimited) {
    // 47 is 15 + 32, which asks zlib for the full window and for telling zlib from gzip by the
    // header. The same value goes to both calls, so they face the same question.
    const Outcome zlib = run([&] { return util::zlibDecompress(data, 47, maxSize); });
    const Outcome ours = run([&] { return util::decompress(data, 47, maxSize); });
    EXPECT_EQ(ours.accepted, zlib.accepted);
    // The strings are compared inside EXPECT_TRUE so that a mismatch of large binary outputs
    // prints the short text below and not the outputs themselves.
    EXPECT_TRUE(ours.bytes == zlib.bytes)
        << (zlib.accepted ? "output differs" : "message: " + ours.bytes + " vs " + zlib.bytes);
    // decompress alone cannot show who did the work, so the fast path is asked directly as well.
    // An empty result is no failure here even if zlib takes the stream; callers that need the fast
    // path to succeed must check the returned bool. A result for a stream zlib refuses does fail.
    const auto fast = util::fastInflate(data, maxSize);
    if (fast) {
        EXPECT_TRUE(zlib.accepted);
        EXPECT_TRUE(*fast == zlib.bytes);
    }
    return fast.has_value();
}

// Expects our own inflate to give raw back from the stream.
void expectInflates(const std::string& stream, const std::string& raw, const std::string& name) {
    SCOPED_TRACE(name + ", " + std::to_string(raw.size()) + " bytes");
    // ASSERT_TRUE leaves only this helper, not the calling test. It has to come before the
    // dereference, as an empty optional must not be read.
    const auto fast = util::fastInflate(stream, kUnlimited);
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(*fast == raw);
    EXPECT_TRUE(util::decompress(stream) == raw);
}

// Deflate blocks written bit by bit: fixed codes with chosen literals and
// matches, and stored blocks, so that every distance and length can be asked for.
class BlockWriter {
public:
    // Least significant bit first, the order deflate uses for header fields and extra bits:
    // bits(2, 2) puts 0, then 1.
    void bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            put((value >> i) & 1);
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t value, unsigned count) {
        // The test reads i before the decrement, so the unsigned index runs from count - 1 down to
        // 0 and stops without wrapping. code(0x30, 8) puts 0 0 1 1 0 0 0 0.
        for (unsigned i = count; i-- > 0;)
            put((value >> i) & 1);
    }
    void fixedHeader(bool last) {
        // The final flag is one bit and the block type two. Type 1 means fixed codes, so no code
        // lengths follow and symbols can be written at once.
        bits(last ? 1 : 0, 1);
        bits(1, 2);
    }
    // Maps a symbol to its fixed code by range. '!' is 33, so it becomes 0x30 + 33 = 0x51 in 8
    // bits; the end symbol 256 becomes seven zero bits; 286 becomes 0xc0 + 6 = 0xc6. Symbols 286
    // and 287 have codes although no length belongs to them, which the tests of broken codes rely
    // on.
    void literalSymbol(unsigned symbol) {
        if (symbol < 144)
            code(0x30 + symbol, 8);
        else if (symbol < 256)
            code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            code(symbol - 256, 7);
        else
            code(0xc0 + symbol - 280, 8);
    }
    void literal(unsigned char c) { literalSymbol(c); }
    void end() { literalSymbol(256); }
    // Needs a length of 3 to 258 and a distance of 1 to 32768; nothing checks this, and a smaller
    // value would run the searches below past index 0. Whether the distance stays inside the
    // output so far is up to the caller, so a match that reaches too far back can be written on
    // purpose.
    void match(unsigned length, unsigned distance) {
        static const unsigned lengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const unsigned lengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const unsigned distanceBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const unsigned distanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        // The search goes down from the last entry to the largest base not above the length.
        // Length 100 stops at base 99, index 22, giving symbol 279 and an extra value of 1 in 4
        // bits. Length 258 stops at once at its own entry, which has no extra bits.
        unsigned l = 28;
        while (lengthBase[l] > length)
            --l;
        literalSymbol(257 + l);
        bits(length - lengthBase[l], lengthExtra[l]);
        // Distance 4000 stops at base 3073, index 23, and leaves 927 for the 10 extra bits. The
        // largest distance, 32768, leaves 8191, which just fills 13 bits.
        unsigned d = 29;
        while (distanceBase[d] > distance)
            --d;
        // Fixed distance codes are the plain index in 5 bits, but sent as a Huffman code with the
        // high bit first, while the extra bits after it go low bit first.
        code(d, 5);
        bits(distance - distanceBase[d], distanceExtra[d]);
    }
    // The length field has 16 bits, so bytes may hold at most 65535.
    void stored(const std::string& bytes, bool last) {
        bits(last ? 1 : 0, 1);
        bits(0, 2);
        // The lengths of a stored block begin on a byte boundary, so the rest of the byte holding
        // the three header bits is filled with zeros. If the header happens to end a byte, nothing
        // is added.
        while (used_ != 0)
            put(0);
        // The length is followed by its complement, which a decoder compares with it. These 32
        // bits leave used_ at 0 again, which is what allows the bytes to be appended whole
        // afterwards.
        bits(static_cast<std::uint32_t>(bytes.size()), 16);
        bits(static_cast<std::uint32_t>(~bytes.size()) & 0xffff, 16);
        out_ += bytes;
    }
    // The deflate data so far, padded to a byte.
    std::string finish() {
        // Nothing here marks a block as last; the caller must have written a block with the last
        // flag before wrapping the result as a complete stream.
        while (used_ != 0)
            put(0);
        return out_;
    }

private:
    // used_ counts the bits already filled in the last byte of out_, from the low end up. At 0
    // there is no byte in progress, so a new one is appended first; after the eighth bit the count
    // returns to 0.
    void put(unsigned bit) {
        if (used_ == 0)
            out_ += '\0';
        out_.back() = static_cast<char>(static_cast<unsigned char>(out_.back()) | bit << used_);
        used_ = (used_ + 1) % 8;
    }
    std::string out_;
    unsigned used_ = 0;
};

// The canonical codes of these code lengths.
std::vector<std::uint32_t> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
    // Indexed by code length, so lengths above 15, the longest deflate allows, must not be passed
    // in.
    unsigned counts[16] = {};
    for (const auto length : lengths)
        ++counts[length];
    // Length 0 means an unused symbol. Counted, such symbols would push the first code of length
    // 1, and with it all later ones, upwards.
    counts[0] = 0;
    unsigned next[16] = {};
    unsigned code = 0;
    for (unsigned length = 1; length < 16; ++length) {
        // The first code of each length follows the last code of the length before it, with a zero
        // bit appended. For lengths {2, 1, 2} the first codes are 0 for one bit and (0 + 1) << 1 =
        // 2 for two bits, so the symbols get 10, 0 and 11 in binary.
        code = (code + counts[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    // Symbols of equal length take consecutive codes in symbol order. An unused symbol also gets
    // 0, so a code means nothing without its length. Sets with too many codes are not refused
    // here, which lets the tests write them.
    for (std::size_t i = 0; i < lengths.size(); ++i)
        codes[i] = lengths[i] ? next[lengths[i]]++ : 0;
    return codes;
}

// A dynamic block's header: its code lengths written as code length symbols
// (with their extra bits) by a complete code of 4 and 5 bits unless another
// is given. The codes of the block for writing its symbols.
struct DynamicCodes {
    // Both pairs of vectors are indexed by symbol, and a code has to be written with the length at
    // the same index.
    std::vector<std::uint8_t> literalLengths;
    std::vector<std::uint32_t> literalCodes;
    std::vector<std::uint8_t> distanceLengths;
    std::vector<std::uint32_t> distanceCodes;
};

// Sends every length as a symbol of its own, without repeats. Lengths are below 16, so no extra
// bits are written for them and the 0 is just a filler.
std::vector<std::pair<unsigned, unsigned>> plainSymbols(const std::vector<std::uint8_t>& lengths) {
    std::vector<std::pair<unsigned, unsigned>> symbols;
    for (const auto length : lengths)
        symbols.push_back({length, 0});
    return symbols;
}

DynamicCodes writeDynamicHeader(BlockWriter& w, bool last, const std::vector<std::uint8_t>& literals,
                                const std::vector<std::uint8_t>& distances,
                                std::vector<std::pair<unsigned, unsigned>> symbols = {},
                                std::vector<std::uint8_t> codeLengthLengths = {}) {
    // Without symbols of its own, the header sends the literal lengths and then the distance
    // lengths as one run, as deflate defines it. A caller that passes symbols can make the header
    // say something other than the two vectors.
    if (symbols.empty()) {
        std::vector<std::uint8_t> all = literals;
        all.insert(all.end(), distances.begin(), distances.end());
        symbols = plainSymbols(all);
    }
    // Thirteen codes of 4 bits and six of 5 fill the code space exactly: 13/16 + 6/32 = 1. Any
    // code length or repeat symbol can then be written, whatever the test needs.
    if (codeLengthLengths.empty()) {
        codeLengthLengths.assign(19, 4);
        std::fill(codeLengthLengths.begin() + 13, codeLengthLengths.end(), 5);
    }
    w.bits(last ? 1 : 0, 1);
    w.bits(2, 2);
    // The counts are sent less their minimum: 257 literal lengths become 0 and 287 become 30.
    // literals must therefore hold at least 257 entries and distances at least one, or the
    // subtraction would wrap.
    w.bits(static_cast<std::uint32_t>(literals.size() - 257), 5);
    w.bits(static_cast<std::uint32_t>(distances.size() - 1), 5);
    // 15 stands for 15 + 4 = 19, so the lengths of all code length symbols follow and none is left
    // out at the end.
    w.bits(15, 4);
    // The format fixes this order for sending the lengths. The vector itself is indexed by symbol,
    // and so are the codes made from it.
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (const unsigned symbol : order)
        w.bits(codeLengthLengths[symbol], 3);
    const auto codeLengthCodes = canonicalCodes(codeLengthLengths);
    for (const auto& [symbol, extra] : symbols) {
        // The repeat symbols carry a count after their code: 2 bits for 16, 3 bits for 17 and 7
        // bits for 18. The pair {18, 127}, for example, stands for 11 + 127 = 138 zero lengths.
        w.code(codeLengthCodes[symbol], codeLengthLengths[symbol]);
        if (symbol == 16)
            w.bits(extra, 2);
        else if (symbol == 17)
            w.bits(extra, 3);
        else if (symbol == 18)
            w.bits(extra, 7);
    }
    // The codes come from the vectors passed in, not from the symbols sent, so they match the
    // header only where the two agree.
    return {literals, canonicalCodes(literals), distances, canonicalCodes(distances)};
}

// The end code of a block, so that only the refused code set stands between it and acceptance.
void writeEnd(BlockWriter& w, const DynamicCodes& codes) {
    // The size is tested before the lookup, and with length 0 there is no end code to write, so
    // nothing is added.
    if (codes.literalLengths.size() > 256 && codes.literalLengths[256] != 0)
        w.code(codes.literalCodes[256], codes.literalLengths[256]);
}

std::string zlibWrap(const std::string& deflateData, const std::string& raw) {
    // The check is taken over the raw bytes given, not over what the data decodes to. Callers must
    // pass the exact output if the stream is to be good; 1 is the start value of Adler-32.
    const uLong adler = adler32_z(1, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    // Read as one number, the header 0x7801 is 30721 = 31 * 991, and the zlib format requires a
    // multiple of 31.
    std::string out = "\x78\x01" + deflateData;
    // The zlib format stores its check with the highest byte first, the opposite of the gzip
    // trailer's fields.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((adler >> shift) & 0xff);
    return out;
}

std::string le32(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xff);
    return out;
}

// A gzip member around raw deflate data with the header fields of these flags.
std::string gzipWrap(const std::string& deflateData, const std::string& raw, unsigned flags,
                     bool goodHeaderCheck = true) {
    // The lengths given here and below are needed because the literals hold zero bytes or must
    // keep their closing one. Ten bytes come before the optional fields: magic, method, flags,
    // four of time, and two more.
    std::string header = std::string("\x1f\x8b\x08", 3) + char(flags) + le32(1700000000) + "\x02\x03";
    // The format fixes the order of the optional fields: extra, name, comment, header check. The
    // extra field starts with its own length, 5 in two bytes; name and comment end with a zero
    // byte.
    if (flags & 4)
        header += std::string("\x05\x00", 2) + "extra";
    if (flags & 8)
        header += std::string("name.mvt\0", 9);
    if (flags & 16)
        header += std::string("a comment\0", 10);
    // The header check covers all header bytes before it, so it has to be added last. It is the
    // low 16 bits of a CRC-32, and flipping its lowest bit gives a header whose check is certain
    // to be wrong.
    if (flags & 2) {
        const uLong check =
            crc32_z(0, reinterpret_cast<const Bytef*>(header.data()), header.size()) ^ (goodHeaderCheck ? 0 : 1);
        header += char(check & 0xff);
        header += char((check >> 8) & 0xff);
    }
    // The trailer describes raw, which need not be what the deflate data holds. Passing different
    // bytes is how a wrong data check is produced.
    return header + deflateData + le32(crc32_z(0, reinterpret_cast<const Bytef*>(raw.data()), raw.size())) +
           le32(static_cast<std::uint32_t>(raw.size()));
}

}  // namespace

// Seven inputs, ten levels, four strategies and two wrappers make 560 streams. Level 0 brings
// stored blocks, and the 70000 random bytes need more than one of them, since a stored block holds
// at most 65535 bytes.
TEST(FastInflate, InflatesZlibStreamsOfEveryLevelAndStrategy) {
    std::mt19937 random(3);
    const std::string text = util::readFile(VELDRA_FIXTURES "/core/compression/text.txt").value_or("");
    // A fixture that cannot be read turns into an empty string above, and the test would quietly
    // lose its text input without this check.
    ASSERT_FALSE(text.empty());
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"empty", ""},
        {"one byte", "x"},
        {"text", text},
        {"random", randomBytes(70000, 4)},
        {"mixed", mixed(150000, random)},
        {"all equal", std::string(300000, 'q')},
        {"real tile", util::decompress(vdr::test::gzippedTiles().front())},
    };
    const std::pair<const char*, int> strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                                      {"filtered", Z_FILTERED},
                                                      {"run length", Z_RLE},
                                                      {"huffman only", Z_HUFFMAN_ONLY}};
    for (const auto& [name, raw] : inputs) {
        for (int level = 0; level <= 9; ++level) {
            for (const auto& [strategyName, strategy] : strategies) {
                const std::string label = name + ", level " + std::to_string(level) + ", " + strategyName;
                expectInflates(zlibDeflate(raw, level, strategy, 15), raw, label + ", zlib");
                expectInflates(zlibDeflate(raw, level, strategy, 31), raw, label + ", gzip");
            }
        }
    }
}

TEST(FastInflate, InflatesTheGreedyEncodersStreamsAndRealTiles) {
    std::mt19937 random(11);
    const std::string text = util::readFile(VELDRA_FIXTURES "/core/compression/text.txt").value_or("");
    std::vector<std::string> inputs = {
        "", "a", "abc", std::string(1 << 20, 'x'), randomBytes(40000, 5), text, mixed(200000, random)};
    for (const auto& file : vdr::test::gzippedTiles()) {
        // As the archive stores them: gzip from another tool.
        const std::string raw = util::zlibDecompress(file);
        // raw comes from zlib alone, so the expected bytes do not depend on the inflate under
        // test.
        expectInflates(file, raw, "tile as stored");
        // The tile's content is kept as well, so that it also goes through our own encoder below.
        inputs.push_back(raw);
    }
    for (const auto& raw : inputs)
        expectInflates(util::compress(raw, 15, 1, util::DeflateStrategy::Greedy), raw, "greedy");
}

TEST(FastInflate, ReadsEveryGzipHeaderField) {
    const std::string raw = util::readFile(VELDRA_FIXTURES "/core/compression/text.txt").value_or("");
    // Window bits of -15 give bare deflate data, so the test can put gzip headers of its own
    // around the same data.
    const std::string data = zlibDeflate(raw, 6, Z_DEFAULT_STRATEGY, -15);
    // FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT, alone and all together.
    for (const unsigned flags : {0u, 1u, 2u, 4u, 8u, 16u, 31u, 30u}) {
        SCOPED_TRACE(flags);
        // Flag 31 sets all five fields and 30 leaves out only FTEXT, which adds no bytes to the
        // header.
        expectInflates(gzipWrap(data, raw, flags), raw, "gzip flags");
        EXPECT_TRUE(expectSameAsZlib(gzipWrap(data, raw, flags)));
    }
    // What zlib refuses goes to zlib for its message.
    struct Refused {
        // Each entry spoils one thing. The byte at offset 2 is the method. The cut at 14 keeps the
        // ten fixed bytes and "name", so the name never gets its closing zero. With raw.substr(1)
        // only the trailer changes, so the fault shows up after all data has been decoded.
        std::string stream;
        const char* message;
    } refused[] = {
        {gzipWrap(data, raw, 0x20), "unknown header flags set"},
        {gzipWrap(data, raw, 0x80 | 8), "unknown header flags set"},
        {gzipWrap(data, raw, 2 | 8, false), "header crc mismatch"},
        {gzipWrap(data, raw, 0).replace(2, 1, "\x07"), "unknown compression method"},
        {gzipWrap(data, raw, 8).substr(0, 14), "decompression error"},
        {gzipWrap(data, raw.substr(1), 0), "incorrect data check"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        EXPECT_FALSE(util::fastInflate(c.stream, kUnlimited));
        // The message is checked through decompress, since the fast path reports a refusal only by
        // returning nothing.
        try {
            util::decompress(c.stream);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        expectSameAsZlib(c.stream);
    }
    // A wrong stated size: zlib checks it, so must we.
    std::string wrongSize = gzipWrap(data, raw, 0);
    // The trailer ends with the size, lowest byte first, so the last byte is its highest and this
    // flip changes the stated size by 2^24 while the data check stays right.
    wrongSize[wrongSize.size() - 1] ^= 1;
    EXPECT_FALSE(util::fastInflate(wrongSize, kUnlimited));
    EXPECT_FALSE(expectSameAsZlib(wrongSize));
    // Bytes after the stream leave the stated size unread; the output is still right.
    expectInflates(gzipWrap(data, raw, 0) + "trailing bytes", raw, "gzip, trailing bytes");
    expectInflates(zlibDeflate(raw, 6) + std::string(100, '\xff'), raw, "zlib, trailing bytes");
}

TEST(FastInflate, OutputsAroundBufferGrowth) {
    std::mt19937 random(17);
    // Around the first guess (4 input bytes + 1024 per input byte, or the
    // stated size), the doubling steps and the word copies' slack.
    std::vector<std::size_t> sizes;
    for (const std::size_t base : {1024u, 4096u, 8192u, 16384u, 65536u, 131072u}) {
        // A negative delta turns into a huge unsigned value, but the addition wraps back: 1024
        // with -17 gives 1007.
        for (const int delta : {-17, -1, 0, 1, 17})
            sizes.push_back(base + delta);
    }
    for (const std::size_t size : sizes) {
        // The three contents cover very different ratios of output to input, from bytes that
        // hardly shrink to a single repeated one. In the gzip case the four bytes added at the end
        // read as a size of 7, whatever the true size is.
        for (const auto& raw : {randomBytes(size, unsigned(size)), mixed(size, random), std::string(size, 'z')}) {
            expectInflates(zlibDeflate(raw, 6), raw, "zlib");
            expectInflates(zlibDeflate(raw, 0), raw, "stored");
            // A stated size that is wrong about the buffer needed at first: the
            // stream is followed by other bytes.
            expectInflates(zlibDeflate(raw, 6, Z_DEFAULT_STRATEGY, 31) + le32(7), raw, "gzip, misleading end");
        }
    }
}

TEST(FastInflate, HonoursTheOutputLimitExactly) {
    std::mt19937 random(19);
    const std::string raw = mixed(50000, random);
    for (const auto& stream : {zlibDeflate(raw, 6), zlibDeflate(raw, 0), zlibDeflate(raw, 9, Z_DEFAULT_STRATEGY, 31),
                               util::compress(raw, 15, 1, util::DeflateStrategy::Greedy)}) {
        // The limit is inclusive: an output of exactly maxSize bytes passes, and one byte less of
        // room must be refused.
        const auto at = util::fastInflate(stream, raw.size());
        ASSERT_TRUE(at.has_value());
        EXPECT_TRUE(*at == raw);
        EXPECT_FALSE(util::fastInflate(stream, raw.size() - 1));
        try {
            // The message names the limit, so decompress has to report the number it was given and
            // not a buffer size of its own.
            util::decompress(stream, 47, raw.size() - 1);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "decompressed data exceeds " + std::to_string(raw.size() - 1) + " bytes");
        }
        // For these smaller limits only agreement with zlib is asked for, with the message
        // included.
        for (const std::size_t limit :
             {std::size_t(0), std::size_t(1), std::size_t(4095), std::size_t(4096), raw.size() / 2})
            expectSameAsZlib(stream, limit);
    }
    // An empty output fits a limit of nothing.
    EXPECT_EQ(util::fastInflate(zlibDeflate("", 6), 0), std::string());
}

TEST(FastInflate, CopiesOverlappingNearAndFarMatches) {
    struct Case {
        std::string name;
        std::string prefix;
        std::vector<std::pair<unsigned, unsigned>> matches;  // length, distance
    };
    std::vector<Case> cases;
    // The prefix is exactly as long as the distance, so each match starts at the first byte of the
    // output. Where the length is larger, the copy reads bytes it has just written: "ab" with
    // distance 2 and length 7 goes on as abababa. The lengths lie closely around 8 and 16, where
    // copies in larger steps have their edges.
    for (unsigned distance = 1; distance <= 20; ++distance) {
        for (const unsigned length : {3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 100u, 257u, 258u})
            cases.push_back(
                {"distance " + std::to_string(distance), randomBytes(distance, distance), {{length, distance}}});
    }
    // The prefix is as long as the largest distance deflate can express, so the first match below
    // reaches back to offset 0.
    const std::string window = randomBytes(32768, 23);
    cases.push_back({"farthest distance", window, {{258, 32768}, {3, 32768}, {258, 32767}}});
    cases.push_back({"longest matches in a row", "ab", {{258, 2}, {258, 1}, {258, 260}, {258, 7}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockWriter writer;
        writer.stored(c.prefix, false);
        writer.fixedHeader(true);
        std::string raw = c.prefix;
        for (const auto& [length, distance] : c.matches) {
            writer.match(length, distance);
            // The expected output is built one byte at a time, with the source recomputed from the
            // growing size. That is the meaning of an overlapping match, and a block copy would
            // not give it.
            for (unsigned i = 0; i < length; ++i)
                raw += raw[raw.size() - distance];
            // The literal after each match lands in the wrong place if the copy moved the output
            // position by anything but the match's length.
            writer.literal('!');
            raw += '!';
        }
        writer.end();
        const std::string stream = zlibWrap(writer.finish(), raw);
        // zlib reads the hand-written stream first, so a mistake in BlockWriter shows up here and
        // is not blamed on our inflate.
        EXPECT_EQ(util::zlibDecompress(stream), raw);
        expectInflates(stream, raw, c.name);
        // Also with the output's end right after the match.
        EXPECT_TRUE(util::fastInflate(stream, raw.size()).has_value());
    }
}

TEST(FastInflate, LeavesBrokenCodesToZlib) {
    struct Case {
        const char* message;
        // Each function writes into a fixed block that is already open and not the last; the loop
        // below closes it.
        std::function<void(BlockWriter&)> write;
    } cases[] = {
        {"invalid distance too far back",
         [](BlockWriter& w) {
             // Two bytes of output and a distance of 3: the match would start one byte before the
             // output. The next case does the same with no output at all.
             w.literal('a');
             w.literal('b');
             w.match(3, 3);
         }},
        {"invalid distance too far back", [](BlockWriter& w) { w.match(3, 1); }},
        {"invalid literal/length code", [](BlockWriter& w) { w.literalSymbol(286); }},
        {"invalid literal/length code", [](BlockWriter& w) { w.literalSymbol(287); }},
        {"invalid distance code",
         [](BlockWriter& w) {
             // Symbol 257 is a match of length 3, so a distance code must follow. Five bits can
             // spell 30 and 31, but no distances belong to them.
             w.literal('a');
             w.literalSymbol(257);
             w.code(30, 5);
         }},
        {"invalid block type",
         [](BlockWriter& w) {
             // The block is ended properly and the next header has its last flag set and type 3,
             // the one type deflate does not define.
             w.end();
             w.bits(7, 3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        BlockWriter writer;
        writer.fixedHeader(false);
        c.write(writer);
        // An end code and a whole valid block follow the broken part, so the decoder meets the bad
        // code before it could run out of input, which would give another message. The check value
        // is never reached.
        writer.end();
        writer.fixedHeader(true);
        writer.end();
        const std::string stream = zlibWrap(writer.finish(), "ab");
        EXPECT_FALSE(util::fastInflate(stream, kUnlimited));
        try {
            util::decompress(stream);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A preset dictionary and other zlib headers zlib refuses.
    for (const std::string& header :
         {std::string("\x78\x20", 2), std::string("\x78\x9d", 2), std::string("\x88\x98", 2)}) {
        // Only the two header bytes are exchanged. 0x7820 is a multiple of 31 but has the
        // dictionary bit set, 0x789d leaves a remainder of 1, and 0x8898 passes the check but
        // states a window of 16 bits, more than the 15 allowed.
        const std::string stream = header + zlibDeflate("abc", 6).substr(2);
        EXPECT_FALSE(util::fastInflate(stream, kUnlimited));
        EXPECT_FALSE(expectSameAsZlib(stream));
    }
}

TEST(FastInflate, ReadsDynamicCodesUpToFifteenBits) {
    // Codes of 1 to 15 bits, so that both tables need their second level.
    std::vector<std::uint8_t> literals(258, 0);
    // 'A' to 'N' get lengths 1 to 14, and the end code and symbol 257 get 15 each. The halves add
    // up to one, 1/2 + 1/4 + ... + 1/2^14 + 2/2^15 = 1, so the set is complete and zlib takes it.
    for (unsigned i = 0; i < 14; ++i)
        literals['A' + i] = static_cast<std::uint8_t>(i + 1);
    literals[256] = 15;
    literals[257] = 15;
    std::vector<std::uint8_t> distances(16);
    for (unsigned i = 0; i < 14; ++i)
        distances[i] = static_cast<std::uint8_t>(i + 1);
    // The last two distances share length 15 for the same reason: a single one would leave the set
    // incomplete.
    distances[14] = 15;
    distances[15] = 15;
    BlockWriter w;
    const auto codes = writeDynamicHeader(w, true, literals, distances);
    std::string raw;
    // 40 rounds of 14 letters give 560 bytes, more than the farthest distance used below, 193, so
    // every match finds its source.
    for (unsigned round = 0; round < 40; ++round) {
        for (unsigned i = 0; i < 14; ++i) {
            w.code(codes.literalCodes['A' + i], codes.literalLengths['A' + i]);
            raw += char('A' + i);
        }
    }
    const unsigned distanceBase[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193};
    const unsigned distanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    // Each of the 16 distance codes is used once. The extra bits are all zero, so the distance is
    // the base itself, but they still have to be written or the following codes would be read from
    // the wrong bit.
    for (unsigned d = 0; d < 16; ++d) {
        w.code(codes.literalCodes[257], 15);  // length 3
        w.code(codes.distanceCodes[d], distances[d]);
        w.bits(0, distanceExtra[d]);
        for (int i = 0; i < 3; ++i)
            raw += raw[raw.size() - distanceBase[d]];
    }
    w.code(codes.literalCodes[256], 15);
    const std::string stream = zlibWrap(w.finish(), raw);
    EXPECT_EQ(util::zlibDecompress(stream), raw);
    expectInflates(stream, raw, "deep codes");
}

TEST(FastInflate, TakesTheCodeSetsZlibTakes) {
    // Builds a list of code lengths that is zero except for the symbols named, so each case shows
    // only the codes it is about.
    const auto only = [](std::size_t size, std::vector<std::pair<unsigned, std::uint8_t>> set) {
        std::vector<std::uint8_t> lengths(size, 0);
        for (const auto& [symbol, length] : set)
            lengths[symbol] = length;
        return lengths;
    };
    // Two codes of one bit fill the code space, so in the cases that use this set the distances
    // give no reason for a refusal.
    const std::vector<std::uint8_t> goodDistances = only(2, {{0, 1}, {1, 1}});
    struct Case {
        const char* name;
        const char* message;  // nullptr: zlib takes it
        std::function<void(BlockWriter&)> write;
    } cases[] = {
        {"one literal code of one bit", nullptr,
         [&](BlockWriter& w) {
             // A single code of one bit leaves half the code space unused, yet zlib accepts
             // exactly this form of incomplete set. No distance code at all is fine too, as long
             // as no match is used.
             const auto codes = writeDynamicHeader(w, false, only(257, {{256, 1}}), only(1, {}));
             w.code(codes.literalCodes[256], 1);
         }},
        {"one code of one bit each", nullptr,
         [&](BlockWriter& w) {
             const auto codes = writeDynamicHeader(w, false, only(257, {{256, 1}}), only(1, {{0, 1}}));
             w.code(codes.literalCodes[256], 1);
         }},
        {"the code left out of one bit", "invalid literal/length code",
         [&](BlockWriter& w) {
             // The end symbol has the only code, 0, so a 1 bit belongs to no symbol. The header is
             // good and the fault lies in the data.
             writeDynamicHeader(w, false, only(257, {{256, 1}}), goodDistances);
             w.code(1, 1);
         }},
        {"no distance code, one used", "invalid distance code",
         [&](BlockWriter& w) {
             // The literal set is complete: 'a' is 0, the end 10 and length symbol 257 is 11.
             // After the match length a distance code must be read, and none exists, so the bit
             // written next cannot be valid.
             const auto codes = writeDynamicHeader(w, false, only(258, {{'a', 1}, {257, 2}, {256, 2}}), only(1, {}));
             w.code(codes.literalCodes['a'], 1);
             w.code(codes.literalCodes[257], 2);
             w.code(0, 1);
         }},
        {"incomplete literals", "invalid literal/lengths set",
         [&](BlockWriter& w) {
             // Two codes of 2 bits fill only half the space, and with a longest code above one bit
             // that is refused.
             const auto codes = writeDynamicHeader(w, false, only(257, {{'a', 2}, {256, 2}}), goodDistances);
             writeEnd(w, codes);
         }},
        {"oversubscribed literals", "invalid literal/lengths set",
         [&](BlockWriter& w) {
             // Three codes of one bit ask for 3/2 of the space. The header alone must be refused,
             // so no symbols are written.
             writeDynamicHeader(w, false, only(257, {{'a', 1}, {'b', 1}, {256, 1}}), goodDistances);
         }},
        {"no end code", "invalid code -- missing end-of-block",
         [&](BlockWriter& w) {
             // The set itself is complete, but symbol 256 has length 0, so the block could never
             // end.
             writeDynamicHeader(w, false, only(257, {{'a', 1}, {'b', 1}}), goodDistances);
         }},
        {"incomplete distances", "invalid distances set",
         [&](BlockWriter& w) {
             const auto codes =
                 writeDynamicHeader(w, false, only(257, {{'a', 1}, {256, 1}}), only(3, {{0, 2}, {1, 2}}));
             writeEnd(w, codes);
         }},
        {"repeat first", "invalid bit length repeat",
         [&](BlockWriter& w) {
             // Symbol 16 repeats the length before it, and as the first symbol it has none.
             writeDynamicHeader(w, false, only(257, {}), only(1, {}), {{16, 0}});
         }},
        {"repeat past the end", "invalid bit length repeat",
         [&](BlockWriter& w) {
             auto symbols = plainSymbols(only(257, {{'a', 1}, {256, 1}}));
             // After 250 lengths the repeat adds 138 zeros, reaching 388 where only 257 + 2 = 259
             // were announced.
             symbols.resize(250);
             symbols.push_back({18, 127});
             const auto codes = writeDynamicHeader(w, false, only(257, {{'a', 1}, {256, 1}}), goodDistances, symbols);
             writeEnd(w, codes);
         }},
        {"too many literal codes", "too many length or distance symbols",
         [&](BlockWriter& w) {
             // The 5-bit count can state up to 288 literal codes, but 286 is the most allowed. The
             // 31 distance codes of the next case exceed their limit of 30 in the same way.
             const auto codes = writeDynamicHeader(w, false, only(287, {{'a', 1}, {256, 1}}), goodDistances);
             writeEnd(w, codes);
         }},
        {"too many distance codes", "too many length or distance symbols",
         [&](BlockWriter& w) {
             const auto codes = writeDynamicHeader(w, false, only(257, {{'a', 1}, {256, 1}}), only(31, {}));
             writeEnd(w, codes);
         }},
        {"incomplete code length code", "invalid code lengths set",
         [&](BlockWriter& w) {
             // Nineteen codes of 5 bits fill only 19/32 of the space. The code that carries the
             // lengths has to be complete.
             const auto codes = writeDynamicHeader(w, false, only(257, {{'a', 1}, {256, 1}}), goodDistances, {},
                                                   std::vector<std::uint8_t>(19, 5));
             writeEnd(w, codes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockWriter writer;
        c.write(writer);
        // A good last block follows each case. Where the first block is taken it produces no
        // output, so "z" is all that comes out; where it is refused, the extra bytes keep the end
        // of input from being the reason.
        writer.fixedHeader(true);
        writer.literal('z');
        writer.end();
        const std::string stream = zlibWrap(writer.finish(), "z");
        if (!c.message) {
            expectInflates(stream, "z", c.name);
            continue;
        }
        EXPECT_FALSE(util::fastInflate(stream, kUnlimited));
        try {
            util::decompress(stream);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A zlib header may state a window smaller than the distances used; zlib
// reads such streams with its whole window, and so must we.
TEST(FastInflate, ReadsStreamsStatingASmallWindow) {
    const std::string prefix = randomBytes(5000, 37);
    BlockWriter writer;
    writer.stored(prefix, false);
    writer.fixedHeader(true);
    // The distance of 4000 is far beyond the 256 bytes the header will state, yet within the 5000
    // bytes already put out.
    writer.match(258, 4000);
    writer.end();
    std::string raw = prefix;
    for (int i = 0; i < 258; ++i)
        raw += raw[raw.size() - 4000];
    std::string stream = zlibWrap(writer.finish(), raw);
    stream.replace(0, 2, "\x08\x1d");  // 256 bytes of window, header check kept
    EXPECT_EQ(util::zlibDecompress(stream), raw);
    expectInflates(stream, raw, "small window");
}

TEST(FastInflate, RoundTripsRandomInputs) {
    std::mt19937 random(29);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY};
    for (int i = 0; i < 300; ++i) {
        // Every tenth input may be nearly 300000 bytes long and the others stay below 5000, which
        // keeps 300 rounds quick. A size of 0 can occur as well.
        const std::string raw = mixed(random() % (i % 10 == 0 ? 300000 : 5000), random);
        std::string stream;
        switch (random() % 3) {
            case 0:
                stream = util::compress(raw, 15, 1, util::DeflateStrategy::Greedy);
                break;
            default:
                stream = zlibDeflate(raw, int(random() % 10), strategies[random() % 4], random() % 2 ? 15 : 31);
                break;
        }
        expectInflates(stream, raw, "random " + std::to_string(i));
    }
}

namespace {

// A byte of the stream changed, a bit flipped or its end cut off, at random;
// where.
std::size_t damage(std::string& stream, std::mt19937& random) {
    // The stream must not be empty, as the position is taken modulo its size. The returned
    // position only serves to label failures.
    const std::size_t at = random() % stream.size();
    switch (random() % 3) {
        case 0:
            // The new byte may equal the old one, so a damaged stream can come out unchanged and
            // still be good.
            stream[at] = char(random() & 0xff);
            break;
        case 1:
            stream[at] = char(stream[at] ^ (1 << (random() % 8)));
            break;
        default:
            // Cutting at 0 leaves an empty stream, which callers must not damage again.
            stream.resize(at);
            break;
    }
    return at;
}

}  // namespace

// Flipped bytes, flipped bits and cut ends of good streams: each decoded both
// ways with the same decision, output and message.
TEST(FastInflate, AgreesWithZlibOnDamagedStreams) {
    std::mt19937 random(31);
    const auto tiles = vdr::test::gzippedTiles();
    std::vector<std::string> streams = {tiles[0], tiles[3]};
    for (int i = 0; i < 6; ++i) {
        const std::string raw = mixed(200 + random() % 3000, random);
        // The loop index alternates the strategy and makes every third stream gzip, so the mix of
        // formats does not depend on the random draws.
        streams.push_back(zlibDeflate(raw, int(random() % 10), i % 2 ? Z_DEFAULT_STRATEGY : Z_RLE, i % 3 ? 15 : 31));
        streams.push_back(util::compress(raw, 15, 1, util::DeflateStrategy::Greedy));
    }
    streams.push_back(zlibDeflate(randomBytes(500, 9), 0));
    int accepted = 0;
    int fastAccepted = 0;
    for (int i = 0; i < 6000; ++i) {
        std::string stream = streams[random() % streams.size()];
        const int flips = 1 + int(random() % 3);
        for (int f = 0; f < flips; ++f) {
            damage(stream, random);
            // Further damage needs at least one byte; the empty stream is still compared below.
            if (stream.empty())
                break;
        }
        // About a quarter of the cases also get a limit below 8000, so that running into the limit
        // and running into damage can meet in one stream.
        const std::size_t limit = random() % 4 == 0 ? random() % 8000 : kUnlimited;
        SCOPED_TRACE("case " + std::to_string(i));
        fastAccepted += expectSameAsZlib(stream, limit);
        accepted += run([&] { return util::zlibDecompress(stream, 47, limit); }).accepted;
        // Stops at the first case that disagrees, so one fault does not fill the log with
        // thousands of reports.
        if (HasFailure())
            break;
    }
    // Flips of header fields, stored bytes and the ends of the bits leave some streams good.
    EXPECT_GT(accepted, 0);
    // Each comparison already fails if our inflate takes what zlib refuses. Equal counts add the
    // other direction: no stream zlib took was handed over by the fast path.
    EXPECT_EQ(fastAccepted, accepted);
}

namespace {

// Bytes like much of what a cache holds: every other one from a small
// alphabet, the others random. Our encoder cuts such inputs into segments.
std::string halfLiterals(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    // Even offsets hold one of the letters a to g and odd ones a random byte, so long repeats are
    // rare. The same size and seed give the same bytes.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = i % 2 ? char(random() & 0xff) : char('a' + i % 7);
    return data;
}

// The offsets of the bytes that end a segment: an empty stored block's lengths.
std::vector<std::size_t> segmentEnds(const std::string& stream) {
    std::vector<std::size_t> ends;
    // The length 4 is needed because the pattern starts with zero bytes. The search knows nothing
    // of blocks and also finds these bytes inside other data. Each offset is that of the first of
    // the four bytes, so the next segment starts 4 further on.
    for (auto at = stream.find(std::string("\0\0\xff\xff", 4)); at != std::string::npos;
         at = stream.find(std::string("\0\0\xff\xff", 4), at + 1))
        ends.push_back(at);
    return ends;
}

// zlib's deflate at level 1 (our encoder's header) with a flush of this kind
// after every `every` bytes.
std::string zlibFlushed(const std::string& raw, std::size_t every, int flush) {
    z_stream stream{};
    if (deflateInit(&stream, 1) != Z_OK)
        throw std::runtime_error("deflateInit");
    // Every flush adds bytes that deflateBound does not count, so room for 64 more is added per
    // piece.
    std::string out(deflateBound(&stream, raw.size()) + 64 * (raw.size() / every + 1), '\0');
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // raw must not be empty, or the loop would never run and the stream would never be finished;
    // every must not be 0.
    for (std::size_t at = 0; at < raw.size(); at += every) {
        const std::size_t piece = std::min(every, raw.size() - at);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data() + at));
        stream.avail_in = static_cast<uInt>(piece);
        const bool last = at + piece == raw.size();
        // Z_FINISH is given with the last piece only. A flush that went well returns Z_OK and the
        // finished stream Z_STREAM_END.
        if (deflate(&stream, last ? Z_FINISH : flush) != (last ? Z_STREAM_END : Z_OK))
            throw std::runtime_error("deflate");
    }
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

// Inputs of mostly literals around the sizes where the encoder cuts them:
// the segments' ends are there, zlib reads the stream as one, and ours gives
// the same bytes, within the output limit exactly.
TEST(FastInflate, DecodesSegmentsSideBySide) {
    const std::string text = util::readFile(VELDRA_FIXTURES "/core/compression/text.txt").value_or("");
    ASSERT_FALSE(text.empty());
    struct Case {
        std::string name;
        std::string raw;
        // Whether the encoder is expected to leave segment ends in the stream.
        bool cut;
    };
    std::vector<Case> cases;
    // The sizes sit on and next to the places where the number of segments may change; from 16384
    // bytes on, these inputs are expected to be cut.
    for (const std::size_t size : {8191u, 16383u, 16384u, 16385u, 20480u, 24575u, 24576u, 24577u, 32768u, 65536u,
                                   98303u, 98304u, 98305u, 98306u, 200000u, 600000u})
        cases.push_back({"half literals", halfLiterals(size, unsigned(size)), size >= 16384});
    // Repeats all through: nothing is cut, matches reach back anywhere.
    std::string repeated;
    while (repeated.size() < 100000)
        repeated += text;
    cases.push_back({"repeated text", repeated, false});
    // Cut after some segments only: what is cut must still decode side by side.
    cases.push_back({"text, then literals", text.substr(0, 16384) + halfLiterals(40000, 1), true});
    cases.push_back({"literals, then text", halfLiterals(40000, 2) + repeated.substr(0, 60000), true});
    cases.push_back({"random", randomBytes(70000, 3), true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ", " + std::to_string(c.raw.size()) + " bytes");
        const std::string stream = util::compress(c.raw, 15, 1, util::DeflateStrategy::Greedy);
        // For inputs that are not cut this also demands that the four bytes do not turn up by
        // chance in the codes.
        EXPECT_EQ(!segmentEnds(stream).empty(), c.cut);
        EXPECT_TRUE(util::zlibDecompress(stream, 15) == c.raw);
        expectInflates(stream, c.raw, c.name);
        // An empty optional never equals a string, so this checks both that the stream was taken
        // and that the bytes are right.
        EXPECT_TRUE(util::fastInflate(stream, c.raw.size()) == c.raw);
        EXPECT_FALSE(util::fastInflate(stream, c.raw.size() - 1));
        EXPECT_FALSE(expectSameAsZlib(stream, c.raw.size() - 1));
    }
}

// The same bytes where they do not end our segments: zlib's flushes (a sync
// flush lets matches reach across), stored blocks holding them, and such bytes
// written over a segment's codes. Each stream is decoded as zlib decides.
TEST(FastInflate, ChecksEverySegmentGuess) {
    const std::string text = util::readFile(VELDRA_FIXTURES "/core/compression/text.txt").value_or("");
    std::string repeated;
    // The text repeats every 5000 bytes and the flushes come every 9000, so after a sync flush the
    // best matches lie in front of it. A decoder that treated the flush as an independent start
    // would miss their source.
    while (repeated.size() < 60000)
        repeated += text.substr(0, 5000);
    for (const int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
        for (const std::string& raw : {repeated, halfLiterals(50000, 4)}) {
            const std::string stream = zlibFlushed(raw, 9000, flush);
            ASSERT_FALSE(segmentEnds(stream).empty());
            expectInflates(stream, raw, flush == Z_SYNC_FLUSH ? "sync flushes" : "full flushes");
        }
    }
    // The four bytes recur every 65 bytes. Level 0 stores the input as it is, so they all appear
    // in the stream without ending anything.
    std::string marked;
    while (marked.size() < 30000)
        marked += std::string("\0\0\xff\xff", 4) + randomBytes(61, unsigned(marked.size()));
    const std::string stored = zlibDeflate(marked, 0);
    // The stream starts with the same two bytes as one from our encoder, so the header cannot tell
    // them apart.
    ASSERT_EQ(stored.substr(0, 2), "\x78\x01");
    expectInflates(stored, marked, "stored blocks holding the bytes");

    // Broken segmented streams: the bytes written into a segment's codes, an
    // end moved, bits flipped around an end, the stream cut there.
    const std::string raw = halfLiterals(30000, 5);
    const std::string stream = util::compress(raw, 15, 1, util::DeflateStrategy::Greedy);
    const auto ends = segmentEnds(stream);
    // Both entries are used below, so the test stops here if the encoder cuts these 30000 bytes
    // into anything but three segments.
    ASSERT_EQ(ends.size(), 2u);
    std::vector<std::string> broken;
    // Three places lie in the first segment, one shortly after its end and so in the second, and
    // one halfway through the last. Four bytes replace four, so the real ends keep their offsets.
    for (const std::size_t at : {ends[0] / 3, ends[0] / 2, ends[0] - 9, ends[0] + 40, (ends[1] + stream.size()) / 2}) {
        std::string copy = stream;
        copy.replace(at, 4, std::string("\0\0\xff\xff", 4));
        broken.push_back(copy);
    }
    for (const std::size_t end : ends) {
        // Sixteen positions around each end, from 6 before the four bytes to 5 after them, each
        // give eight flipped bits and one cut: 144 streams per end.
        for (std::size_t at = end - 6; at < end + 10; ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                std::string copy = stream;
                copy[at] = char(copy[at] ^ (1 << bit));
                broken.push_back(copy);
            }
            broken.push_back(stream.substr(0, at));
        }
    }
    // And damage anywhere: bytes changed, bits flipped, the end cut off.
    std::mt19937 random(37);
    for (int i = 0; i < 1500; ++i) {
        std::string copy = stream;
        damage(copy, random);
        broken.push_back(copy);
    }
    int accepted = 0;
    for (std::size_t i = 0; i < broken.size(); ++i) {
        SCOPED_TRACE("broken stream " + std::to_string(i));
        // The returned bool is ignored, since either decision is right for a damaged stream as
        // long as it is zlib's.
        expectSameAsZlib(broken[i]);
        accepted += run([&] { return util::zlibDecompress(broken[i]); }).accepted;
        if (HasFailure())
            break;
    }
    // Padding bits of the stored block are free: some flips leave the stream good.
    EXPECT_GT(accepted, 0);
}

// Inputs of literals around the sizes that get two and three segments, whose
// literals the segments decode side by side: the segments are there, the
// bytes come back under every output limit near the whole and near each
// segment's end, and damage anywhere in them is decided as zlib decides.
TEST(FastInflate, DecodesLiteralRunsSideBySideAsZlib) {
    struct Case {
        std::size_t size;
        std::size_t segments;
    };
    // The table fixes where the count changes: two segments from 16384 bytes, three from 18432,
    // and still three at 32769.
    const Case cases[] = {{16383, 1}, {16384, 2}, {16385, 2}, {18431, 2}, {18432, 3},
                          {18433, 3}, {20480, 3}, {20487, 3}, {32769, 3}};
    std::mt19937 random(41);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        const std::string raw = halfLiterals(c.size, unsigned(c.size) + 7);
        const std::string stream = util::compress(raw, 15, 1, util::DeflateStrategy::Greedy);
        const auto ends = segmentEnds(stream);
        // Each segment but the last is followed by an end, so there is one more segment than ends.
        // A stray match of the four bytes would also show up here.
        EXPECT_EQ(ends.size() + 1, c.segments);
        EXPECT_TRUE(util::zlibDecompress(stream, 15) == raw);
        expectInflates(stream, raw, "literals");
        // Limits around the whole and around where each segment's output ends.
        std::vector<std::size_t> limits;
        for (std::size_t s = 1; s <= c.segments; ++s) {
            // Taking the segments as equal parts of the output, 18432 bytes in three give 6144,
            // 12288 and 18432. The last one is the whole size.
            const std::size_t at = raw.size() * s / c.segments;
            // Eleven limits around each point, from 5 below to 5 above; the minimum keeps the
            // subtraction from wrapping below 0.
            for (std::size_t near = at - std::min<std::size_t>(at, 5); near <= at + 5; ++near)
                limits.push_back(near);
        }
        for (const std::size_t limit : limits) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            // Stricter than agreement: our own inflate must take the stream itself as soon as the
            // limit covers the whole output, and must refuse every limit below that.
            EXPECT_EQ(expectSameAsZlib(stream, limit), limit >= raw.size());
        }
        for (int i = 0; i < 300; ++i) {
            std::string copy = stream;
            const std::size_t at = damage(copy, random);
            SCOPED_TRACE("damaged at " + std::to_string(at));
            expectSameAsZlib(copy);
            // Returns from the whole test, so neither further damage nor the remaining sizes are
            // tried after the first disagreement.
            if (HasFailure())
                return;
        }
    }
}
