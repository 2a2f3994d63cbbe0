/*
 * Checks the PMTiles decoding functions on bytes built in memory, then chains them over whole
 * fixture archives. parseHeader yields the offsets and compressions, parseDirectory turns inflated
 * bytes into entries, and findEntry looks up the id that tileIdFromZXY computes; the entry found
 * leads either to tile data or to a further directory. buildTileJSON stands apart and merges an
 * archive's metadata with its header. Bad input is reported by exceptions, whose texts the tests
 * compare through errorOf. The tests share no state and can run in any order.
 */
#include <vdr/storage/pmtiles.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/io.hpp>

#include "support/protobuf_writer.hpp"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

using namespace pmtiles;
using vdr::test::varint;

namespace {

// A header with the given compressions and zooms, everything else zero.
std::string makeHeader(std::uint8_t internal = 1, std::uint8_t tiles = 1, std::uint8_t version = 3) {
    // 127 bytes is the full header. Offsets are little-endian, so setting byte 8 alone makes the
    // root offset 127, directly after the header. Bytes 97 and 98 hold the directory and tile
    // compressions (1 none, 2 gzip), and bytes 100 and 101 the lowest and highest zoom.
    std::string h(127, '\0');
    h.replace(0, 7, "PMTiles");
    h[7] = char(version);
    h[8] = 127;  // root offset
    h[97] = char(internal);
    h[98] = char(tiles);
    h[100] = 0;
    h[101] = 14;
    return h;
}

// Returns the message of what f throws, or a fixed text if it throws nothing, so that a missing
// error shows up as a plain string mismatch. Exceptions not derived from std::exception pass
// through.
template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

std::string readFixture(const std::string& name) {
    return *vdr::util::readFile(std::string(VELDRA_FIXTURES) + "/storage/pmtiles/" + name);
}

}  // namespace

TEST(PMTilesHeader, ReadsFieldsFromFirst127Bytes) {
    std::string bytes = makeHeader(2, 1);
    bytes[118] = 3;  // centre zoom
    // A negative value shows that the field is read as signed. The E7 fields hold degrees times
    // ten million, so this is -123.456789 degrees.
    const std::int32_t lon = -1234567890;
    std::memcpy(&bytes[102], &lon, 4);
    // 127 + 73 = 200: bytes after the header must not disturb the parse.
    bytes += std::string(73, 'x');  // a 200-byte answer
    const auto header = parseHeader(bytes);
    EXPECT_EQ(header.rootDirOffset, 127u);
    EXPECT_EQ(header.internalCompression, Gzip);
    EXPECT_EQ(header.tileCompression, NoCompression);
    EXPECT_EQ(header.maxZoom, 14);
    EXPECT_EQ(header.minLonE7, lon);
    EXPECT_EQ(header.centerZoom, 3);
}

TEST(PMTilesHeader, Errors) {
    EXPECT_EQ(errorOf([] { parseHeader("PMTile"); }), "pmtiles magic number exception");
    EXPECT_EQ(errorOf([] { parseHeader("XMTiles" + std::string(120, '\0')); }), "pmtiles magic number exception");
    // The magic and version bytes are intact here, yet a header cut to 100 bytes is reported with
    // the version message. Changing the order of the checks in parseHeader could change which text
    // appears.
    EXPECT_EQ(errorOf([] { parseHeader(makeHeader().substr(0, 100)); }), "pmtiles version: must be 3");
    EXPECT_EQ(errorOf([] { parseHeader(makeHeader(1, 1, 2)); }), "pmtiles version: must be 3");
    EXPECT_EQ(errorOf([] { parseHeader(makeHeader(3, 1)); }), "Compression method not supported");
    EXPECT_EQ(errorOf([] { parseHeader(makeHeader(1, 0)); }), "Compression method not supported");
    EXPECT_THROW(parseHeader(makeHeader(0, 1)), std::runtime_error);
}

