#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vdr {

// A square of the tile pyramid.
struct CanonicalTileID {
    std::uint8_t z = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;

    friend bool operator==(const CanonicalTileID& a, const CanonicalTileID& b) {
        return a.z == b.z && a.x == b.x && a.y == b.y;
    }
    friend bool operator<(const CanonicalTileID& a, const CanonicalTileID& b) {
        if (a.z != b.z)
            return a.z < b.z;
        if (a.x != b.x)
            return a.x < b.x;
        return a.y < b.y;
    }
};

// -1, 0 or 1, from the strict order applied both ways.
int compareCanonicalTileIDs(const CanonicalTileID& a, const CanonicalTileID& b);

// A canonical tile in one copy of the world, without overscaling.
struct WorldTileID {
    std::int16_t wrap = 0;
    CanonicalTileID canonical;

    friend bool operator==(const WorldTileID& a, const WorldTileID& b) {
        return a.wrap == b.wrap && a.canonical == b.canonical;
    }
    // By wrap, then canonical z, x, y.
    friend bool operator<(const WorldTileID& a, const WorldTileID& b) {
        if (a.wrap != b.wrap)
            return a.wrap < b.wrap;
        return a.canonical < b.canonical;
    }
};

// A canonical tile laid out at a zoom at or above its own, in one world copy.
struct OverscaledTileID {
    std::uint8_t overscaledZ = 0;
    std::int16_t wrap = 0;
    CanonicalTileID canonical;

    // 2^(overscaledZ - z); 0 when the shift is 32 or more.
    std::uint32_t overscaleFactor() const {
        const int shift = int(overscaledZ) - int(canonical.z);
        return (shift < 0 || shift >= 32) ? 0u : (std::uint32_t(1) << shift);
    }

    friend bool operator==(const OverscaledTileID& a, const OverscaledTileID& b) {
        return a.overscaledZ == b.overscaledZ && a.wrap == b.wrap && a.canonical == b.canonical;
    }
    friend bool operator<(const OverscaledTileID& a, const OverscaledTileID& b) {
        if (a.overscaledZ != b.overscaledZ)
            return a.overscaledZ < b.overscaledZ;
        if (a.wrap != b.wrap)
            return a.wrap < b.wrap;
        return compareCanonicalTileIDs(a.canonical, b.canonical) < 0;
    }
};

std::string toString(const CanonicalTileID& id);
std::string toString(const OverscaledTileID& id);

// What happens to a tile, as reported to its observer and written by name.
enum class TileAction : std::uint8_t {
    RequestedFromCache = 0,
    RequestedFromNetwork = 1,
    LoadFromNetwork = 2,
    LoadFromCache = 3,
    StartParse = 4,
    EndParse = 5,
    Error = 6,
    Cancelled = 7,
    NullOp = 8,
};

// Empty for a value outside the enumeration.
const char* tileActionName(TileAction action);

// 32-bit boost-style hash step: seed ^= v + 0x9e3779b9 + (seed << 6) + (seed >> 2).
inline std::uint32_t hashCombine(std::uint32_t seed, std::uint32_t value) {
    return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

}  // namespace vdr

namespace std {

template <>
struct hash<vdr::CanonicalTileID> {
    std::uint32_t operator()(const vdr::CanonicalTileID& id) const {
        std::uint32_t seed = 0;
        seed = vdr::hashCombine(seed, id.x);
        seed = vdr::hashCombine(seed, id.y);
        seed = vdr::hashCombine(seed, id.z);
        return seed;
    }
};

template <>
struct hash<vdr::WorldTileID> {
    std::uint32_t operator()(const vdr::WorldTileID& id) const {
        std::uint32_t seed = vdr::hashCombine(0, hash<vdr::CanonicalTileID>()(id.canonical));
        return vdr::hashCombine(seed, std::uint32_t(std::int32_t(id.wrap)));
    }
};

// The wrap does not enter the hash: ids differing only in wrap collide.
template <>
struct hash<vdr::OverscaledTileID> {
    std::uint32_t operator()(const vdr::OverscaledTileID& id) const {
        std::uint32_t seed = vdr::hashCombine(0, hash<vdr::CanonicalTileID>()(id.canonical));
        return vdr::hashCombine(seed, id.overscaledZ);
    }
};

}  // namespace std
