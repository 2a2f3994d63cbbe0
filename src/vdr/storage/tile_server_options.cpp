/*
 * Holds the settings of a tile server behind a private Impl and builds three ready-made
 * configurations. The chained setters fill one template group per resource kind; alias, key rules
 * and default styles are written straight into Impl by the static factories, as they have no
 * setter. The URL resolving and normalizing code later reads the values back through the getters.
 * Templates are stored as plain text here and are neither checked nor expanded.
 */
#include <vdr/storage/tile_server_options.hpp>

namespace vdr {

ProviderStyle::ProviderStyle(std::string url_, std::string name_, std::int32_t version_)
    : url(std::move(url_)), name(std::move(name_)), version(version_) {}

namespace {

// Settings of one resource kind. The version prefix is kept apart from the template because URL
// building inserts it between base URL and template, and tile normalizing cuts its length off
// again; nullopt means there is none.
struct KindTemplate {
    std::string tpl;
    std::string domainName;
    std::optional<std::string> versionPrefix;
};

}  // namespace

// Defined before the special members below, since unique_ptr can only create, copy or destroy an
// Impl whose type is complete.
class TileServerOptions::Impl {
public:
    std::string baseURL;
    std::string uriSchemeAlias;
    KindTemplate source;
    KindTemplate style;
    KindTemplate sprites;
    KindTemplate glyphs;
    KindTemplate tile;
    std::string apiKeyParameterName;
    bool requiresApiKey = false;
    std::vector<ProviderStyle> defaultStyles;
};

// Starts with empty strings and no key requirement. With an empty alias or base URL no URL counts
// as an alias URL, so a default object resolves nothing.
TileServerOptions::TileServerOptions() : impl(std::make_unique<Impl>()) {}
TileServerOptions::~TileServerOptions() = default;
// Deep copy: two objects never share an Impl, so changing one leaves the other alone.
TileServerOptions::TileServerOptions(const TileServerOptions& other) : impl(std::make_unique<Impl>(*other.impl)) {}
// Moving leaves the source with a null impl. It may still be destroyed or assigned to, but its
// getters and setters would dereference null.
TileServerOptions::TileServerOptions(TileServerOptions&&) noexcept = default;
TileServerOptions& TileServerOptions::operator=(TileServerOptions&&) noexcept = default;

TileServerOptions& TileServerOptions::operator=(const TileServerOptions& other) {
    // Self-assignment needs no copy. Otherwise the new Impl is complete before the old one is
    // released, so an exception while copying leaves this object unchanged.
    if (this != &other)
        impl = std::make_unique<Impl>(*other.impl);
    return *this;
}

TileServerOptions& TileServerOptions::withBaseURL(std::string url) {
    impl->baseURL = std::move(url);
    return *this;
}
const std::string& TileServerOptions::baseURL() const {
    return impl->baseURL;
}
const std::string& TileServerOptions::uriSchemeAlias() const {
    return impl->uriSchemeAlias;
}

// Generates the setter and the three getters of one resource kind. The setter replaces template,
// domain name and prefix together, so a second call keeps nothing of the first. The getters return
// references into Impl.
#define VDR_KIND_ACCESSORS(Setter, field, getterPrefix)                                        \
    TileServerOptions& TileServerOptions::Setter(std::string tpl, std::string domainName,      \
                                                 std::optional<std::string> versionPrefix) {   \
        impl->field = {std::move(tpl), std::move(domainName), std::move(versionPrefix)};       \
        return *this;                                                                          \
    }                                                                                          \
    const std::string& TileServerOptions::getterPrefix##Template() const {                     \
        return impl->field.tpl;                                                                \
    }                                                                                          \
    const std::string& TileServerOptions::getterPrefix##DomainName() const {                   \
        return impl->field.domainName;                                                         \
    }                                                                                          \
    const std::optional<std::string>& TileServerOptions::getterPrefix##VersionPrefix() const { \
        return impl->field.versionPrefix;                                                      \
    }

VDR_KIND_ACCESSORS(withSourceTemplate, source, source)
VDR_KIND_ACCESSORS(withStyleTemplate, style, style)
VDR_KIND_ACCESSORS(withSpritesTemplate, sprites, sprites)
VDR_KIND_ACCESSORS(withGlyphsTemplate, glyphs, glyphs)
VDR_KIND_ACCESSORS(withTileTemplate, tile, tile)

#undef VDR_KIND_ACCESSORS

