/*
 * Turns what the style gave for a tile source into a published Tileset. An inline tileset is
 * stored at once, while a URL is requested as TileJSON, parsed, adjusted by the concrete source
 * and then stored. Storing means replacing baseImpl with a new Impl, because an Impl's tileset is
 * const. The observer hears of the load only after baseImpl and loaded are set.
 */
#include <vdr/style/sources/tile_source.hpp>

#include <vdr/storage/file_source.hpp>
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/storage/url_normalization.hpp>
#include <vdr/style/conversion/tileset.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/util/exception.hpp>

#include <stdexcept>

namespace vdr::style {

TileSource::TileSource(Immutable<Impl> impl, SourceUrlOrTileset urlOrTileset_)
    : Source(std::move(impl)), urlOrTileset(std::move(urlOrTileset_)) {}

// Defined here because the header only forward-declares RequestHandle, which the request member
// must be able to delete.
TileSource::~TileSource() {
    weakFactory.invalidate();
}

// The unchecked cast holds because the constructor takes an Impl of this class and each later
// assignment to baseImpl here makes one too.
const TileSource::Impl& TileSource::tileImpl() const {
    return static_cast<const Impl&>(*baseImpl);
}

std::uint16_t TileSource::getTileSize() const {
    return tileImpl().tileSize;
}

Mutable<Source::Impl> TileSource::createMutable() const {
    return makeMutable<Impl>(tileImpl());
}

void TileSource::loadDescription(FileSource& fileSource) {
    // An inline tileset is used as given: applyTilesetOverrides is not run on it, and the observer
    // gets onSourceLoaded before this call returns.
    if (const auto* tileset = urlOrTileset.getIf<Tileset>()) {
        baseImpl = makeMutable<Impl>(tileImpl(), *tileset);
        loaded = true;
        observer().onSourceLoaded(*this);
        return;
    }
    // The handle is kept after an answer as well, so repeated calls start no second request.
    if (request)
        return;
    const std::string url =
        normalizeSourceURL(fileSource.getResourceOptions().tileServerOptions(), urlOrTileset.get<std::string>());
    // The callback holds a reference to the file source, which must therefore outlive the request.
    request = fileSource.request(Resource::source(url), [this, url, &fileSource](const Response& response) {
        onTileJSON(url, fileSource, response);
    });
}

void TileSource::onTileJSON(const std::string& url, FileSource& fileSource, const Response& response) {
    if (!responseHasData(response, "unexpectedly empty TileJSON"))
        return;
    std::string error;
    std::optional<Tileset> tileset = parseTileJSON(*response.data, error);
    if (!tileset) {
        // A parse failure leaves baseImpl and loaded as they were, so an earlier tileset stays in
        // use.
        observer().onSourceError(*this, std::make_exception_ptr(util::StyleParseException(error)));
        return;
    }
    const auto tileServerOptions = fileSource.getResourceOptions().tileServerOptions();
    if (tileServerOptions.uriSchemeAlias() == "ostrel")
        normalizeTileURLs(tileServerOptions, tileset->tiles, url, getType(), getTileSize());
    // Must precede the comparison, since the stored tileset already carries the overrides. With
    // maxZoom 14 and a TileJSON maximum of 16, a repeated answer compares 14 with 14 and counts as
    // unchanged.
    applyTilesetOverrides(*tileset);

    // This refers into the current Impl, so it must not be used once baseImpl is replaced below.
    const auto& current = tileImpl().tileset;
    const bool changed = !current || !(*current == *tileset);
    baseImpl = makeMutable<Impl>(tileImpl(), std::move(*tileset));
    loaded = true;
    observer().onSourceLoaded(*this);
    if (changed)
        observer().onSourceChanged(*this);
}

TileSource::Impl::Impl(SourceType type_, std::string id_, std::uint16_t tileSize_)
    : Source::Impl(type_, std::move(id_)), tileSize(tileSize_) {}

TileSource::Impl::Impl(const Impl& other, Tileset tileset_)
    : Source::Impl(other), tileset(std::move(tileset_)), tileSize(other.tileSize) {}

// Empty only before a tileset is there; a tileset without attribution text gives an empty string.
std::optional<std::string> TileSource::Impl::getAttribution() const {
    if (!tileset)
        return std::nullopt;
    return tileset->attribution;
}

VectorSource::VectorSource(std::string id, SourceUrlOrTileset urlOrTileset_, std::optional<float> maxZoom_,
                           std::optional<float> minZoom_)
    : TileSource(makeMutable<Impl>(SourceType::Vector, std::move(id), 512), std::move(urlOrTileset_)),
      maxZoom(maxZoom_),
      minZoom(minZoom_) {}

VectorSource::~VectorSource() {
    invalidateWeakHandles();
}

bool VectorSource::supportsLayerType(const LayerTypeInfo* info) const {
    return tileKindMatches(info, SourceTileKind::Geometry);
}

// The casts drop the fraction, so 14.7 becomes 14; the whole part must fit 0 to 255.
void VectorSource::applyTilesetOverrides(Tileset& tileset) const {
    if (maxZoom)
        tileset.zoomRange.max = static_cast<std::uint8_t>(*maxZoom);
    if (minZoom)
        tileset.zoomRange.min = static_cast<std::uint8_t>(*minZoom);
}

RasterSource::RasterSource(std::string id, SourceUrlOrTileset urlOrTileset_, std::uint16_t tileSize)
    : TileSource(makeMutable<Impl>(SourceType::Raster, std::move(id), tileSize), std::move(urlOrTileset_)) {}

RasterSource::~RasterSource() {
    invalidateWeakHandles();
}

bool RasterSource::supportsLayerType(const LayerTypeInfo* info) const {
    return tileKindMatches(info, SourceTileKind::Raster);
}

RasterDEMSource::RasterDEMSource(std::string id, SourceUrlOrTileset urlOrTileset_, std::uint16_t tileSize,
                                 std::optional<RasterDEMEncoding> encoding_)
    : TileSource(makeMutable<Impl>(SourceType::RasterDEM, std::move(id), tileSize), std::move(urlOrTileset_)),
      encoding(encoding_) {}

RasterDEMSource::~RasterDEMSource() {
    invalidateWeakHandles();
}

bool RasterDEMSource::supportsLayerType(const LayerTypeInfo* info) const {
    return tileKindMatches(info, SourceTileKind::RasterDEM);
}

void RasterDEMSource::applyTilesetOverrides(Tileset& tileset) const {
    if (encoding)
        tileset.encoding = *encoding;
}

}  // namespace vdr::style
