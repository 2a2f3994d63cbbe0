/*
 * Keeps one image pinned to four map corners and hands it to the renderer as a textured quad. Each
 * update projects the corners to world units, picks a tile of about the image's size as anchor,
 * tests it against the tiles in view and stores the quad in that tile's coordinates. Then prepare
 * makes one matrix per anchor copy, and createRenderItem gives the result away. The bucket
 * outlives frames in which nothing is drawn.
 */
#include <vdr/renderer/sources/render_image_source.hpp>

#include <vdr/renderer/buckets/raster_bucket.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/renderer/sources/image_source_render_data.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/tile_cover.hpp>
#include <vdr/util/tile_projection.hpp>
#include <vdr/util/transform_state.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vdr {

namespace {

// Web Mercator scaled so that the world spans 0 to 1, with y growing southwards: longitude 0,
// latitude 0 gives (0.5, 0.5). Latitude is clamped because the projection runs to infinity at the
// poles; longitude is not, so x may leave the range.
WorldPoint worldPoint(const GeoPoint& point) {
    const double lat = std::clamp(point.latitude(), -maxMercatorLatitude, maxMercatorLatitude);
    const double pi = std::numbers::pi;
    return {(point.longitude() + 180.0) / 360.0,
            (180.0 - 180.0 / pi * std::log(std::tan(pi / 4 + lat * pi / 360.0))) / 360.0};
}

// Whether d is t or lies inside it.
bool within(const CanonicalTileID& d, const CanonicalTileID& t) {
    // The root tile holds every tile, whatever its coordinates.
    if (t.z == 0 || d == t)
        return true;
    if (d.z <= t.z)
        return false;
    // Each zoom level halves a tile, so dropping the extra bits of d gives its ancestor at t's
    // zoom: 3/5/2 has shift 2 and ancestor 1/1/0.
    const int shift = d.z - t.z;
    return (d.x >> shift) == t.x && (d.y >> shift) == t.y;
}

}  // namespace

RenderImageSource::RenderImageSource(Immutable<style::Source::Impl> impl) : RenderSource(std::move(impl)) {}

RenderImageSource::~RenderImageSource() = default;