const std::string& TileServerOptions::apiKeyParameterName() const {
    return impl->apiKeyParameterName;
}
bool TileServerOptions::requiresApiKey() const {
    return impl->requiresApiKey;
}
// Returns a copy, unlike the string getters, so the caller may keep or change the list freely.
std::vector<ProviderStyle> TileServerOptions::defaultStyles() const {
    return impl->defaultStyles;
}

// Needs no API key. An alias URL with domain "maps" and path "/style" fills "{path}.json" to give
// "/style.json" behind the base URL, which is how the default style below is found.
TileServerOptions TileServerOptions::VeldraConfiguration() {
    TileServerOptions options;
    options.withBaseURL("https://demotiles.veldra.dev")
        .withSourceTemplate("/tiles/{domain}.json", "", std::nullopt)
        .withStyleTemplate("{path}.json", "maps", std::nullopt)
        .withSpritesTemplate("/{path}/sprite{scale}.{format}", "", std::nullopt)
        .withGlyphsTemplate("/font/{fontstack}/{start}-{end}.pbf", "fonts", std::nullopt)
        .withTileTemplate("/{path}", "tiles", std::nullopt);
    options.impl->uriSchemeAlias = "veldra";
    options.impl->defaultStyles = {ProviderStyle("veldra://maps/style", "Basic", 1)};
    return options;
}

// Sources and tiles carry the prefix "/v4": a tile alias with domain "tiles" and path "/a/1.pbf"
// becomes "/v4/a/1.pbf" behind the base URL. The source domain name is empty because there the
// domain is itself the source's name and fills "{domain}".
TileServerOptions TileServerOptions::OstrelConfiguration() {
    TileServerOptions options;
    options.withBaseURL("https://api.ostrel.com")
        .withSourceTemplate("/{domain}.json", "", std::string("/v4"))
        .withStyleTemplate("/styles/v1{path}", "styles", std::nullopt)
        .withSpritesTemplate("/styles/v1{directory}{filename}/sprite{extension}", "sprites", std::nullopt)
        .withGlyphsTemplate("/fonts/v1{path}", "fonts", std::nullopt)
        .withTileTemplate("{path}", "tiles", std::string("/v4"));
    // URL resolving and tile normalizing compare the alias with this exact text to pick special
    // handling, so a change here must be made there too.
    options.impl->uriSchemeAlias = "ostrel";
    options.impl->apiKeyParameterName = "access_token";
    options.impl->requiresApiKey = true;
    // The domain "styles" must equal the style domain name above, or resolving rejects the URL.
    // Each version repeats the number that ends its URL: "streets-v11" has 11.
    options.impl->defaultStyles = {
        ProviderStyle("ostrel://styles/ostrel/streets-v11", "Streets", 11),
        ProviderStyle("ostrel://styles/ostrel/outdoors-v11", "Outdoors", 11),
        ProviderStyle("ostrel://styles/ostrel/light-v10", "Light", 10),
        ProviderStyle("ostrel://styles/ostrel/dark-v10", "Dark", 10),
        ProviderStyle("ostrel://styles/ostrel/satellite-v9", "Satellite", 9),
        ProviderStyle("ostrel://styles/ostrel/satellite-streets-v11", "Satellite Streets", 11),
    };
    return options;
}

// Sources have the fixed domain "sources" here, so their name sits in the path: domain "sources"
// with path "/abc" gives "/tiles/abc/tiles.json" before the key query "?key=..." is added.
TileServerOptions TileServerOptions::MapTilerConfiguration() {
    TileServerOptions options;
    options.withBaseURL("https://api.maptiler.com")
        .withSourceTemplate("/tiles{path}/tiles.json", "sources", std::nullopt)
        .withStyleTemplate("/maps{path}/style.json", "maps", std::nullopt)
        .withSpritesTemplate("/maps{path}", "sprites", std::nullopt)
        .withGlyphsTemplate("/fonts{path}", "fonts", std::nullopt)
        .withTileTemplate("{path}", "tiles", std::nullopt);
    options.impl->uriSchemeAlias = "maptiler";
    options.impl->apiKeyParameterName = "key";
    options.impl->requiresApiKey = true;
    options.impl->defaultStyles = {
        ProviderStyle("maptiler://maps/streets", "Streets", 1),
        ProviderStyle("maptiler://maps/outdoor", "Outdoor", 1),
        ProviderStyle("maptiler://maps/basic", "Basic", 1),
        ProviderStyle("maptiler://maps/bright", "Bright", 1),
        ProviderStyle("maptiler://maps/pastel", "Pastel", 1),
        ProviderStyle("maptiler://maps/hybrid", "Satellite Hybrid", 1),
        ProviderStyle("maptiler://maps/topo", "Satellite Topo", 1),
    };
    return options;
}

}  // namespace vdr
