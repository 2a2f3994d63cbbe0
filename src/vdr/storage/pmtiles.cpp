/*
 * Decodes the binary parts of a PMTiles version 3 archive and describes the archive as TileJSON.
 * The header gives the place and size of the other sections. To find a tile, its zoom, x and y
 * become one number, which is searched for in a decoded directory; the entry found points to tile
 * data or to a leaf directory, to be parsed and searched the same way. The functions keep no state
 * and expect bytes that are already read and unpacked. Input that fails a check throws, except for
 * unusable metadata, which gives way to header values.
 */
#include <vdr/storage/pmtiles.hpp>

#include <vdr/util/json_release.hpp>
#include <vdr/util/rapidjson.hpp>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace pmtiles {

namespace {

constexpr std::size_t maximumMetadataDepth = 128;

// Does no bounds check: the caller must have sizeof(T) bytes from offset on. The cast to unsigned
// char stops bytes from 0x80 up from being sign-extended over the higher ones. Signed types come
// out in two's complement, so FF FF FF FF read as int32 is -1.
template <typename T>
T readLittleEndian(const std::string& bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= std::uint64_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    }
    return static_cast<T>(value);
}

bool supported(std::uint8_t compression) {
    return compression == NoCompression || compression == Gzip;
}

// Tests for the end before each byte, for values near the end of the buffer. Each byte adds seven
// bits, lowest first, and its top bit says that more follow: AC 02 is 0x2C + (2 << 7) = 300.
std::uint64_t readVarintSlow(const char*& position, const char* end) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (position == end)
            throw end_of_buffer_exception();
        const auto byte = static_cast<unsigned char>(*position++);
        if (shift == 63) {
            // Only bit 63 fits; a tenth byte that continues is too long.
            if (byte & 0x80)
                throw varint_too_long_exception();
            return value | (std::uint64_t(byte & 0x01) << 63);
        }
        value |= std::uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    throw varint_too_long_exception();
}

std::uint32_t readUint32(const char*& position, const char* end) {
    const auto value = readVarint(position, end);
    if (value > std::numeric_limits<std::uint32_t>::max())
        throw malformed_directory_exception();
    return std::uint32_t(value);
}

// Compares with max - b, which cannot wrap, where testing a + b afterwards would be too late.
std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b) {
    if (a > std::numeric_limits<std::uint64_t>::max() - b)
        throw malformed_directory_exception();
    return a + b;
}

}  // namespace

// Input longer than the header is allowed and the rest is ignored. The length is checked before
// any field is read, since readLittleEndian relies on it.
Header parseHeader(const std::string& input) {
    const std::string bytes = input.substr(0, headerLength);
    if (bytes.size() < 7 || bytes.compare(0, 7, "PMTiles") != 0)
        throw pmtiles_magic_number_exception();
    // Input with the right magic that is too short is also reported as a version error.
    if (bytes.size() != headerLength || bytes[7] != 3)
        throw pmtiles_version_exception();

    Header h;
    h.rootDirOffset = readLittleEndian<std::uint64_t>(bytes, 8);
    h.rootDirBytes = readLittleEndian<std::uint64_t>(bytes, 16);
    h.jsonMetadataOffset = readLittleEndian<std::uint64_t>(bytes, 24);
    h.jsonMetadataBytes = readLittleEndian<std::uint64_t>(bytes, 32);
    h.leafDirsOffset = readLittleEndian<std::uint64_t>(bytes, 40);
    h.leafDirsBytes = readLittleEndian<std::uint64_t>(bytes, 48);
    h.tileDataOffset = readLittleEndian<std::uint64_t>(bytes, 56);
    h.tileDataBytes = readLittleEndian<std::uint64_t>(bytes, 64);
    h.addressedTilesCount = readLittleEndian<std::uint64_t>(bytes, 72);
    h.tileEntriesCount = readLittleEndian<std::uint64_t>(bytes, 80);
    h.tileContentsCount = readLittleEndian<std::uint64_t>(bytes, 88);
    h.clustered = bytes[96] == 1;
    h.internalCompression = readLittleEndian<std::uint8_t>(bytes, 97);
    h.tileCompression = readLittleEndian<std::uint8_t>(bytes, 98);
    h.tileType = readLittleEndian<std::uint8_t>(bytes, 99);
    h.minZoom = readLittleEndian<std::uint8_t>(bytes, 100);
    h.maxZoom = readLittleEndian<std::uint8_t>(bytes, 101);
    h.minLonE7 = readLittleEndian<std::int32_t>(bytes, 102);
    h.minLatE7 = readLittleEndian<std::int32_t>(bytes, 106);
    h.maxLonE7 = readLittleEndian<std::int32_t>(bytes, 110);
    h.maxLatE7 = readLittleEndian<std::int32_t>(bytes, 114);
    h.centerZoom = readLittleEndian<std::uint8_t>(bytes, 118);
    h.centerLonE7 = readLittleEndian<std::int32_t>(bytes, 119);
    h.centerLatE7 = readLittleEndian<std::int32_t>(bytes, 123);

    // Refused here, so that a caller never gets a header naming a compression other than none or
    // gzip.
    if (!supported(h.internalCompression) || !supported(h.tileCompression)) {
        throw std::runtime_error("Compression method not supported");
    }
    return h;
}

