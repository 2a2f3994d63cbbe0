#pragma once

#include <vdr/style/font_face.hpp>
#include <vdr/style/renderer_image_store.hpp>
#include <vdr/util/map_mode.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace vdr {

struct GlyphRequestSet;
namespace style {
struct LayerTypeInfo;
}  // namespace style

// What a layer factory needs to build a bucket for one layer group.
struct BucketParameters {
    OverscaledTileID tileID;
    MapMode mode = MapMode::Continuous;
    float pixelRatio = 1;
    const style::LayerTypeInfo* typeInfo = nullptr;
};

// What a layer factory needs to build a layout; the layout records the
// glyphs and images it needs in the two collections.
struct LayoutParameters {
    const BucketParameters& bucketParameters;
    GlyphRequestSet& glyphDependencies;
    ImageRequestSet& imageDependencies;
    const std::set<std::string>& availableImages;
    const std::shared_ptr<const FontFaces>& fontTable;
};

}  // namespace vdr
