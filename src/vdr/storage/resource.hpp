#pragma once

#include <vdr/util/chrono.hpp>
#include <vdr/util/font_stack.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vdr {

class ResourceTransform;

// Signed nanoseconds; the maximum value means never.
using Duration = std::chrono::nanoseconds;
// Byte offsets (first, last), both inclusive.
using DataRange = std::pair<std::uint64_t, std::uint64_t>;

// What one load asks for and, when a cached copy exists, what that copy
// looked like, so that the network can revalidate it. A plain value copied
// into messages between threads.
class Resource {
public:
    enum class Kind : std::uint8_t {
        Unknown = 0,
        Style = 1,
        Source = 2,
        Tile = 3,
        Glyphs = 4,
        SpriteImage = 5,
        SpriteJSON = 6,
        Image = 7,
    };

    // Bit 1: may come from the cache database; bit 2: may come from the network.
    enum class LoadingMethod : std::uint8_t {
        None = 0,
        CacheOnly = 1,
        NetworkOnly = 2,
        All = 3,
    };

    // Low-priority requests wait behind regular ones in the network queue.
    enum class Priority : std::uint8_t {
        Regular = 0,
        Low = 1,
    };

    // 0 xyz, 1 tms (as the tile set's scheme).
    enum class TileScheme : std::uint8_t {
        XYZ = 0,
        TMS = 1,
    };

    struct TileParameters {
        std::string urlTemplate;
        std::uint8_t pixelRatio = 1;
        std::int32_t x = 0;
        std::int32_t y = 0;  // after the tms flip
        std::int8_t z = 0;
    };

    Resource(Kind kind, std::string url, std::optional<TileParameters> tileParameters = std::nullopt,
             LoadingMethod loadingMethod = LoadingMethod::All);

    static Resource style(const std::string& url);
    static Resource source(const std::string& url);
    static Resource image(const std::string& url);
    static Resource fontFace(const std::string& url);
    static Resource spriteImage(const std::string& base, float pixelRatio);
    static Resource spriteJSON(const std::string& base, float pixelRatio);
    static Resource glyphs(const std::string& urlTemplate, const FontStack& fontStack,
                           const std::pair<std::uint16_t, std::uint16_t>& glyphRange);
    static Resource tile(const std::string& urlTemplate, float pixelRatio, std::int32_t x, std::int32_t y,
                         std::int8_t z, TileScheme scheme, LoadingMethod loadingMethod = LoadingMethod::All);

    bool hasLoadingMethod(LoadingMethod method) const;

    Kind kind;
    LoadingMethod loadingMethod;
    Priority priority = Priority::Regular;
    std::string url;
    std::optional<TileParameters> tileParameters;
    std::optional<DataRange> dataRange;
    std::optional<Timestamp> priorModified;
    std::optional<Timestamp> priorExpires;
    std::optional<std::string> priorEtag;
    std::shared_ptr<const std::string> priorData;
    Duration minimumRefreshInterval = Duration::zero();
    bool transient = false;
    // The URL rewrite of the map that asks; the network source's own when none.
    std::shared_ptr<const ResourceTransform> transform;
};

constexpr Resource::LoadingMethod operator&(Resource::LoadingMethod a, Resource::LoadingMethod b) {
    return Resource::LoadingMethod(std::uint8_t(a) & std::uint8_t(b));
}
constexpr Resource::LoadingMethod operator|(Resource::LoadingMethod a, Resource::LoadingMethod b) {
    return Resource::LoadingMethod(std::uint8_t(a) | std::uint8_t(b));
}

// The text of the "{bbox-epsg-3857}" token: minx,miny,maxx,maxy in EPSG:3857 metres.
std::string tileBoundingBox(std::int32_t x, std::int32_t y, std::int8_t z);
// The "{quadkey}" token: z digits, one per level.
std::string quadKey(std::int32_t x, std::int32_t y, std::int8_t z);

}  // namespace vdr