void RenderImageSource::update(Immutable<style::Source::Impl> impl, const Layers&, bool needsRendering, bool,
                               const TileCreateParams& parameters) {
    enabled = needsRendering;
    nothingToDraw = !needsRendering;
    if (!needsRendering)
        return;

    // Taken over only when the source is drawn; the image and corners below are read from this new
    // Impl.
    baseImpl = std::move(impl);
    const TransformState& state = parameters.transformState;
    const auto& imageImpl = static_cast<const style::ImageSource::Impl&>(*baseImpl);
    const std::array<GeoPoint, 4> corners = imageImpl.getCoordinates();
    const std::shared_ptr<const PremultipliedRgbaImage> image = imageImpl.getImage();
    // Here nothingToDraw stays false, so without an earlier bucket isLoaded answers no and a frame
    // can wait for the image.
    if (!image || !image->valid()) {
        enabled = false;
        return;
    }

    std::array<WorldPoint, 4> points;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        points[i] = worldPoint(corners[i]);
        minX = std::min(minX, points[i].x);
        minY = std::min(minY, points[i].y);
        maxX = std::max(maxX, points[i].x);
        maxY = std::max(maxY, points[i].y);
    }

    // An image of two pixels or less is not drawn.
    const double dMax = std::max(maxX - minX, maxY - minY);
    // The world is 512 pixels wide at zoom 0 and doubles with each level, so at zoom 0 the longer
    // side must exceed 2/512 of the world. Past this test dMax is above zero, which the logarithm
    // below needs.
    enabled = dMax * std::exp2(state.getZoom()) * 512.0 > 2.0;
    nothingToDraw = !enabled;
    if (!enabled)
        return;

    GeoBounds bounds(corners[0], corners[0]);
    for (const GeoPoint& corner : corners)
        bounds.extend(corner);
    // The deepest zoom whose tiles are at least as wide as the image: a dMax of 0.3 gives 1.74, so
    // zoom 1 with tiles 0.5 wide. An image wider than the world is held at zoom 0.
    const auto imageZoom = std::uint8_t(std::max(0.0, std::floor(std::log(dMax) / -std::log(2.0))));
    const std::vector<WorldTileID> cover = coveringTilesForBounds(bounds, imageZoom);
    if (cover.empty()) {
        // Deeper than any tile can be walked: nothing to anchor the image to.
        enabled = false;
        nothingToDraw = true;
        return;
    }
    tileIDs = {cover.front()};

    util::TileCoverParameters coverParameters{state, parameters.tileLodMinRadius, parameters.tileLodScale,
                                              parameters.tileLodPitchThreshold};
    const std::vector<OverscaledTileID> ideal = util::coveringTiles(coverParameters, state.getIntegerZoom());
    if (ideal.empty()) {
        enabled = false;
        nothingToDraw = true;
        return;
    }

    const CanonicalTileID anchor = tileIDs.front().canonical;
    bool visible = false;
    // An ideal tile in another world copy that holds the anchor adds a copy of it. Otherwise an
    // overlap with any covering tile, in either direction, is enough to make the image visible.
    for (const OverscaledTileID& t : ideal) {
        if (t.wrap != 0 && within(anchor, t.canonical)) {
            tileIDs.push_back(WorldTileID{t.wrap, anchor});
            visible = true;
        } else if (!visible) {
            visible = std::any_of(cover.begin(), cover.end(), [&](const WorldTileID& c) {
                return within(c.canonical, t.canonical) || within(t.canonical, c.canonical);
            });
        }
    }
    enabled = visible;
    nothingToDraw = !visible;
    if (!enabled)
        return;

    std::array<TilePoint, 4> tilePoints;
    for (std::size_t i = 0; i < points.size(); ++i)
        tilePoints[i] = projectToTilePoint(tileIDs.front(), points[i]);

    if (!bucket) {
        bucket = std::make_shared<RasterBucket>(image);
    } else {
        bucket->clear();
        if (bucket->image != image)
            bucket->setImage(image);
    }
    // The last two corners trade places, so corners listed round the outline arrive row by row.
    bucket->setQuad({tilePoints[0], tilePoints[1], tilePoints[3], tilePoints[2]});
}

std::unique_ptr<RenderItem> RenderImageSource::createRenderItem() {
    // Leaves renderData null, so getImageRenderData must be asked between prepare and this call.
    return std::move(renderData);
}

void RenderImageSource::prepare(const SourcePrepareParameters& parameters) {
    if (!bucket) {
        renderData = std::make_unique<ImageSourceRenderData>(nullptr, std::vector<mat4>(), baseImpl->id);
        return;
    }
    std::vector<mat4> matrices(tileIDs.size());
    for (std::size_t i = 0; i < tileIDs.size(); ++i) {
        matrices[i].fill(0);
        parameters.transform.state.matrixFor(matrices[i], tileIDs[i]);
    }
    renderData = std::make_unique<ImageSourceRenderData>(bucket, std::move(matrices), baseImpl->id);
}

RenderSource::QueryResult RenderImageSource::queryRenderedFeatures(
    const std::vector<ScreenPoint>&, const TransformState&,
    const std::unordered_map<std::string, const RenderLayerBase*>&, const FeatureQueryOptions&, const mat4&) const {
    return noRenderedFeatures();
}

std::vector<QueriedFeature> RenderImageSource::querySourceFeatures(const SourceQueryOptions&) const {
    return {};
}

void RenderImageSource::dumpDebugLogs() const {
    // The second line reports the bucket alone: an image with nothing to draw logs "no" although
    // isLoaded is true.
    Logger::record(LogSeverity::Info, LogEvent::General, "RenderImageSource::id: " + baseImpl->id);
    Logger::record(LogSeverity::Info, LogEvent::General,
                   std::string("RenderImageSource::loaded: ") + (bucket ? "yes" : "no"));
}

}  // namespace vdr