// Moves position past the value it returns. Fewer than ten bytes left, the longest encoding, means
// the slow path, even if the value itself is short.
std::uint64_t readVarint(const char*& position, const char* end) {
    if (end - position < 10)
        return readVarintSlow(position, end);
    // Fast path: ten bytes are there, no end tests needed.
    const auto* p = reinterpret_cast<const unsigned char*>(position);
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        value |= std::uint64_t(p[i] & 0x7f) << (7 * i);
        if (!(p[i] & 0x80)) {
            position += i + 1;
            return value;
        }
    }
    if (p[9] & 0x80)
        throw varint_too_long_exception();
    position += 10;
    return value | (std::uint64_t(p[9] & 0x01) << 63);
}

// A directory is stored by column: the count, then all tile ids, all run lengths, all lengths and
// all offsets. That is why there is one loop per column, in this order.
std::vector<DirectoryEntry> parseDirectory(const std::string& bytes) {
    const char* position = bytes.data();
    const char* end = bytes.data() + bytes.size();

    const std::uint64_t count = readVarint(position, end);
    // Every entry takes at least four bytes (one per varint): the size bounds
    // the count before anything is allocated.
    if (count > bytes.size() / 4)
        throw malformed_directory_exception();
    std::vector<DirectoryEntry> entries(count);

    std::uint64_t lastId = 0;
    for (auto& entry : entries) {
        // Ids are stored as differences: 5, 2, 1 gives 5, 7, 8. As the sum cannot wrap, the ids
        // never descend, which the binary search in findEntry depends on.
        lastId = checkedAdd(lastId, readVarint(position, end));
        entry.tileId = lastId;
    }
    for (auto& entry : entries)
        entry.runLength = readUint32(position, end);
    for (auto& entry : entries)
        entry.length = readUint32(position, end);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t code = readVarint(position, end);
        // Zero after the first entry means "directly behind the previous one"; other codes are the
        // offset plus one. Codes 1, 0 with a first length of 100 give offsets 0 and 100.
        if (code == 0 && i > 0) {
            entries[i].offset = checkedAdd(entries[i - 1].offset, entries[i - 1].length);
        } else {
            entries[i].offset = code - 1;
        }
    }
    // Bytes left over mean that the count and the columns do not agree.
    if (position != end)
        throw malformed_directory_exception();
    return entries;
}

// Numbers tiles zoom by zoom and, within a zoom, along a Hilbert curve. At zoom 1 the base is 1,
// and (0,0), (0,1), (1,1), (1,0) become 1, 2, 3, 4. The limit of 31 keeps the shift by 2 * z
// within 64 bits.
std::uint64_t tileIdFromZXY(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    if (z > 31)
        throw std::overflow_error("tile zoom exceeds 64-bit limit");
    const std::uint64_t max = (std::uint64_t(1) << z) - 1;
    if (x > max || y > max)
        throw std::overflow_error("tile x/y outside zoom level bounds");

    // Tiles of all lower zooms: (4^z - 1) / 3.
    const std::uint64_t base = ((std::uint64_t(1) << (2 * z)) - 1) / 3;
    std::uint64_t d = 0;
    std::uint64_t tx = x;
    std::uint64_t ty = y;
    // Goes from the largest quadrant to the smallest. At zoom 0, s starts at 0, the loop is
    // skipped and the id is 0.
    for (std::uint64_t s = std::uint64_t(1) << z >> 1; s > 0; s >>= 1) {
        const std::uint64_t rx = (tx & s) ? 1 : 0;
        const std::uint64_t ry = (ty & s) ? 1 : 0;
        // The quadrant's place on the curve, 0 to 3, times the s * s tiles in each. For x = 1, y =
        // 0 at zoom 1 it is 3, so the id is 1 + 3 = 4.
        d += s * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                // May wrap below zero, which does no harm: later rounds test only bits below s,
                // and those come out mirrored as needed.
                tx = s - 1 - tx;
                ty = s - 1 - ty;
            }
            std::swap(tx, ty);
        }
    }
    return base + d;
}