TEST(PMTilesVarint, FastAndSlowPaths) {
    for (const std::uint64_t value : {std::uint64_t(0), std::uint64_t(127), std::uint64_t(128), std::uint64_t(300),
                                      std::uint64_t(1) << 63, ~std::uint64_t(0)}) {
        // A 64-bit varint takes at most ten bytes. Twelve spare bytes let the reader go ahead
        // without checking the end at each step; with none, it must watch the end of the buffer.
        for (const std::size_t padding : {0, 12}) {
            const std::string bytes = varint(value) + std::string(padding, '\0');
            const char* p = bytes.data();
            EXPECT_EQ(readVarint(p, bytes.data() + bytes.size()), value);
            // The pointer is passed by reference and must stop right after the varint, short of
            // the padding, because directory parsing reads one value after another this way. For
            // 300 it moves by 2.
            EXPECT_EQ(p - bytes.data(), std::ptrdiff_t(varint(value).size()));
        }
    }
    for (const std::size_t padding : {0, 12}) {
        // Ten bytes with the continuation bit set and an eleventh to end them: one more than 64
        // bits can need.
        const std::string tooLong = std::string(10, '\x80') + "\x01" + std::string(padding, '\0');
        const char* p = tooLong.data();
        EXPECT_EQ(errorOf([&] { readVarint(p, tooLong.data() + tooLong.size()); }), "varint too long exception");
    }
    // Both bytes announce another one, so the input ends inside the value.
    const std::string cut = "\x80\x80";
    const char* p = cut.data();
    EXPECT_EQ(errorOf([&] { readVarint(p, cut.data() + cut.size()); }), "end of buffer exception");
}

TEST(PMTilesDirectory, DecodesEntries) {
    // Two entries: ids 3 and 5, runs 1 and 4, lengths 10 and 20, offsets 0 and (0 + 10).
    const std::string bytes =
        varint(2) + varint(3) + varint(2) + varint(1) + varint(4) + varint(10) + varint(20) + varint(1) + varint(0);
    // The columns follow one another: count, id differences, runs, lengths, offsets. The ids are 3
    // and 3 + 2 = 5. Offsets are stored plus one, so 1 means 0, while a stored 0 places the entry
    // right behind the previous one.
    const auto entries = parseDirectory(bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].tileId, 3u);
    EXPECT_EQ(entries[1].tileId, 5u);
    EXPECT_EQ(entries[0].runLength, 1u);
    EXPECT_EQ(entries[1].runLength, 4u);
    EXPECT_EQ(entries[0].length, 10u);
    EXPECT_EQ(entries[0].offset, 0u);
    EXPECT_EQ(entries[1].offset, 10u);

    // The stored 43 means offset 42, and a run length of 0 marks the entry as a leaf directory.
    const std::string explicitOffset = varint(1) + varint(0) + varint(0) + varint(7) + varint(43);
    EXPECT_EQ(parseDirectory(explicitOffset)[0].offset, 42u);
    EXPECT_TRUE(parseDirectory(explicitOffset)[0].isLeaf());
    EXPECT_TRUE(parseDirectory(varint(0)).empty());
}

TEST(PMTilesDirectory, Errors) {
    // One entry in five single-byte varints: count, id, run, length, offset. The cases below add
    // to it or cut it.
    const std::string good = varint(1) + varint(0) + varint(1) + varint(7) + varint(1);
    EXPECT_EQ(errorOf([&] { parseDirectory(good + "x"); }), "malformed directory exception");
    EXPECT_EQ(errorOf([] { parseDirectory(varint(1000)); }), "malformed directory exception");
    // A count that the bytes after it cannot hold is refused before anything
    // is allocated, even when it is below four times the whole size.
    EXPECT_EQ(errorOf([] { parseDirectory(varint(40) + std::string(9, '\0')); }), "malformed directory exception");
    // Four entries need at least 4 × 4 = 16 bytes after the count, and only 11 follow.
    EXPECT_EQ(errorOf([] { parseDirectory(varint(4) + std::string(11, '\1')); }), "malformed directory exception");
    // Without its last byte the entry lacks an offset. The count still passes, so the error comes
    // from the varint reader.
    EXPECT_EQ(errorOf([&] { parseDirectory(good.substr(0, 4)); }), "end of buffer exception");
    // A length beyond 32 bits.
    EXPECT_EQ(errorOf([] { parseDirectory(varint(1) + varint(0) + varint(1) + varint(1ull << 32) + varint(1)); }),
              "malformed directory exception");
    // Ids whose sum overflows.
    EXPECT_EQ(errorOf([] {
                  // The second difference of 1 would wrap the largest 64-bit id round to 0 and
                  // break the ascending order that lookups rely on.
                  parseDirectory(varint(2) + varint(~0ull) + varint(1) + varint(1) + varint(1) + varint(1) + varint(1) +
                                 varint(1) + varint(1));
              }),
              "malformed directory exception");
}

