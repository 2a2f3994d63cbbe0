// The greedy encoder writes its own deflate blocks; zlib's inflate is the judge
// of every stream it writes.
#include <vdr/util/compression.hpp>
#include <vdr/util/greedy_deflate.hpp>
#include <vdr/util/io.hpp>

#include "compression_samples.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vdr;
using vdr::test::mixed;
using vdr::test::randomBytes;

namespace {

constexpr auto kGreedy = util::DeflateStrategy::Greedy;

// The real vector tiles of the fixtures, inflated.
std::vector<std::string> realTiles() {
    std::vector<std::string> tiles;
    for (const auto& file : vdr::test::gzippedTiles())
        tiles.push_back(util::decompress(file));
    return tiles;
}

// Checks one input: zlib's inflate gives it back, the stream is a zlib one,
// and the shorter-only form is the same stream or nothing.
void expectRoundTrip(const std::string& raw, const std::string& name) {
    SCOPED_TRACE(name + ", " + std::to_string(raw.size()) + " bytes");
    const std::string stream = util::compress(raw, 15, 1, kGreedy);
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream.substr(0, 2), "\x78\x01");
    EXPECT_EQ(util::decompress(stream, 15), raw);
    const auto shorter = util::compressIfShorter(raw, 15, 1, kGreedy);
    if (stream.size() < raw.size()) {
        EXPECT_EQ(shorter, stream);
    } else {
        EXPECT_FALSE(shorter);
    }
}

// Kraft's sum of the lengths, in units of 2^-15: 2^15 for a complete code.
std::uint64_t kraft(const std::vector<std::uint8_t>& lengths) {
    std::uint64_t sum = 0;
    for (const auto length : lengths)
        sum += length ? std::uint64_t(1) << (15 - length) : 0;
    return sum;
}

// The bits a code of these lengths spends on the counts.
std::uint64_t cost(const std::vector<std::uint32_t>& counts, const std::vector<std::uint8_t>& lengths) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < counts.size(); ++i)
        bits += std::uint64_t(counts[i]) * lengths[i];
    return bits;
}

// What an unlimited Huffman code spends: the sum of the merged weights.
std::uint64_t huffmanCost(const std::vector<std::uint32_t>& counts) {
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> queue;
    for (const auto count : counts) {
        if (count)
            queue.push(count);
    }
    std::uint64_t bits = 0;
    while (queue.size() > 1) {
        const std::uint64_t a = queue.top();
        queue.pop();
        const std::uint64_t b = queue.top();
        queue.pop();
        bits += a + b;
        queue.push(a + b);
    }
    return bits;
}

}  // namespace

TEST(GreedyDeflate, ZlibInflatesEveryKindOfInput) {
    std::string text = util::readFile(VELDRA_FIXTURES "/core/compression/text.txt").value_or("");
    ASSERT_FALSE(text.empty());
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"one byte", "a"},
        {"three bytes", "abc"},
        {"four equal bytes", "aaaa"},
        {"one zero byte", std::string(1, '\0')},
        {"all equal, one longest match", std::string(4 + 258, 'x')},
        {"all equal, a byte past the longest match", std::string(4 + 259, 'x')},
        {"all equal, a megabyte", std::string(1 << 20, 'x')},
        {"random", randomBytes(20000, 1)},
        {"random, past the window", randomBytes(70000, 2)},
        {"text", text},
        {"text twice, one window apart", text + randomBytes(32768 - text.size(), 3) + text},
        {"text twice, one byte farther", text + randomBytes(32769 - text.size(), 3) + text},
        {"two byte values", std::string(5000, 'a') + std::string(5000, 'b')},
    };
    // Around the number of codes in one block, in literals and in matches.
    for (std::size_t size : {16384u, 32767u, 32768u, 32769u, 65535u, 65536u, 65537u, 3u * 32768u}) {
        cases.push_back({"random, block limit", randomBytes(size, unsigned(size))});
        std::string repeats;
        while (repeats.size() < size * 4)
            repeats += randomBytes(3, unsigned(repeats.size())) + "abcd";
        cases.push_back({"matches, block limit", repeats.substr(0, size * 4)});
    }
    // Mostly literals, around the sizes where the input is cut into segments
    // and where a segment would hold more than one block.
    for (std::size_t size : {16383u, 16384u, 16385u, 24575u, 24576u, 24577u, 98303u, 98304u, 98305u}) {
        std::string half(size, '\0');
        std::mt19937 random{unsigned(size)};
        for (std::size_t i = 0; i < size; ++i)
            half[i] = i % 2 ? char(random() & 0xff) : char('a' + i % 7);
        cases.push_back({"half literals, segment limit", half});
    }
    // Around the largest output a thread keeps for the next input.
    for (std::size_t size : {500000u, 530000u})
        cases.push_back({"random, output kept or not", randomBytes(size, 7)});
    for (auto& tile : realTiles())
        cases.push_back({"real tile", std::move(tile)});
    for (const auto& c : cases)
        expectRoundTrip(c.bytes, c.name);
}

