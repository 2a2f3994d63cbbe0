#include <vdr/util/compression.hpp>
#include <vdr/util/io.hpp>

#include "compression_samples.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vdr;
using vdr::test::randomBytes;

namespace {

std::string fixture(const std::string& name) {
    auto data = util::readFile(std::string(VELDRA_FIXTURES) + "/core/compression/" + name);
    EXPECT_TRUE(data.has_value()) << name;
    return data.value_or("");
}

template <typename F>
std::string errorOf(F f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

std::string decompressError(const std::string& data) {
    return errorOf([&] { util::decompress(data); });
}

// Bytes that compress somewhat, like tile data: runs of a few random symbols.
std::string tileLike(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data;
    while (data.size() < size) {
        data.append(1 + random() % 8, static_cast<char>(random() % 64));
    }
    data.resize(size);
    return data;
}

}  // namespace

TEST(Compression, DecompressesStreamsOfOtherTools) {
    const std::string text = fixture("text.txt");
    ASSERT_GT(text.size(), 16384u);
    EXPECT_EQ(util::decompress(fixture("text.txt.gz")), text);
    EXPECT_EQ(util::decompress(fixture("text.txt.zlib")), text);
    // With plain zlib window bits a gzip header is not accepted.
    EXPECT_THROW(util::decompress(fixture("text.txt.gz"), 15), std::runtime_error);
}

TEST(Compression, RoundTrips) {
    for (const std::string& raw : {std::string(), std::string("a"), std::string(1 << 20, 'x'), tileLike(200000, 1),
                                   std::string("\0\1\2\0", 4)}) {
        const std::string zlib = util::compress(raw);
        ASSERT_GE(zlib.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(zlib[0]), 0x78) << "zlib header";
        EXPECT_EQ(util::decompress(zlib), raw);
        EXPECT_EQ(util::decompress(zlib, 15), raw);
        const std::string gzip = util::compress(raw, 31);
        EXPECT_EQ(gzip.substr(0, 2), "\x1f\x8b");
        EXPECT_EQ(util::decompress(gzip), raw);
        // Runs of one byte and Huffman codes alone: the same format, read back by the same inflate.
        for (const auto strategy : {util::DeflateStrategy::RunLength, util::DeflateStrategy::HuffmanOnly}) {
            EXPECT_EQ(util::decompress(util::compress(raw, 15, 1, strategy)), raw);
            EXPECT_EQ(util::decompress(util::compress(raw, 31, 1, strategy)), raw);
        }
        // The thread's stream, reset for the same settings, packs the same bytes again.
        EXPECT_EQ(util::compress(raw), zlib);
    }
    // Runs of one byte still shrink tile-like data.
    const std::string tile = tileLike(20000, 3);
    EXPECT_LT(util::compress(tile, 15, 1, util::DeflateStrategy::RunLength).size(), tile.size() * 3 / 4);
    // A megabyte of one byte shrinks to far below one output chunk.
    EXPECT_LT(util::compress(std::string(1 << 20, 'x')).size(), 16384u);
}

TEST(Compression, IgnoresBytesAfterTheFirstStream) {
    const std::string first = util::compress("first");
    EXPECT_EQ(util::decompress(first + util::compress("second")), "first");
    EXPECT_EQ(util::decompress(first + "trailing garbage"), "first");
    // Callers that must refuse them learn how many there were, also past zlib's input pieces.
    for (const std::string& rest : {std::string(), std::string("trailing garbage"), std::string(70000, 'x')}) {
        std::size_t unread = 12345;
        EXPECT_EQ(util::zlibDecompress(first + rest, 47, std::numeric_limits<std::size_t>::max(), &unread), "first");
        EXPECT_EQ(unread, rest.size());
    }
}

TEST(Compression, ReportsBrokenInput) {
    const std::string zlib = fixture("text.txt.zlib");
    const std::string gzip = fixture("text.txt.gz");
    EXPECT_EQ(decompressError(""), "decompression error");
    EXPECT_EQ(decompressError(zlib.substr(0, zlib.size() / 2)), "decompression error");
    EXPECT_EQ(decompressError(zlib.substr(0, zlib.size() - 1)), "decompression error");
    EXPECT_EQ(decompressError(gzip.substr(0, 5)), "decompression error");
    EXPECT_EQ(decompressError(fixture("bad_header.zlib")), "incorrect header check");
    EXPECT_EQ(decompressError("plain text"), "incorrect header check");
}

TEST(Compression, RefusesBadWindowBits) {
    EXPECT_EQ(errorOf([] { util::compress("x", 99); }), "failed to initialize deflate");
    // The failure leaves the thread able to compress.
    EXPECT_EQ(util::decompress(util::compress("after")), "after");
    EXPECT_EQ(errorOf([] { util::decompress("x", 99); }), "failed to initialize inflate");
}

// A small stream may inflate to far more than its caller can hold: the output
// limit ends it without producing more.
TEST(Compression, OutputLimitEndsInflation) {
    const std::string raw(100000, 'a');
    const std::string zlib = util::compress(raw);
    EXPECT_EQ(util::decompress(zlib, 47, raw.size()), raw);
    EXPECT_EQ(errorOf([&] { util::decompress(zlib, 47, raw.size() - 1); }), "decompressed data exceeds 99999 bytes");
    EXPECT_EQ(errorOf([&] { util::decompress(util::compress(raw, 31), 47, 10); }),
              "decompressed data exceeds 10 bytes");
    EXPECT_EQ(util::decompress(util::compress(""), 47, 0), "");
}

TEST(Compression, CompressesOnlyWhenStrictlyShorter) {
    const std::string text = fixture("text.txt");
    const std::string tile = tileLike(20000, 5);
    for (const auto strategy : {util::DeflateStrategy::Default, util::DeflateStrategy::RunLength,
                                util::DeflateStrategy::HuffmanOnly, util::DeflateStrategy::Greedy}) {
        for (const std::string& raw : {text, tile, std::string(100000, 'x'), std::string("aaaaaaaaaaaaaaaaaaaaaaaa")}) {
            const auto packed = util::compressIfShorter(raw, 15, 1, strategy);
            ASSERT_TRUE(packed) << raw.size();
            // The same stream as a full compress of it.
            EXPECT_EQ(*packed, util::compress(raw, 15, 1, strategy));
            EXPECT_LT(packed->size(), raw.size());
            EXPECT_EQ(util::decompress(*packed, 15), raw);
        }
        // Noise, and inputs too short for a zlib header and check value.
        for (const std::string& raw :
             {randomBytes(20000, 1), randomBytes(70000, 2), std::string(), std::string("a"), std::string("abcdef")}) {
            EXPECT_FALSE(util::compressIfShorter(raw, 15, 1, strategy)) << raw.size();
            EXPECT_GE(util::compress(raw, 15, 1, strategy).size(), raw.size());
        }
    }
}

// An attempt given up half-way leaves the thread's stream with the pointers of
// that attempt: the next input must not see any of it.
TEST(Compression, GivingUpLeavesTheStreamClean) {
    const std::string text = fixture("text.txt");
    const std::string expected = util::compress(text, 15, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(util::compressIfShorter(randomBytes(50000, unsigned(i)), 15, 1));
        EXPECT_EQ(util::compress(text, 15, 1), expected);
        EXPECT_EQ(util::compressIfShorter(text, 15, 1), expected);
    }
}

// The thread's inflate stream serves the next input after a failure, and
// after a change of window bits.
TEST(Compression, InflateRecoversAfterFailures) {
    const std::string text = fixture("text.txt");
    const std::string zlib = fixture("text.txt.zlib");
    const std::string gzip = fixture("text.txt.gz");
    EXPECT_EQ(decompressError(zlib.substr(0, zlib.size() / 2)), "decompression error");
    EXPECT_EQ(util::decompress(zlib), text);
    EXPECT_EQ(decompressError("plain text"), "incorrect header check");
    EXPECT_EQ(util::decompress(gzip), text);
    EXPECT_THROW(util::decompress(gzip, 15), std::runtime_error);
    EXPECT_EQ(util::decompress(zlib, 15), text);
    EXPECT_EQ(errorOf([&] { util::decompress(zlib, 47, 100); }), "decompressed data exceeds 100 bytes");
    EXPECT_EQ(util::decompress(zlib, 47, text.size()), text);
    // Output far beyond twice the input grows the result as often as needed.
    const std::string large(3 << 20, 'z');
    EXPECT_EQ(util::decompress(util::compress(large)), large);
}

TEST(Compression, KnowsCompressedFormats) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        bool compressed;
    };
    const std::string tail(64, 'a');
    const Case cases[] = {
        {util::compress(tail, 31), true},           // gzip
        {util::compress(tail, 15), true},           // zlib
        {util::compress(tail, 15, 9), true},        // zlib, best compression
        {"\x89PNG\r\n\x1a\n" + tail, true},         // PNG
        {"\xff\xd8\xff\xe0" + tail, true},          // JPEG
        {"RIFF\x10\0\0\0WEBPVP8 "s + tail, true},   // WebP
        {"RIFF\x10\0\0\0WAVEfmt "s + tail, false},  // another RIFF file
        {"RIFF\x10\0\0\0WEB"s, false},              // cut short
        {"\x89PNG\r\n" + tail, false},              // PNG signature cut short
        {"\xff\xd8" + tail, false},                 // no JPEG marker after the start
        {"{\"version\":8}" + tail, false},          // JSON
        {"\x1a\x02\x08\x02" + tail, false},         // a raw vector tile
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::isCompressedFormat(c.bytes), c.compressed) << util::isCompressed(c.bytes);
}