TEST(PMTilesTileId, HilbertOrder) {
    EXPECT_EQ(tileIdFromZXY(0, 0, 0), 0u);
    EXPECT_EQ(tileIdFromZXY(1, 0, 0), 1u);
    EXPECT_EQ(tileIdFromZXY(1, 0, 1), 2u);
    EXPECT_EQ(tileIdFromZXY(1, 1, 1), 3u);
    EXPECT_EQ(tileIdFromZXY(1, 1, 0), 4u);
    EXPECT_EQ(tileIdFromZXY(2, 0, 0), 5u);
    // Ids of zoom z start at (4^z - 1) / 3, the number of tiles in all lower zooms: 1 for zoom 1,
    // 5 for zoom 2. Zoom 31 is the last one accepted.
    EXPECT_EQ(tileIdFromZXY(31, 0, 0), ((1ull << 62) - 1) / 3);
    EXPECT_EQ(errorOf([] { tileIdFromZXY(32, 0, 0); }), "tile zoom exceeds 64-bit limit");
    EXPECT_EQ(errorOf([] { tileIdFromZXY(3, 8, 0); }), "tile x/y outside zoom level bounds");
    EXPECT_EQ(errorOf([] { tileIdFromZXY(3, 0, 8); }), "tile x/y outside zoom level bounds");
    EXPECT_THROW(tileIdFromZXY(40, 0, 0), std::overflow_error);

    // Every tile of a zoom gets its own id within the zoom's range.
    std::set<std::uint64_t> ids;
    for (std::uint32_t x = 0; x < 16; ++x)
        for (std::uint32_t y = 0; y < 16; ++y)
            ids.insert(tileIdFromZXY(4, x, y));
    // 256 distinct ids between 85 and 340 leave no gap. 85 is (4^4 - 1) / 3, and zoom 5 starts at
    // 341.
    EXPECT_EQ(ids.size(), 256u);
    EXPECT_EQ(*ids.begin(), 85u);
    EXPECT_EQ(*ids.rbegin(), 85u + 255u);
}

TEST(PMTilesFindEntry, RunsLeavesAndGaps) {
    // Fields are tile id, offset, length and run length, sorted by id as the search needs. The
    // second entry covers ids 10 to 14, and the last, with run 0, is a leaf that takes every id
    // from 30 up.
    const std::vector<DirectoryEntry> entries = {
        {2, 0, 5, 1},
        {10, 5, 5, 5},
        {20, 10, 0, 1},
        {30, 20, 9, 0},
    };
    struct Case {
        std::uint64_t id;
        // The id of the entry expected to match, not the id asked for: 14 is found in the entry
        // that starts at 10.
        std::optional<std::uint64_t> found;
    };
    const Case cases[] = {
        {0, std::nullopt},
        {2, 2},
        {3, std::nullopt},
        {10, 10},
        {14, 10},
        {15, std::nullopt},
        {20, std::nullopt} /* length 0 */,
        {21, std::nullopt},
        {30, 30},
        {1000, 30} /* past the last leaf */,
    };
    for (const auto& c : cases) {
        const auto entry = findEntry(entries, c.id);
        EXPECT_EQ(entry ? std::optional<std::uint64_t>(entry->tileId) : std::nullopt, c.found) << c.id;
    }
    EXPECT_TRUE(findEntry(entries, 1000)->isLeaf());
    EXPECT_FALSE(findEntry({}, 0));
}

TEST(PMTilesTileJSON, MembersInOrderFromHeader) {
    Header header;
    header.minZoom = 0;
    header.maxZoom = 14;
    // Dividing by ten million gives the -180.0 in the expected text. Header fields not set here
    // are zero and appear as 0.0 or 0.
    header.minLonE7 = -1800000000;
    header.maxLatE7 = 850000000;
    header.centerLonE7 = 10000000;
    header.centerZoom = 4;
    const auto text = buildTileJSON("{}", header, "file:///a.pmtiles");
    EXPECT_EQ(
        text,
        R"({"tilejson":"3.0.0","scheme":"xyz","tiles":["pmtiles://file:///a.pmtiles"],"bounds":[-180.0,0.0,0.0,85.0],)"
        R"("center":[1.0,0.0,4],"minzoom":0,"maxzoom":14})");
    // Metadata that is empty, not an object or not valid JSON counts as an empty object, so
    // everything comes from the header.
    EXPECT_EQ(buildTileJSON("", header, "u"), buildTileJSON("{}", header, "u"));
    EXPECT_EQ(buildTileJSON("[1]", header, "u"), buildTileJSON("{}", header, "u"));
    EXPECT_EQ(buildTileJSON("{broken", header, "u"), buildTileJSON("{}", header, "u"));
}