// Needs entries sorted by tileId. The bounds are signed so that hi can reach -1, when the id lies
// before the first entry or the directory is empty.
std::optional<DirectoryEntry> findEntry(const std::vector<DirectoryEntry>& entries, std::uint64_t tileId) {
    std::int64_t lo = 0;
    std::int64_t hi = std::int64_t(entries.size()) - 1;
    while (lo <= hi) {
        const std::int64_t mid = (lo + hi) >> 1;
        const auto& entry = entries[std::size_t(mid)];
        if (entry.tileId < tileId) {
            lo = mid + 1;
        } else if (entry.tileId > tileId) {
            hi = mid - 1;
        } else {
            if (entry.length == 0)
                return std::nullopt;
            return entry;
        }
    }
    // After a miss, hi is the last entry with a smaller id, the only one whose run or leaf
    // directory can cover the tile.
    if (hi >= 0) {
        const auto& entry = entries[std::size_t(hi)];
        if (entry.length == 0)
            return std::nullopt;
        // A run length of zero marks a leaf directory, which the caller has to search next.
        if (entry.runLength == 0)
            return entry;
        // An entry with id 10 and run length 3 covers 10, 11 and 12; for 13 the difference is 3
        // and nothing is found.
        if (tileId - entry.tileId < entry.runLength)
            return entry;
    }
    return std::nullopt;
}

// Metadata values win over the header for tiles, bounds, center and the zooms when they have a
// usable type; other metadata members are carried through.
std::string buildTileJSON(const std::string& metadata, const Header& header, const std::string& archiveURL) {
    using namespace rapidjson;
    vdr::JsonDocument doc;
    const vdr::ScopedJsonRelease release(doc);
    if (!metadata.empty()) {
        // The iterative parser uses no call stack per level, so deep nesting cannot exhaust it
        // before the depth is checked.
        doc.Parse<kParseIterativeFlag>(metadata.c_str(), metadata.size());
        // Metadata nested deeper than any TileJSON is dropped: writing it back would recurse that deep.
        if (doc.HasParseError() || vdr::jsonNestsDeeperThan(doc, maximumMetadataDepth))
            vdr::releaseJsonValue(doc);
    }
    // Empty or rejected metadata, and valid JSON of another type such as an array, all start from
    // an empty object.
    if (!doc.IsObject()) {
        vdr::releaseJsonValue(doc);
        doc.SetObject();
    }
    auto& allocator = doc.GetAllocator();

    // Members missing from the metadata are appended as null, then filled.
    const auto member = [&](const char* name) -> vdr::JsonValue& {
        // Looked up by name: RapidJSON's mutable member iterators compare ambiguously in C++20.
        if (!doc.HasMember(name))
            doc.AddMember(vdr::JsonValue(name, allocator), vdr::JsonValue(), allocator);
        // The reference holds only until the next AddMember, which may move the members. Each one
        // is therefore filled before member is called again.
        return doc[name];
    };

    doc.AddMember("tilejson", "3.0.0", allocator);
    // Set whatever the metadata says, unlike the members below.
    member("scheme").SetString("xyz", allocator);

    auto& tiles = member("tiles");
    if (!tiles.IsArray()) {
        tiles.SetArray();
        tiles.PushBack(vdr::JsonValue(("pmtiles://" + archiveURL).c_str(), allocator), allocator);
    }

    auto& bounds = member("bounds");
    if (!bounds.IsArray()) {
        bounds.SetArray();
        // The header holds degrees times ten million: -1225000000 becomes -122.5. The order is
        // west, south, east, north, as TileJSON has it.
        for (const auto e7 : {header.minLonE7, header.minLatE7, header.maxLonE7, header.maxLatE7}) {
            bounds.PushBack(double(e7) / 10000000.0, allocator);
        }
    }

    auto& center = member("center");
    if (!center.IsArray()) {
        center.SetArray();
        center.PushBack(double(header.centerLonE7) / 10000000.0, allocator);
        center.PushBack(double(header.centerLatE7) / 10000000.0, allocator);
        center.PushBack(unsigned(header.centerZoom), allocator);
    }

    // A zoom given as a string, such as "14", becomes the number 14. Other values that are not
    // numbers, including the null of a member just added, take the header's zoom.
    const auto zoom = [&](const char* name, std::uint8_t fallback) {
        auto& value = member(name);
        if (value.IsString())
            value.SetInt(std::atoi(value.GetString()));
        if (!value.IsNumber())
            value.SetUint(fallback);
    };
    zoom("minzoom", header.minZoom);
    zoom("maxzoom", header.maxZoom);

    StringBuffer buffer;
    Writer<StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace pmtiles