// The thread's stream changes level and strategy in place: what it packs then
// is what a stream set up afresh (on a new thread) packs.
TEST(Compression, ChangedSettingsPackAsAFreshStream) {
    struct Setting {
        int windowBits;
        int level;
        util::DeflateStrategy strategy;
    };
    const std::vector<Setting> settings = {
        {15, 1, util::DeflateStrategy::HuffmanOnly}, {15, 1, util::DeflateStrategy::Default},
        {15, 6, util::DeflateStrategy::Default},     {15, 1, util::DeflateStrategy::RunLength},
        {31, 9, util::DeflateStrategy::Default},     {15, 1, util::DeflateStrategy::HuffmanOnly},
        {15, -1, util::DeflateStrategy::Default},    {15, 1, util::DeflateStrategy::Greedy},
        {15, 1, util::DeflateStrategy::HuffmanOnly},
    };
    const std::string raw = fixture("text.txt") + tileLike(30000, 9);
    std::vector<std::string> fresh;
    for (const auto& setting : settings) {
        std::thread([&] {
            fresh.push_back(util::compress(raw, setting.windowBits, setting.level, setting.strategy));
        }).join();
    }
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < settings.size(); ++i) {
            const auto& setting = settings[i];
            EXPECT_EQ(util::compress(raw, setting.windowBits, setting.level, setting.strategy), fresh[i]) << i;
            EXPECT_EQ(util::compressIfShorter(raw, setting.windowBits, setting.level, setting.strategy), fresh[i]);
        }
    }
    EXPECT_EQ(util::decompress(fresh.back()), raw);
}
