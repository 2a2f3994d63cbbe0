#include <vdr/util/compression.hpp>
#include <vdr/util/io.hpp>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

using namespace vdr;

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
        // Runs of one byte: the same format, read back by the same inflate.
        const std::string runs = util::compress(raw, 15, 1, util::DeflateStrategy::RunLength);
        EXPECT_EQ(util::decompress(runs), raw);
        EXPECT_EQ(util::decompress(util::compress(raw, 31, 1, util::DeflateStrategy::RunLength)), raw);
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
