#pragma once

#include <vdr/util/source_type.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vdr {

class TileServerOptions;

// Alias URLs ("veldra://maps/style") name the resources of a known tile server
// in its own scheme; these functions translate between them and server URLs.

bool isAliasURL(const TileServerOptions& options, const std::string& url);
std::string apiKeyQuery(const TileServerOptions& options, const std::string& apiKey);

// Alias form to server URL, with the API-key query. A URL that is not an alias
// URL of these options comes back unchanged.
std::string resolveStyleURL(const TileServerOptions& options, const std::string& url, const std::string& apiKey);
// Throws std::runtime_error when the server requires a key and none is given.
std::string resolveSourceURL(const TileServerOptions& options, const std::string& url, const std::string& apiKey);
std::string resolveSpriteURL(const TileServerOptions& options, const std::string& url, const std::string& apiKey);
std::string resolveGlyphsURL(const TileServerOptions& options, const std::string& url, const std::string& apiKey);
std::string resolveTileURL(const TileServerOptions& options, const std::string& url, const std::string& apiKey);

// URLs longer than this are never read with a regular expression: one that
// long would exhaust the stack of the engine's recursion.
inline constexpr std::size_t maximumPatternURLLength = 2048;

// Matches without a regular expression when the base URL and the template use
// no pattern syntax beyond "." (which the common templates do not).
bool matchesServerTemplate(const std::string& baseURL, const std::string& tpl, const std::string& url);
// May throw std::regex_error for a template that is not a valid pattern. A path
// longer than maximumPatternURLLength gives every token an empty value.
std::map<std::string, std::string> extractTemplateTokens(const std::string& tpl, const std::string& url);

// Server URL back to alias form, without the API key. Never fails: what is not
// recognised passes through unchanged.
std::string normalizeSourceURL(const TileServerOptions& options, const std::string& url);
std::string normalizeSpriteURL(const TileServerOptions& options, const std::string& url);
std::string normalizeGlyphsURL(const TileServerOptions& options, const std::string& url);
std::string normalizeTileURL(const TileServerOptions& options, const std::string& url, style::SourceType type,
                             std::uint16_t tileSize);
void normalizeTileURLs(const TileServerOptions& options, std::vector<std::string>& tileURLs,
                       const std::string& sourceURL, style::SourceType type, std::uint16_t tileSize);

}  // namespace vdr
