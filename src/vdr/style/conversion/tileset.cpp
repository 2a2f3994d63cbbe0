/*
 * Builds a Tileset from a style source or TileJSON object by reading its members one after
 * another. Only the tile list is required; an absent optional member leaves the value the Tileset
 * was constructed with. A malformed tile list, zoom, attribution or bounds ends the conversion
 * with an empty result and a message in the shared error object. The JSON entry point at the end
 * runs the same converter on text and hands that message out as a plain string.
 */
#include <vdr/style/conversion/tileset.hpp>

#include <algorithm>
#include <cmath>

namespace vdr::style::conversion {

// Leaves zoom untouched when the member is absent, so the caller can tell "not given" from a given
// 0.
bool readZoom(const ConvertibleValue& value, const char* name, std::optional<double>& zoom, ConversionError& error) {
    const auto member = value.objectMember(name);
    if (!member)
        return true;
    const auto number = member->toNumber();
    // The range test is written as a negation so that NaN, which fails both comparisons, is
    // rejected too.
    if (!number || !(*number >= 0 && *number <= 255)) {
        error.message = std::string("invalid ") + name;
        return false;
    }
    zoom = *number;
    return true;
}

// Names are matched exactly, including case. A member that is not a string falls through to the
// same error as an unknown name.
std::optional<std::optional<RasterDEMEncoding>> Converter<std::optional<RasterDEMEncoding>>::operator()(
    const ConvertibleValue& value, ConversionError& error) const {
    const auto member = value.objectMember("encoding");
    if (!member)
        return std::optional<RasterDEMEncoding>();
    if (const auto name = member->toString()) {
        if (*name == "ostrel")
            return std::optional<RasterDEMEncoding>(RasterDEMEncoding::Ostrel);
        if (*name == "terrarium")
            return std::optional<RasterDEMEncoding>(RasterDEMEncoding::Terrarium);
    }
    error.message = "invalid raster-dem encoding type - valid types are 'ostrel' and 'terrarium'";
    return std::nullopt;
}

std::optional<Tileset> Converter<Tileset>::operator()(const ConvertibleValue& value, ConversionError& error) const {
    Tileset result;

    const auto tiles = value.objectMember("tiles");
    if (!tiles) {
        error.message = "source must have tiles";
        return std::nullopt;
    }
    if (!tiles->isArray()) {
        error.message = "source tiles must be an array";
        return std::nullopt;
    }
    const std::uint32_t count = tiles->arrayLength();
    result.tiles.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto url = tiles->arrayMember(i).toString();
        if (!url) {
            error.message = "source tiles member must be a string";
            return std::nullopt;
        }
        result.tiles.push_back(std::move(*url));
    }

    // Only the exact string "tms" switches the scheme; any other value, string or not, keeps the
    // default.
    if (const auto scheme = value.objectMember("scheme")) {
        if (scheme->toString() == std::optional<std::string>("tms"))
            result.scheme = Tileset::Scheme::TMS;
    }

    // The outer optional tells whether the conversion worked and the inner one whether the member
    // was there, so both must be set before the default encoding is replaced.
    if (const auto encoding = convertStyleValue<std::optional<RasterDEMEncoding>>(value, error); encoding && *encoding)
        result.encoding = **encoding;

    // Zooms are truncated to whole levels.
    std::optional<double> minZoom;
    std::optional<double> maxZoom;
    if (!readZoom(value, "minzoom", minZoom, error) || !readZoom(value, "maxzoom", maxZoom, error))
        return std::nullopt;
    // The cast cannot overflow because readZoom has already held the number to 0..255; 14.7
    // becomes 14.
    if (minZoom)
        result.zoomRange.min = static_cast<std::uint8_t>(*minZoom);
    if (maxZoom)
        result.zoomRange.max = static_cast<std::uint8_t>(*maxZoom);

    if (const auto attribution = value.objectMember("attribution")) {
        auto text = attribution->toString();
        if (!text) {
            error.message = "source attribution must be a string";
            return std::nullopt;
        }
        result.attribution = std::move(*text);
    }

    if (const auto bounds = value.objectMember("bounds")) {
        if (!bounds->isArray() || bounds->arrayLength() != 4) {
            error.message = "bounds must be an array with left, bottom, top, and right values";
            return std::nullopt;
        }
        double edges[4];
        for (std::uint32_t i = 0; i < 4; ++i) {
            const auto number = bounds->arrayMember(i).toDouble();
            // Host values may carry NaN or infinities, which no coordinate can hold.
            if (!number || !std::isfinite(*number)) {
                error.message = "bounds array must contain numeric longitude and latitude values";
                return std::nullopt;
            }
            edges[i] = *number;
        }
        // The array order is left, bottom, right, top, so index 2 is a longitude and index 3 a
        // latitude.
        double left = edges[0];
        double right = edges[2];
        // Latitudes are clamped to the poles before they are compared: -95 and 95 become -90 and
        // 90. Equal edges pass the checks below.
        const double bottom = std::max(std::min(edges[1], 90.0), -90.0);
        const double top = std::max(std::min(edges[3], 90.0), -90.0);
        if (top < bottom) {
            error.message = "bounds bottom latitude must be less than or equal to top latitude";
            return std::nullopt;
        }
        if (left > right) {
            error.message = "bounds left longitude must be less than or equal to right longitude";
            return std::nullopt;
        }
        left = std::max(left, -180.0);
        right = std::min(right, 180.0);
        // GeoPoint takes the latitude first, so the corners are bottom-left and then top-right.
        result.bounds = GeoBounds(GeoPoint(bottom, left), GeoPoint(top, right));
    }

    return result;
}

}  // namespace vdr::style::conversion

namespace vdr {

// Writes to error only on failure; on success the caller's string keeps what it held.
std::optional<Tileset> parseTileJSON(std::string_view json, std::string& error) {
    style::conversion::ConversionError conversionError;
    auto result = style::conversion::convertJSON<Tileset>(json, conversionError);
    if (!result)
        error = conversionError.message;
    return result;
}

}  // namespace vdr