TEST(PMTilesTileJSON, KeepsMetadata) {
    Header header;
    header.maxZoom = 9;
    const auto text = buildTileJSON(
        R"({"name":"n","tilejson":"2.0.0","minzoom":"5","maxzoom":2.5,"tiles":["t"],"bounds":[1,2,3,4],"scheme":"tms"})",
        header, "u");
    // The string zoom "5" becomes a number, while 2.5, the tiles and the bounds stay as the
    // metadata has them. The scheme is forced to "xyz", and the missing center is filled in from
    // the header.
    EXPECT_EQ(text, R"({"name":"n","tilejson":"2.0.0","minzoom":5,"maxzoom":2.5,"tiles":["t"],"bounds":[1,2,3,4],)"
                    R"("scheme":"xyz","tilejson":"3.0.0","center":[0.0,0.0,0]})");
    // A zoom that is neither a number nor a string takes the header's.
    EXPECT_NE(buildTileJSON(R"({"maxzoom":null})", header, "u").find(R"("maxzoom":9)"), std::string::npos);
    EXPECT_NE(buildTileJSON(R"({"minzoom":"x"})", header, "u").find(R"("minzoom":0)"), std::string::npos);
}

TEST(PMTilesTileJSON, DeeplyNestedMetadataIsDroppedWithoutRecursion) {
    Header header;
    const std::string deep(1000000, '[');
    // Properly closed, so depth is the only thing against it. A parser that recursed once per
    // level would need a million stack frames.
    const std::string closed = deep + std::string(deep.size(), ']');
    const auto plain = buildTileJSON("{}", header, "u");
    EXPECT_EQ(buildTileJSON(closed, header, "u"), plain);
    // One member nested too deeply discards the whole metadata, name included, and not just that
    // member.
    EXPECT_EQ(buildTileJSON(R"({"name":)" + closed + "}", header, "u"), plain);
    // Shallow nesting is kept as written.
    EXPECT_NE(buildTileJSON(R"({"v":[[[1]]]})", header, "u").find(R"("v":[[[1]]])"), std::string::npos);
}

// Walks our fixture archives with the decoding functions alone and compares
// every tile with what the fixture script wrote.
TEST(PMTilesArchive, FixturesDecodeAsWritten) {
    std::ifstream list(std::string(VELDRA_FIXTURES) + "/storage/pmtiles/expected.txt");
    ASSERT_TRUE(list.good());
    std::map<std::string, std::string> archives;
    std::string line;
    int checked = 0, runs = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, hex;
        int z, x, y;
        fields >> name >> z >> x >> y >> hex;
        // Each archive is read once and reused for all of its lines.
        if (!archives.count(name))
            archives[name] = readFixture(name + ".pmtiles");
        const auto& bytes = archives[name];
        const auto header = parseHeader(bytes);
        const auto inflate = [&](std::string s, std::uint8_t compression) {
            return compression == Gzip ? vdr::util::decompress(s) : s;
        };

        // The walk starts at the root directory; whenever a leaf is found, offset and length move
        // on to it for the next round.
        std::uint64_t offset = header.rootDirOffset, length = header.rootDirBytes;
        const auto id = tileIdFromZXY(z, x, y);
        std::optional<std::string> tile;
        // At most four directories are read, the root and three leaves. A tile that lies deeper
        // leaves tile empty, which is what a "-" in the list expects.
        for (int depth = 0; depth < 4; ++depth) {
            const auto entries = parseDirectory(inflate(bytes.substr(offset, length), header.internalCompression));
            for (const auto& e : entries)
                runs += e.runLength > 1;
            const auto entry = findEntry(entries, id);
            if (!entry)
                break;
            // Entry offsets are relative: a tile's counts from the tile data section, a leaf's
            // from the leaf directory section.
            if (!entry->isLeaf()) {
                tile =
                    inflate(bytes.substr(header.tileDataOffset + entry->offset, entry->length), header.tileCompression);
                break;
            }
            offset = header.leafDirsOffset + entry->offset;
            length = entry->length;
        }
        std::string expected;
        // Two hex digits make one byte, so "1f8b" gives 0x1f and 0x8b. A "-" is no hex and skips
        // the loop.
        for (std::size_t i = 0; hex != "-" && i < hex.size(); i += 2) {
            expected.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        if (hex == "-") {
            EXPECT_FALSE(tile) << line;
        } else {
            // An empty optional never equals a string, so a tile that was not found fails here
            // too.
            EXPECT_EQ(tile, expected) << line;
        }
        ++checked;
    }
    // Keeps the test from passing on a list that is nearly empty.
    EXPECT_GT(checked, 100);
    EXPECT_GT(runs, 0);  // the fixtures do hold run-length entries
    EXPECT_EQ(archives.size(), 5u);
}
