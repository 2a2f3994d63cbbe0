#pragma once

#include <vdr/storage/archive_limits.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

// Decoding of PMTiles version 3 archives from bytes already in memory.
namespace pmtiles {

enum Compression : std::uint8_t {
    UnknownCompression = 0,
    NoCompression = 1,
    Gzip = 2,
};

struct Header {
    std::uint64_t rootDirOffset = 0;
    std::uint64_t rootDirBytes = 0;
    std::uint64_t jsonMetadataOffset = 0;
    std::uint64_t jsonMetadataBytes = 0;
    std::uint64_t leafDirsOffset = 0;
    std::uint64_t leafDirsBytes = 0;
    std::uint64_t tileDataOffset = 0;
    std::uint64_t tileDataBytes = 0;
    std::uint64_t addressedTilesCount = 0;
    std::uint64_t tileEntriesCount = 0;
    std::uint64_t tileContentsCount = 0;
    bool clustered = false;
    std::uint8_t internalCompression = 0;
    std::uint8_t tileCompression = 0;
    std::uint8_t tileType = 0;
    std::uint8_t minZoom = 0;
    std::uint8_t maxZoom = 0;
    std::int32_t minLonE7 = 0;
    std::int32_t minLatE7 = 0;
    std::int32_t maxLonE7 = 0;
    std::int32_t maxLatE7 = 0;
    std::uint8_t centerZoom = 0;
    std::int32_t centerLonE7 = 0;
    std::int32_t centerLatE7 = 0;
};

constexpr std::size_t headerLength = 127;

// Inflated sizes past which an archive is refused: more than any real
// directory, metadata or tile, and small enough that a tiny compressed
// answer cannot claim the memory of the process.
constexpr std::size_t maximumDirectoryBytes = 16u << 20;
constexpr std::size_t maximumMetadataBytes = 16u << 20;
constexpr std::size_t maximumTileBytes = vdr::maximumArchiveTileBytes;

struct DirectoryEntry {
    std::uint64_t tileId = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    // 0 marks a leaf directory; N > 0 serves N consecutive tile ids.
    std::uint32_t runLength = 0;

    bool isLeaf() const { return runLength == 0; }
};

#define VDR_PMTILES_EXCEPTION(name, text)                           \
    class name : public std::exception {                            \
    public:                                                         \
        const char* what() const noexcept override { return text; } \
    };

VDR_PMTILES_EXCEPTION(pmtiles_magic_number_exception, "pmtiles magic number exception")
VDR_PMTILES_EXCEPTION(pmtiles_version_exception, "pmtiles version: must be 3")
VDR_PMTILES_EXCEPTION(malformed_directory_exception, "malformed directory exception")
VDR_PMTILES_EXCEPTION(varint_too_long_exception, "varint too long exception")
VDR_PMTILES_EXCEPTION(end_of_buffer_exception, "end of buffer exception")

#undef VDR_PMTILES_EXCEPTION

// Reads only the first 127 bytes. Throws the exceptions above or
// std::runtime_error "Compression method not supported".
Header parseHeader(const std::string& bytes);

// Little-endian base-128; advances `position`.
std::uint64_t readVarint(const char*& position, const char* end);

// From decompressed directory bytes, in stored order.
std::vector<DirectoryEntry> parseDirectory(const std::string& bytes);

// Position along the Hilbert curves of all zoom levels; throws std::overflow_error.
std::uint64_t tileIdFromZXY(std::uint8_t z, std::uint32_t x, std::uint32_t y);

// The entry that serves the id: a tile, or a leaf directory (isLeaf()) to look into.
std::optional<DirectoryEntry> findEntry(const std::vector<DirectoryEntry>& entries, std::uint64_t tileId);

// The source's TileJSON text, from the archive's metadata text (may be empty),
// its header and its URL (without "pmtiles://").
std::string buildTileJSON(const std::string& metadata, const Header& header, const std::string& archiveURL);

}  // namespace pmtiles
