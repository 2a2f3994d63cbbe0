/*
 * Renders pairs of dash patterns into one-channel distance images, where 128 marks a dash's edge,
 * higher values lie inside and lower ones outside. getDashPattern looks a pair up by hash, and on
 * a miss rasterizes it and queues its key. A later upload call turns queued images into textures
 * and frees the pixels. Positions are returned as fractions of the image height, so they hold
 * before and after the upload.
 */
#include <vdr/renderer/dash_pattern_atlas.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/math.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

namespace vdr {

namespace {

// A whole pattern is stretched to this width, whatever its length.
constexpr std::uint32_t patternWidth = 256;

std::uint32_t combine(std::uint32_t seed, std::uint32_t v) {
    return seed ^ (v + 0x9E3779B9u + (seed << 6) + (seed >> 2));
}

std::uint32_t hashDashes(const std::vector<float>& dashes, std::uint32_t cap) {
    // The cap enters through the seed, so equal dashes with different caps get different keys. A
    // cap of 0 wraps to the largest 32-bit value, which is well defined for unsigned numbers.
    std::uint32_t seed = cap - 1u;
    for (const float d : dashes) {
        // Both zeros hash alike.
        seed = combine(seed, d == 0.0f ? 0u : std::bit_cast<std::uint32_t>(d));
    }
    return seed;
}

// One dash or gap as a span of x in the image. An end may lie outside the image where a dash or
// gap continues across the repeat.
struct DashRange {
    float left;
    float right;
    bool isDash;
    bool isZeroLength;
};

std::uint8_t toByte(float value) {
    // Clamped before the cast, because converting a float outside the byte's range is undefined.
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

// Whether x has passed the range's right end.
bool pastRange(float x, const DashRange& range) {
    return range.right == 0.0f ? x > 0.0f : x / range.right > 1.0f;
}

}  // namespace

std::uint32_t DashPatternAtlas::patternKey(const std::vector<float>& from, const std::vector<float>& to,
                                           std::uint32_t cap) {
    // The combination depends on order, so fading from one pattern to another has a different key
    // from the reverse.
    return combine(combine(0, hashDashes(from, cap)), hashDashes(to, cap));
}

DashPatternEntry& DashPatternAtlas::getDashPattern(const std::vector<float>& from, const std::vector<float>& to,
                                                   std::uint32_t cap) {
    const std::uint32_t key = patternKey(from, to, cap);
    if (auto it = entries.find(key); it != entries.end())
        return it->second;

    const bool round = cap != 0;
    const bool same = from == to;
    // A round pattern takes 15 rows and any other takes 1, doubled when the two patterns differ.
    // The height is then rounded up to a power of two: 15 becomes 16 and 30 becomes 32.
    const std::uint32_t rows = (round ? 15u : 1u) * (same ? 1u : 2u);
    AlphaImage image;
    image.width = patternWidth;
    image.height = 1u << util::ceilLog2(rows);
    image.data.assign(std::size_t(image.width) * image.height, 0);

    const LinePatternPos first = rasterizeDashPattern(image, 0, from, round);
    const LinePatternPos second = same ? first : rasterizeDashPattern(image, round ? 15 : 1, to, round);
    auto [it, inserted] = entries.try_emplace(key, first, second, std::move(image));
    pendingKeys.push_back(key);
    return it->second;
}

// Draws one pattern starting at row y0. Dashes 2, 2 have length 4 and stretch 64, giving a dash
// over 0 to 128 and a gap over 128 to 256. With fewer than two entries it warns, leaves the rows
// at zero and returns a default position.
LinePatternPos DashPatternAtlas::rasterizeDashPattern(AlphaImage& image, std::uint32_t y0,
                                                      const std::vector<float>& dashes, bool round) {
    if (dashes.size() < 2) {
        Logger::record(LogSeverity::Warning, LogEvent::ParseStyle, "line dasharray requires at least two elements");
        return {};
    }
    const float width = float(image.width);
    const float length = std::accumulate(dashes.begin(), dashes.end(), 0.0f);
    const float stretch = width / length;

    std::vector<DashRange> ranges;
    ranges.reserve(dashes.size());
    float sum = 0;
    for (std::size_t i = 0; i < dashes.size(); ++i) {
        const float left = stretch * sum;
        sum += dashes[i];
        ranges.push_back({left, stretch * sum, i % 2 == 0, dashes[i] == 0.0f});
    }
    // With an odd count the last entry is a dash too and runs into the first when the pattern
    // repeats. Moving the first range's left end back by that dash makes texels near x = 0 measure
    // from its true start: dashes 1, 1, 2 give -128.
    if (dashes.size() % 2 == 1)
        ranges.front().left = -(stretch * dashes.back());

    const int n = round ? 7 : 0;
    if (round) {
        const float half = stretch * 0.5f;
        for (int r = -n; r <= n; ++r) {
            std::uint8_t* row = image.data.data() + std::size_t(int(y0) + n + r) * image.width;
            // Distance of the row from the line's centre, in texels. With stretch 64, half is 32
            // and mid runs from -33 to 33, one texel past the edge on either side.
            const float mid = float(r) / float(n) * (half + 1.0f);
            std::size_t index = 0;
            for (std::uint32_t x = 0; x < image.width; ++x) {
                if (index + 1 < ranges.size() && pastRange(float(x), ranges[index]))
                    ++index;
                const DashRange& range = ranges[index];
                const float minDist = std::min(std::abs(float(x) - range.left), std::abs(float(x) - range.right));
                // In a gap the distance is taken from the nearest dash end, so the cap reaches
                // half a line width into it. On the centre row with half at 32, a texel 20 away
                // gets 12 and is stored as 140, inside; one 40 away gets -8 and is stored as 120,
                // outside.
                const float distance =
                    range.isDash ? std::sqrt(minDist * minDist + (half - std::abs(mid)) * (half - std::abs(mid)))
                                 : half - std::sqrt(minDist * minDist + mid * mid);
                row[x] = toByte(distance + 128.0f);
            }
        }
    } else {
        // Without round caps an empty range draws nothing, and dropping it can leave two
        // neighbours of one kind, which are merged so that no false edge remains between them.
        // Dashes 2, 0, 2, 4 become one dash over 0 to 128 and a gap over 128 to 256.
        std::erase_if(ranges, [](const DashRange& range) { return range.isZeroLength; });
        std::vector<DashRange> merged;
        for (const DashRange& range : ranges) {
            if (!merged.empty() && merged.back().isDash == range.isDash) {
                merged.back().right = range.right;
            } else {
                merged.push_back(range);
            }
        }
        ranges = std::move(merged);
        // Equal kinds at both ends meet when the texture repeats, so each is extended by the other
        // across the seam. Dashes 1, 2, 1, 0 end as dashes over -64 to 64 and 192 to 320, with no
        // edge at x = 0.
        if (!ranges.empty() && ranges.front().isDash == ranges.back().isDash) {
            const float firstRight = ranges.front().right;
            ranges.front().left = ranges.back().left - width;
            ranges.back().right = firstRight + width;
        }
        if (!ranges.empty()) {
            std::uint8_t* row = image.data.data() + std::size_t(y0) * image.width;
            std::size_t index = 0;
            for (std::uint32_t x = 0; x < image.width; ++x) {
                if (index + 1 < ranges.size() && pastRange(float(x), ranges[index]))
                    ++index;
                const DashRange& range = ranges[index];
                const float minDist = std::min(std::abs(float(x) - range.left), std::abs(float(x) - range.right));
                // Ten texels inside a dash store 138, ten texels into a gap 118.
                row[x] = toByte(range.isDash ? minDist + 128.0f : -minDist + 128.0f);
            }
        }
    }
    const float height = float(image.height);
    // The second value is the height of the pattern's rows and the third their centre. A round
    // pattern at row 15 of 32 gives 15/32 and 22.5/32.
    return {length, float(2 * n + 1) / height, (float(y0) + 0.5f + float(n)) / height};
}

void DashPatternEntry::upload(gfx::UploadPass& pass) {
    // Runs once per entry: later calls find the texture set. The pixels are released last, after
    // the texture has taken them.
    if (texture || !image)
        return;
    texture = pass.getContext().makeTexture();
    texture->setFormat(gfx::TexturePixelType::Alpha, gfx::TextureChannelDataType::UnsignedByte);
    texture->upload(image->data.data(), Size{image->width, image->height});
    // Repeats along the line so the pattern continues, and clamps across it so the top and bottom
    // rows do not blend.
    texture->setSamplerConfiguration(
        {gfx::TextureFilterType::Linear, gfx::TextureWrapType::Repeat, gfx::TextureWrapType::Clamp, 1, false});
    image.reset();
}

const std::shared_ptr<gfx::Texture2D>& DashPatternEntry::getTexture() const {
    static const std::shared_ptr<gfx::Texture2D> none;
    return texture ? texture : none;
}

Size DashPatternEntry::getSize() const {
    // The image is gone after the upload, so the texture is asked first.
    if (texture)
        return texture->getSize();
    return image ? Size{image->width, image->height} : Size{};
}

void DashPatternAtlas::upload(gfx::UploadPass& pass) {
    for (const std::uint32_t key : pendingKeys) {
        // Looked up again by key, so an entry no longer in the map is skipped.
        if (auto it = entries.find(key); it != entries.end())
            it->second.upload(pass);
    }
    pendingKeys.clear();
}

}  // namespace vdr