// Counts like the Fibonacci numbers give a Huffman tree as deep as there are
// symbols; deflate's codes must fit 15 bits (7 for the code lengths' own
// code) and be complete, or inflate refuses them.
TEST(GreedyDeflate, LimitsCodeLengths) {
    std::vector<std::uint32_t> fibonacci = {1, 1};
    while (fibonacci.size() < 40)
        fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    std::mt19937 random(5);
    const auto uneven = [&](unsigned spread) {
        std::vector<std::uint32_t> counts(286);
        for (auto& count : counts)
            count = random() % 3 == 0 ? 0 : 1 + random() % (1u << (random() % spread));
        return counts;
    };
    struct Case {
        const char* name;
        std::vector<std::uint32_t> counts;
        int maxBits;
        bool limited;  // without the limit: as short as an unlimited Huffman code
    } cases[] = {
        {"fibonacci, 40 symbols", fibonacci, 15, true},
        {"fibonacci, 19 symbols", std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 7, true},
        {"fibonacci, 15 symbols", std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 15), 15, false},
        {"uneven, 286 symbols", uneven(8), 15, false},
        {"very uneven, 286 symbols", uneven(24), 15, true},
        {"two", {0, 9, 0, 1}, 15, false},
        {"256 equal", std::vector<std::uint32_t>(256, 3), 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lengths = util::deflateCodeLengths(c.counts, c.maxBits);
        ASSERT_EQ(lengths.size(), c.counts.size());
        for (std::size_t i = 0; i < lengths.size(); ++i)
            EXPECT_EQ(lengths[i] == 0, c.counts[i] == 0) << i;
        EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), c.maxBits);
        EXPECT_EQ(kraft(lengths), 1u << 15);
        if (!c.limited) {
            EXPECT_EQ(cost(c.counts, lengths), huffmanCost(c.counts));
        } else {
            EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), c.maxBits);
            EXPECT_GT(cost(c.counts, lengths), huffmanCost(c.counts));
        }
    }
    EXPECT_EQ(util::deflateCodeLengths({0, 4, 0}, 15), (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(util::deflateCodeLengths({0, 0}, 15), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_THROW(util::deflateCodeLengths(std::vector<std::uint32_t>(33, 1), 5), std::invalid_argument);
    EXPECT_THROW(util::deflateCodeLengths(std::vector<std::uint32_t>(287, 1), 15), std::invalid_argument);

    // A stream of bytes of such counts, shuffled, inflates.
    std::string skewed;
    for (std::size_t symbol = 0; symbol < 19; ++symbol)
        skewed.append(fibonacci[symbol], char(symbol * 7));
    std::shuffle(skewed.begin(), skewed.end(), random);
    expectRoundTrip(skewed, "skewed literals");
}

TEST(GreedyDeflate, ZlibInflatesManyRandomInputs) {
    std::mt19937 random(2024);
    for (int i = 0; i < 400; ++i) {
        const std::size_t size = random() % 3 == 0 ? random() % 64 : random() % 60000;
        expectRoundTrip(mixed(size, random), "input " + std::to_string(i));
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
}

// Real tiles keep about what zlib's fastest search keeps, and clearly less
// than Huffman codes alone: the search for repeats pays.
TEST(GreedyDeflate, PacksRealTilesLikeTheFastestZlibLevel) {
    std::size_t greedy = 0;
    std::size_t level1 = 0;
    std::size_t huffman = 0;
    for (const auto& tile : realTiles()) {
        greedy += util::compress(tile, 15, 1, kGreedy).size();
        level1 += util::compress(tile, 15, 1).size();
        huffman += util::compress(tile, 15, 1, util::DeflateStrategy::HuffmanOnly).size();
    }
    EXPECT_LT(double(greedy), 1.03 * double(level1));
    EXPECT_LT(double(greedy), 0.98 * double(huffman));
}

// What a thread keeps between inputs (hash slots, block, output) leaves no
// trace: after inputs given up half-way and after large ones, each stream is
// the one a fresh thread writes.
TEST(GreedyDeflate, StreamsDoNotDependOnEarlierInputs) {
    const std::vector<std::string> inputs = {
        util::readFile(VELDRA_FIXTURES "/core/compression/text.txt").value_or(""),
        realTiles().back(),
        std::string(100, 'q'),
    };
    std::vector<std::string> fresh;
    for (const auto& input : inputs)
        std::thread([&] { fresh.push_back(util::compress(input, 15, 1, kGreedy)); }).join();
    for (const auto& before : {randomBytes(50000, 5), randomBytes(600000, 6), std::string(1 << 20, 'z')}) {
        util::compressIfShorter(before, 15, 1, kGreedy);
        for (std::size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(util::compress(inputs[i], 15, 1, kGreedy), fresh[i]) << i;
    }
}

TEST(GreedyDeflate, WritesTheZlibFormatOnly) {
    EXPECT_THROW(util::compress("text", 31, 1, kGreedy), std::invalid_argument);
    EXPECT_THROW(util::compressIfShorter("text", -15, 1, kGreedy), std::invalid_argument);
}

// Long runs of literals are counted in part: a byte seen only where counting
// skips, once or a few times, still gets a code, at every offset from a run's start.
TEST(GreedyDeflate, CodesBytesThatLiteralCountsPassOver) {
    for (const std::size_t size : {16383u, 16384u, 20480u, 40000u}) {
        std::mt19937 random{unsigned(size)};
        std::string base(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            base[i] = i % 2 ? char(0x80 | (random() & 0x7f)) : char('a' + i % 7);
        for (std::size_t offset = 0; offset < 32; ++offset) {
            std::string raw = base;
            // Rare bytes nowhere else: one alone, one a few times 16 bytes apart.
            raw[size / 2 + offset] = '\x01';
            for (std::size_t k = 0; k < 4; ++k)
                raw[size / 3 + offset + 16 * k] = '\x02';
            expectRoundTrip(raw, "offset " + std::to_string(offset));
            if (HasFailure())
                return;
        }
    }
}
