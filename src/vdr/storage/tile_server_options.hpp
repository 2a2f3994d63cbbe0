/*
 * Declares a value type that describes a tile server, together with the default styles it offers.
 * Callers start from an empty object or a static configuration, adjust it with chained setters and
 * pass it to the URL functions, which only read it. The data sits in a privately defined Impl, so
 * copies are deep and a moved-from object must be assigned anew before use.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

// One default style of a tile server.
class ProviderStyle {
public:
    ProviderStyle(std::string url, std::string name, std::int32_t version = 0);

    // Returns a reference to the public name field, valid as long as this style lives.
    const std::string& getName() const { return name; }

    std::string url;
    std::string name;
    std::int32_t version = 0;
};

// One tile server: base URL, alias scheme, one URL template per resource kind
// (with the domain name alias URLs of that kind carry) and its API-key rules.
class TileServerOptions {
public:
    // The special members are only declared here because Impl is incomplete in this header; their
    // bodies stand where Impl is defined.
    TileServerOptions();
    ~TileServerOptions();
    TileServerOptions(const TileServerOptions&);
    TileServerOptions(TileServerOptions&&) noexcept;
    TileServerOptions& operator=(const TileServerOptions&);
    TileServerOptions& operator=(TileServerOptions&&) noexcept;

    TileServerOptions& withBaseURL(std::string url);
    // References returned by this and the other getters point into Impl. Copy the value if it must
    // outlive this object or a later change to it.
    const std::string& baseURL() const;

    // Has no setter: only the static configurations fill it in, and an empty alias turns alias
    // handling off.
    const std::string& uriSchemeAlias() const;

    // The five template setters share this shape. Pass nullopt when URLs of the kind have no
    // version part between base URL and template.
    TileServerOptions& withSourceTemplate(std::string tpl, std::string domainName,
                                          std::optional<std::string> versionPrefix);
    const std::string& sourceTemplate() const;
    const std::string& sourceDomainName() const;
    const std::optional<std::string>& sourceVersionPrefix() const;

    TileServerOptions& withStyleTemplate(std::string tpl, std::string domainName,
                                         std::optional<std::string> versionPrefix);
    const std::string& styleTemplate() const;
    const std::string& styleDomainName() const;
    const std::optional<std::string>& styleVersionPrefix() const;

    TileServerOptions& withSpritesTemplate(std::string tpl, std::string domainName,
                                           std::optional<std::string> versionPrefix);
    const std::string& spritesTemplate() const;
    const std::string& spritesDomainName() const;
    const std::optional<std::string>& spritesVersionPrefix() const;

    TileServerOptions& withGlyphsTemplate(std::string tpl, std::string domainName,
                                          std::optional<std::string> versionPrefix);
    const std::string& glyphsTemplate() const;
    const std::string& glyphsDomainName() const;
    const std::optional<std::string>& glyphsVersionPrefix() const;

    TileServerOptions& withTileTemplate(std::string tpl, std::string domainName,
                                        std::optional<std::string> versionPrefix);
    const std::string& tileTemplate() const;
    const std::string& tileDomainName() const;
    const std::optional<std::string>& tileVersionPrefix() const;

    // Name of the query parameter that carries the key. It is also the parameter removed from tile
    // URLs when they are normalized.
    const std::string& apiKeyParameterName() const;
    bool requiresApiKey() const;

    std::vector<ProviderStyle> defaultStyles() const;

    static TileServerOptions VeldraConfiguration();
    static TileServerOptions OstrelConfiguration();
    static TileServerOptions MapTilerConfiguration();

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr
