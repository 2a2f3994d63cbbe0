#pragma once

#include <vdr/style/sources/tileset.hpp>
#include <vdr/util/conversion.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vdr::style::conversion {

// Reads a TileJSON object (or a source object carrying the tileset members).
template <>
struct Converter<Tileset> {
    std::optional<Tileset> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// The "encoding" member of a source or tileset object: empty on failure, an
// empty inner value when the member is absent.
template <>
struct Converter<std::optional<RasterDEMEncoding>> {
    std::optional<std::optional<RasterDEMEncoding>> operator()(const ConvertibleValue& value,
                                                               ConversionError& error) const;
};

// An optional zoom member of a source or tileset object: true when absent or
// a number in 0..255 (then stored in zoom), else false with the error
// "invalid " + name.
bool readZoom(const ConvertibleValue& value, const char* name, std::optional<double>& zoom, ConversionError& error);

}  // namespace vdr::style::conversion

namespace vdr {

// TileJSON text into a tileset; empty with the message in `error` otherwise.
std::optional<Tileset> parseTileJSON(std::string_view json, std::string& error);

}  // namespace vdr
