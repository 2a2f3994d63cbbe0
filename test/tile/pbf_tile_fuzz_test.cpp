// Corrupt and truncated tiles end in a decoding error or an empty result, never a crash.
#include <vdr/tile/pbf_tile_data.hpp>

#include <gtest/gtest.h>

#include <QtGlobal>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

using namespace vdr;

namespace {

std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/tile/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
    std::size_t decoded = 0;  // features read to the end
    std::size_t failed = 0;   // operations that raised a decoding error
};

// Reads everything a tile parse would read, counting the expected failures;
// anything else escapes and fails the test.
template <typename F>
void attempt(Outcome& outcome, F&& f) {
    try {
        f();
    } catch (const pbfkit::exception&) {
        ++outcome.failed;
    } catch (const std::runtime_error&) {
        ++outcome.failed;
    } catch (const std::out_of_range&) {
        ++outcome.failed;
    }
}

void decodeAll(const std::string& bytes, Outcome& outcome) {
    PbfTileData tile(std::make_shared<const std::string>(bytes));
    for (const char* name : {"places", "roads", "areas", "properties", "geometry", "version1"}) {
        attempt(outcome, [&] {
            auto layer = tile.getLayer(name);
            if (!layer)
                return;
            for (std::size_t i = 0; i < layer->featureCount(); ++i) {
                auto feature = layer->getFeature(i);
                (void)feature->getType();
                (void)feature->getID();
                attempt(outcome, [&] { (void)feature->getValue("name"); });
                attempt(outcome, [&] {
                    for (const auto& [key, value] : feature->getProperties())
                        (void)value.which();
                });
                attempt(outcome, [&] {
                    for (const auto& path : feature->getGeometries()) {
                        for (const auto& p : path)
                            ASSERT_TRUE(p.x >= -32768 && p.x <= 32767);
                    }
                    ++outcome.decoded;
                });
            }
        });
    }
}

// Geometry errors are logged; keep thousands of records out of the test output.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

TEST(PbfTileFuzz, EveryByteCorrupted) {
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    for (const char* fixture : {"gdal/0_0_0.mvt", "edge_cases.mvt"}) {
        const std::string original = readFixture(fixture);
        Outcome outcome;
        decodeAll(original, outcome);
        const std::size_t intact = outcome.decoded;
        ASSERT_GT(intact, 0u);
        Outcome corrupted;
        for (std::size_t i = 0; i < original.size(); ++i) {
            for (unsigned char replacement : {0x00, 0xff, 0x80, 0x7f, 0x01}) {
                std::string bytes = original;
                bytes[i] = char(replacement);
                decodeAll(bytes, corrupted);
            }
            std::string flipped = original;
            flipped[i] = char(flipped[i] ^ 0x40);
            decodeAll(flipped, corrupted);
        }
        // Corruption was noticed many times, yet most single-byte changes still decode something.
        EXPECT_GT(corrupted.failed, original.size()) << fixture;
        EXPECT_GT(corrupted.decoded, intact * original.size()) << fixture;
    }
    qInstallMessageHandler(previous);
}

TEST(PbfTileFuzz, EveryTruncation) {
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    const std::string original = readFixture("gdal/0_0_0.mvt");
    Outcome whole;
    decodeAll(original, whole);
    for (std::size_t length = 0; length < original.size(); ++length) {
        Outcome outcome;
        decodeAll(original.substr(0, length), outcome);
        // A cut tile never yields more complete features than the whole one.
        EXPECT_LE(outcome.decoded, whole.decoded) << length;
        // Either the cut is noticed or, cut between layers, whole layers are gone.
        EXPECT_TRUE(outcome.failed > 0 || outcome.decoded < whole.decoded) << length;
    }
    qInstallMessageHandler(previous);
}
