#pragma once

#include <vdr/util/glyph.hpp>
#include <vdr/util/size.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vdr {

namespace gfx {
class Texture2D;
class UploadPass;
}  // namespace gfx

// A dash array's place in its pattern texture; height and y are fractions of the texture height.
struct LinePatternPos {
    float width = 0;
    float height = 0;
    float y = 0;

    friend bool operator==(const LinePatternPos&, const LinePatternPos&) = default;
};

// The two patterns a cross-faded dashed line mixes, first as pixels, then as a texture.
class DashPatternEntry {
public:
    DashPatternEntry(LinePatternPos from_, LinePatternPos to_, AlphaImage image_)
        : from(from_), to(to_), image(std::move(image_)) {}

    void upload(gfx::UploadPass& pass);
    // A shared empty texture before the upload.
    const std::shared_ptr<gfx::Texture2D>& getTexture() const;
    Size getSize() const;
    // The pixels waiting for upload; none once uploaded.
    const std::optional<AlphaImage>& getImage() const { return image; }

    const LinePatternPos from;
    const LinePatternPos to;

private:
    std::optional<AlphaImage> image;
    std::shared_ptr<gfx::Texture2D> texture;
};

// Dash patterns of dashed lines as signed distances along (and for round caps
// across) the line, rasterised on demand and uploaded in the upload pass.
// Owned by the render scene; render thread only.
class DashPatternAtlas {
public:
    DashPatternAtlas() = default;

    // Makes the entry on the first request; cap is round when not 0.
    DashPatternEntry& getDashPattern(const std::vector<float>& from, const std::vector<float>& to, std::uint32_t cap);
    void upload(gfx::UploadPass& pass);

    // The entry key of an array pair and cap.
    static std::uint32_t patternKey(const std::vector<float>& from, const std::vector<float>& to, std::uint32_t cap);
    // Rasterises one array into rows of the image from row y0 on.
    static LinePatternPos rasterizeDashPattern(AlphaImage& image, std::uint32_t y0, const std::vector<float>& dashes,
                                               bool round);

    std::size_t pendingCount() const { return pendingKeys.size(); }

private:
    std::map<std::uint32_t, DashPatternEntry> entries;
    std::vector<std::uint32_t> pendingKeys;
};

}  // namespace vdr
