/*
 * Builds a map source from its style object, choosing the class by the "type" string. Vector,
 * raster and raster-dem sources first read a URL or inline tileset and then their own settings,
 * while GeoJSON and image sources are created and then given their data or URL. A failed step
 * returns an empty optional. Raster-dem encoding and GeoJSON options are exceptions that fall
 * back, and their converters get the same error object, so success must be judged by the returned
 * optional and not by error.
 */
#include <vdr/style/conversion/source.hpp>

#include <vdr/style/conversion/constant.hpp>
#include <vdr/style/conversion/geojson.hpp>
#include <vdr/style/conversion/geojson_options.hpp>
#include <vdr/style/conversion/tileset.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/style/sources/tile_source.hpp>

#include <array>

namespace vdr::style::conversion {

namespace {

// A "url" member wins over inline tileset members, and one that is not a string fails instead of
// falling back to them.
std::optional<SourceUrlOrTileset> convertURLOrTileset(const ConvertibleValue& value, ConversionError& error) {
    if (const auto urlMember = value.objectMember("url")) {
        auto url = urlMember->toString();
        if (!url) {
            error.message = "source url must be a string";
            return std::nullopt;
        }
        return SourceUrlOrTileset(std::move(*url));
    }
    // The whole source object is handed over, so the tileset members sit beside "type" and not in
    // an object of their own.
    auto tileset = convertStyleValue<Tileset>(value, error);
    if (!tileset)
        return std::nullopt;
    return SourceUrlOrTileset(std::move(*tileset));
}

// A member that must be there; else the message in error.
std::optional<ConvertibleValue> requiredMember(const ConvertibleValue& value, const char* name, const char* missing,
                                               ConversionError& error) {
    auto member = value.objectMember(name);
    if (!member)
        error.message = missing;
    return member;
}

// A string member that must be there; else the message for what is wrong in error.
std::optional<std::string> requiredString(const ConvertibleValue& value, const char* name, const char* missing,
                                          const char* notString, ConversionError& error) {
    // Missing and wrongly typed members get different messages: requiredMember has already set the
    // first when it returns nothing.
    const auto member = requiredMember(value, name, missing, error);
    if (!member)
        return std::nullopt;
    auto text = member->toString();
    if (!text)
        error.message = notString;
    return text;
}

// The "tileSize" member, 512 when absent. A size below one pixel would
// truncate to zero and later divide by it, so it is refused.
std::optional<std::uint16_t> readTileSize(const ConvertibleValue& value, ConversionError& error) {
    const auto member = value.objectMember("tileSize");
    if (!member)
        return std::uint16_t(512);
    const auto number = member->toNumber();
    // The test is written as a negated range so that NaN, which fails both comparisons, is refused
    // too. 0.5 and 65536 are refused; the upper bound is the largest value a 16-bit unsigned
    // integer holds.
    if (!number || !(*number >= 1 && *number <= 65535)) {
        error.message = "invalid tileSize";
        return std::nullopt;
    }
    // In range by now, so the cast only drops the fraction: 256.9 gives 256.
    return static_cast<std::uint16_t>(*number);
}

std::optional<std::unique_ptr<Source>> convertVector(const ConvertibleValue& value, ConversionError& error,
                                                     std::string id) {
    auto urlOrTileset = convertURLOrTileset(value, error);
    if (!urlOrTileset)
        return std::nullopt;
    std::optional<double> maxZoom;
    std::optional<double> minZoom;
    // The zoom limits are read from the source object for the URL form as well as the inline one.
    if (!readZoom(value, "maxzoom", maxZoom, error) || !readZoom(value, "minzoom", minZoom, error))
        return std::nullopt;
    // The maximum goes before the minimum; both have the same type, so the compiler would not
    // catch a swap.
    return std::make_unique<VectorSource>(std::move(id), std::move(*urlOrTileset), maxZoom, minZoom);
}

// Raster and raster-dem sources share the URL or tileset and the tile size.
std::optional<std::unique_ptr<Source>> convertRaster(const ConvertibleValue& value, ConversionError& error,
                                                     std::string id, bool elevation) {
    auto urlOrTileset = convertURLOrTileset(value, error);
    if (!urlOrTileset)
        return std::nullopt;
    const auto tileSize = readTileSize(value, error);
    if (!tileSize)
        return std::nullopt;
    if (!elevation)
        return std::make_unique<RasterSource>(std::move(id), std::move(*urlOrTileset), *tileSize);
    // A bad encoding does not fail the source: it is built as if none were given.
    std::optional<RasterDEMEncoding> encoding;
    // The converter yields an optional inside an optional: the outer one is empty when conversion
    // fails, the inner one when it succeeds without an encoding. Either way encoding stays empty.
    if (const auto converted = convertStyleValue<std::optional<RasterDEMEncoding>>(value, error))
        encoding = *converted;
    return std::make_unique<RasterDEMSource>(std::move(id), std::move(*urlOrTileset), *tileSize, encoding);
}

std::optional<std::unique_ptr<Source>> convertGeoJSON(const ConvertibleValue& value, ConversionError& error,
                                                      std::string id) {
    const auto data = requiredMember(value, "data", "GeoJSON source must have a data value", error);
    if (!data)
        return std::nullopt;
    // Bad options do not fail the source: it falls back to the defaults.
    std::shared_ptr<const GeoJSONSourceOptions> options = GeoJSONSourceOptions::defaultOptions();
    // The options are read from the source object itself, not from "data".
    if (auto converted = convertStyleValue<GeoJSONSourceOptions>(value, error))
        options = std::make_shared<const GeoJSONSourceOptions>(std::move(*converted));

    auto source = std::make_unique<GeoJSONSource>(std::move(id), std::move(options));
    // An object is taken as inline GeoJSON and a string as a URL. Inline data that fails to
    // convert fails the source, unlike bad options.
    if (data->isObject()) {
        auto geoJSON = convertStyleValue<GeoJSONValue>(*data, error);
        if (!geoJSON)
            return std::nullopt;
        source->setGeoJSON(std::move(*geoJSON));
    } else if (auto url = data->toString()) {
        source->setURL(*url);
    } else {
        error.message = "GeoJSON data must be a URL or an object";
        return std::nullopt;
    }
    return std::unique_ptr<Source>(std::move(source));
}

std::optional<std::unique_ptr<Source>> convertImage(const ConvertibleValue& value, ConversionError& error,
                                                    std::string id) {
    const auto url =
        requiredString(value, "url", "Image source must have a url value", "Image url must be a URL string", error);
    if (!url)
        return std::nullopt;
    const auto coordinates = requiredMember(value, "coordinates", "Image source must have a coordinates values", error);
    if (!coordinates)
        return std::nullopt;
    // Checked before the loop so that indices 0 to 3 exist; a fifth pair is refused, not ignored.
    if (!coordinates->isArray() || coordinates->arrayLength() != 4) {
        error.message = "Image coordinates must be an array of four longitude latitude pairs";
        return std::nullopt;
    }
    std::array<GeoPoint, 4> corners;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const auto corner = convertStyleValue<GeoPoint>(coordinates->arrayMember(i), error);
        if (!corner)
            return std::nullopt;
        corners[i] = *corner;
    }
    auto source = std::make_unique<ImageSource>(std::move(id), corners);
    source->setURL(*url);
    return std::unique_ptr<Source>(std::move(source));
}

}  // namespace

std::optional<std::unique_ptr<Source>> Converter<std::unique_ptr<Source>>::operator()(const ConvertibleValue& value,
                                                                                      ConversionError& error,
                                                                                      std::string id) const {
    if (!value.isObject()) {
        error.message = "source must be an object";
        return std::nullopt;
    }
    const auto type = requiredString(value, "type", "source must have a type", "source type must be a string", error);
    if (!type)
        return std::nullopt;
    // Names are compared exactly, so "Vector" is an invalid type. Moving id in several branches is
    // fine, as each branch returns and at most one runs.
    if (*type == "vector")
        return convertVector(value, error, std::move(id));
    if (*type == "raster")
        return convertRaster(value, error, std::move(id), false);
    if (*type == "raster-dem")
        return convertRaster(value, error, std::move(id), true);
    if (*type == "geojson")
        return convertGeoJSON(value, error, std::move(id));
    if (*type == "image")
        return convertImage(value, error, std::move(id));
    error.message = "invalid source type";
    return std::nullopt;
}

}  // namespace vdr::style::conversion
