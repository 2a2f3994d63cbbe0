/*
 * Translates between alias URLs such as a style file carries and the real URLs of the configured
 * tile server. Resolving checks the alias and domain, joins base URL, version prefix, template and
 * key into one string and lets transformURL() fill its tokens. Normalizing goes the other way: it
 * tests the URL against the server's template, reads the token values back and writes them behind
 * the alias, leaving out the query that may hold the key. Tile URLs have their own path, which
 * works on file name parts instead of a template. URLs that do not fit are returned unchanged.
 */
#include <vdr/storage/url_normalization.hpp>

#include <vdr/storage/tile_server_options.hpp>
#include <vdr/storage/url.hpp>
#include <vdr/util/logging.hpp>

#include <optional>
#include <regex>
#include <stdexcept>
#include <utility>

namespace vdr {

namespace {

// Borrows the three settings of one kind from a TileServerOptions, so it must not outlive that
// object or a change to it.
struct KindParts {
    const std::string& tpl;
    const std::string& domainName;
    const std::optional<std::string>& versionPrefix;
};

KindParts sourceParts(const TileServerOptions& o) {
    return {o.sourceTemplate(), o.sourceDomainName(), o.sourceVersionPrefix()};
}
KindParts styleParts(const TileServerOptions& o) {
    return {o.styleTemplate(), o.styleDomainName(), o.styleVersionPrefix()};
}
KindParts spritesParts(const TileServerOptions& o) {
    return {o.spritesTemplate(), o.spritesDomainName(), o.spritesVersionPrefix()};
}
KindParts glyphsParts(const TileServerOptions& o) {
    return {o.glyphsTemplate(), o.glyphsDomainName(), o.glyphsVersionPrefix()};
}

// The order must match the messages array in resolve(), which is indexed by the enum value.
enum class Kind { Style, Source, Sprites, Glyphs, Tile };

// Ostrel source example: domain "a.b" and key K give the base URL followed by
// "/v4/a.b.json?access_token=K&secure". The pieces are the prefix "/v4", the template
// "/{domain}.json", the key query and the suffix.
std::string resolve(Kind kind, const TileServerOptions& options, const std::string& url, const std::string& apiKey) {
    if (!isAliasURL(options, url))
        return url;

    std::string suffix;
    if (kind == Kind::Source) {
        // Thrown before the domain is checked, so a source alias without its required key fails
        // even if the URL is otherwise invalid. Other kinds do not throw for a missing key; their
        // URL is built without one.
        if (options.requiresApiKey() && apiKey.empty()) {
            throw std::runtime_error("You must provide API key for tile sources");
        }
        // The suffix begins with "&" and so relies on a key query before it. The check above
        // guarantees a key here, as this alias is configured to require one.
        if (options.uriSchemeAlias() == "ostrel")
            suffix = "&secure";
    }

    // The return type is spelled out, and the references lead into options, so they stay valid
    // after the lambda ends.
    const KindParts parts = [&]() -> KindParts {
        switch (kind) {
            case Kind::Style:
                return styleParts(options);
            case Kind::Source:
                return sourceParts(options);
            case Kind::Sprites:
                return spritesParts(options);
            case Kind::Glyphs:
                return glyphsParts(options);
            case Kind::Tile:
                break;
        }
        return {options.tileTemplate(), options.tileDomainName(), options.tileVersionPrefix()};
    }();

    const util::URL parsed(url);
    const auto domain = util::segmentText(url, parsed.domain);
    // A source whose domain name is empty accepts any domain, since that domain is the source's
    // name and fills the template. Otherwise the domain must be equal to the configured one.
    const bool invalid =
        kind == Kind::Source ? (!parts.domainName.empty() && parts.domainName != domain) : parts.domainName != domain;
    if (invalid) {
        static constexpr const char* messages[] = {"Invalid style URL", "Invalid source URL", "Invalid sprite URL",
                                                   "Invalid glyph URL", "Invalid tile URL"};
        Logger::record(LogSeverity::Error, LogEvent::ParseStyle, messages[int(kind)]);
        return url;
    }

    // The key query is added before the tokens are filled, so transformURL() sees its "?" and
    // appends the URL's own query with "&".
    std::string tpl = options.baseURL();
    if (parts.versionPrefix)
        tpl += *parts.versionPrefix;
    tpl += parts.tpl;
    tpl += apiKeyQuery(options, apiKey);
    tpl += suffix;
    return util::transformURL(tpl, url, parsed);
}

// Rebuilds the alias form from the token values. With the template "/fonts/v1{path}" and the
// domain name "fonts", a server path "/fonts/v1/a/b.pbf" gives path "/a/b.pbf", and the result is
// the alias, "://" and "fonts/a/b.pbf". The query is not among the tokens, so a key in it is not
// carried over.
std::string normalize(const KindParts& parts, const TileServerOptions& options, const std::string& url) {
    // The tokens are read with the regular-expression engine, which recurses
    // once per character: longer URLs stay as they are.
    if (url.empty() || url.size() > maximumPatternURLLength ||
        !matchesServerTemplate(options.baseURL(), parts.tpl, url))
        return url;

    std::map<std::string, std::string> tokens;
    try {
        tokens = extractTemplateTokens(parts.tpl, url);
    } catch (const std::regex_error&) {
        // A template that is not a valid pattern (brace tokens like "{scale}")
        // cannot be read back; leave the URL as it is.
        return url;
    }

    std::string result = options.uriSchemeAlias() + "://";
    // Null means the template has no such token; a token that was listed but not matched gives an
    // empty string instead. The difference decides which branch is taken below.
    const auto token = [&](const char* name) -> const std::string* {
        const auto it = tokens.find(name);
        return it == tokens.end() ? nullptr : &it->second;
    };
    // A template with "{domain}" has the name in the URL itself; otherwise the configured domain
    // name is written, the one resolve() will check for.
    if (const auto* domain = token("domain")) {
        result += *domain;
    } else {
        result += parts.domainName;
    }
    if (parts.versionPrefix)
        result += *parts.versionPrefix;
    if (const auto* path = token("path")) {
        result += *path;
    } else {
        // Joined in the order in which Path splits a path, so the pieces form one path again.
        for (const char* name : {"directory", "filename", "extension"}) {
            if (const auto* value = token(name))
                result += *value;
        }
    }
    return result;
}

}  // namespace

// The comparison is exact and case-sensitive. An empty alias is refused first, as it would
// otherwise match text starting with "://".
bool isAliasURL(const TileServerOptions& options, const std::string& url) {
    const auto& alias = options.uriSchemeAlias();
    if (alias.empty() || options.baseURL().empty())
        return false;
    // The length test comes first so that the second compare() starts within the text. Alias
    // "maptiler" needs at least 8 + 3 = 11 characters.
    return url.size() >= alias.size() + 3 && url.compare(0, alias.size(), alias) == 0 &&
           url.compare(alias.size(), 3, "://") == 0;
}

// Empty when the server needs no key, names no parameter or the key is missing, so the result can
// be appended without a check. It opens a query with "?", so the template before it must not
// contain one.
std::string apiKeyQuery(const TileServerOptions& options, const std::string& apiKey) {
    if (!options.requiresApiKey() || options.apiKeyParameterName().empty() || apiKey.empty())
        return {};
    return "?" + options.apiKeyParameterName() + "=" + apiKey;
}

// The resolve functions differ only in the kind they pass. Only the source variant can throw for a
// missing key.
std::string resolveStyleURL(const TileServerOptions& options, const std::string& url, const std::string& apiKey) {
    return resolve(Kind::Style, options, url, apiKey);
}
std::string resolveSourceURL(const TileServerOptions& options, const std::string& url, const std::string& apiKey) {
    return resolve(Kind::Source, options, url, apiKey);
}
std::string resolveSpriteURL(const TileServerOptions& options, const std::string& url, const std::string& apiKey) {
    return resolve(Kind::Sprites, options, url, apiKey);
}
std::string resolveGlyphsURL(const TileServerOptions& options, const std::string& url, const std::string& apiKey) {
    return resolve(Kind::Glyphs, options, url, apiKey);
}
std::string resolveTileURL(const TileServerOptions& options, const std::string& url, const std::string& apiKey) {
    return resolve(Kind::Tile, options, url, apiKey);
}

namespace {

// Pieces of the patterns that server templates make: a literal character, any
// character but a line end (".") and any run of them (".*").
struct PatternItem {
    enum Kind : std::uint8_t { Literal, Any, AnyRun } kind;
    char c = 0;
};

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// The pattern as items, or nothing when it holds regular-expression syntax
// beyond "." and the groups "(.+)" and "(.*)".
std::optional<std::vector<PatternItem>> simplePattern(std::string_view pattern) {
    std::vector<PatternItem> items;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::string_view rest = pattern.substr(i);
        if (rest.substr(0, 4) == "(.+)") {
            items.push_back({PatternItem::Any});
            items.push_back({PatternItem::AnyRun});
            // Together with the loop's own step this passes the four characters of the group.
            i += 3;
        } else if (rest.substr(0, 4) == "(.*)") {
            items.push_back({PatternItem::AnyRun});
            i += 3;
        } else if (pattern[i] == '.') {
            items.push_back({PatternItem::Any});
        } else if (std::string_view("\\^$*+?()[]{}|").find(pattern[i]) != std::string_view::npos) {
            return std::nullopt;
        } else {
            items.push_back({PatternItem::Literal, pattern[i]});
        }
    }
    return items;
}

// Whole-text match by stepping the set of reachable pattern positions over
// the text: time grows with text times pattern length, and nothing recurses.
bool matchWhole(const std::vector<PatternItem>& items, std::string_view text) {
    const std::size_t n = items.size();
    std::vector<char> current(n + 1, 0), next(n + 1, 0);
    // A run may match nothing, so the state behind it is reachable at once. Going upwards in one
    // pass also carries this through several runs in a row.
    const auto close = [&](std::vector<char>& states) {
        for (std::size_t i = 0; i < n; ++i) {
            if (states[i] && items[i].kind == PatternItem::AnyRun)
                states[i + 1] = 1;
        }
    };
    current[0] = 1;
    close(current);
    for (const char c : text) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!current[i])
                continue;
            const PatternItem& item = items[i];
            if (item.kind == PatternItem::Literal ? item.c == c : !isLineEnd(c)) {
                // A run stays in its state to take further characters; a literal or a single
                // character moves on by one.
                next[item.kind == PatternItem::AnyRun ? i : i + 1] = 1;
                any = true;
            }
        }
        // With no state left, no later character can bring a match back.
        if (!any)
            return false;
        close(next);
        current.swap(next);
    }
    return current[n];
}

}  // namespace

// Tests whether base URL, template and any further text such as a query make up the URL. The
// template "/{path}/sprite{scale}.{format}" becomes "/(.+)", since its stretch runs from the first
// brace to the last, so only the text before and after it is compared literally.
bool matchesServerTemplate(const std::string& baseURL, const std::string& tpl, const std::string& url) {
    if (baseURL.empty() || tpl.empty())
        return false;
    // The stretch from the first "{" to the last "}" of its line is one token.
    std::string replaced = tpl;
    const auto open = replaced.find('{');
    if (open != std::string::npos) {
        const auto lineEnd = replaced.find_first_of("\n\r", open);
        const auto close = replaced.rfind('}', lineEnd == std::string::npos ? std::string::npos : lineEnd - 1);
        // At least one character must stand between the braces, as ".+" demands in the expression
        // below. An empty pair stays and sends the pattern to the engine.
        if (close != std::string::npos && close > open + 1)
            replaced.replace(open, close - open + 1, "(.+)");
    }
    const std::string pattern = baseURL + replaced + "(.*)";
    // Only one stretch was replaced above, whereas the engine replaces one on each line; patterns
    // with line ends therefore take the slower way.
    if (const auto items = simplePattern(pattern); items && pattern.find_first_of("\n\r") == std::string::npos)
        return matchWhole(*items, url);
    // Other pattern syntax goes to the regular-expression engine, which
    // recurses once per character: only URLs of a bounded length reach it.
    if (url.size() > maximumPatternURLLength)
        return false;
    try {
        static const std::regex tokens(R"(\{.+\})");
        const std::regex regex(baseURL + std::regex_replace(tpl, tokens, "(.+)") + "(.*)");
        return std::regex_match(url, regex);
    } catch (const std::regex_error&) {
        // Base URL and template are pattern text; one that does not compile matches nothing.
        return false;
    }
}

// Maps the template's token names to the text found for them in the URL's path. The template
// "/fonts/v1{path}" turns into the pattern "/fonts/v1(.+)", whose group holds the value. A
// template that is no valid pattern throws std::regex_error, which normalize() catches.
std::map<std::string, std::string> extractTemplateTokens(const std::string& tpl, const std::string& url) {
    const util::URL parsed(url);
    const std::string path(util::segmentText(url, parsed.path));

    static const std::regex tokenPattern(R"(\{(domain|path|directory|filename|extension)\})");
    // Names are listed in template order with empty values, so a token without a match is still
    // reported as present.
    std::vector<std::pair<std::string, std::string>> listed;
    for (auto it = std::sregex_iterator(tpl.begin(), tpl.end(), tokenPattern); it != std::sregex_iterator(); ++it) {
        listed.emplace_back((*it)[1].str(), std::string());
    }

    // Checked again here because this function can be called without normalize(). The names then
    // come back with empty values.
    if (path.size() > maximumPatternURLLength)
        return {listed.begin(), listed.end()};

    static const std::regex names(R"(\{domain\}|\{path\}|\{directory\}|\{filename\}|\{extension\})");
    const std::regex pattern(std::regex_replace(tpl, names, "(.+)"));
    std::size_t next = 0;
    for (auto it = std::sregex_iterator(path.begin(), path.end(), pattern);
         it != std::sregex_iterator() && next < listed.size(); ++it, ++next) {
        if (it->size() > 1 && (*it)[1].length() > 0)
            listed[next].second = (*it)[1].str();
    }

    std::map<std::string, std::string> result;
    // emplace() keeps the first entry when a template names the same token twice.
    for (auto& [name, value] : listed)
        result.emplace(name, std::move(value));
    return result;
}

// The parts are a temporary that lives until normalize() returns, and its references lead into the
// caller's options.
std::string normalizeSourceURL(const TileServerOptions& options, const std::string& url) {
    return normalize(sourceParts(options), options, url);
}
std::string normalizeSpriteURL(const TileServerOptions& options, const std::string& url) {
    return normalize(spritesParts(options), options, url);
}
std::string normalizeGlyphsURL(const TileServerOptions& options, const std::string& url) {
    return normalize(glyphsParts(options), options, url);
}

std::string normalizeTileURL(const TileServerOptions& options, const std::string& url, style::SourceType type,
                             std::uint16_t tileSize) {
    const auto& alias = options.uriSchemeAlias();
    // Without a tile server there is no alias form to turn the URL into.
    if (alias.empty() || options.baseURL().empty())
        return url;

    const util::URL parsed(url);
    const util::Path path(url, parsed.path.first, parsed.path.second);
    // An extension needs the dot and at least one character after it; a name ending in a bare dot
    // has length 1 and is refused.
    const bool hasFile = path.filename.second > 0 && path.extension.second >= 2;

    if (alias == "ostrel") {
        std::string domain(util::segmentText(url, parsed.domain));
        // Hosts under ".cn" are treated as their ".com" counterparts before the comparison. The
        // search resumes after the four characters just written.
        for (auto pos = domain.find(".cn"); pos != std::string::npos; pos = domain.find(".cn", pos + 4)) {
            domain.replace(pos, 3, ".com");
        }
        const auto& base = options.baseURL();
        // Cuts the base host to its last two labels, "api.ostrel.com" to "ostrel.com", so that
        // tile hosts with other leading labels still compare equal at their end.
        std::string baseDomain(util::segmentText(base, util::URL(base).domain));
        const auto last = baseDomain.rfind('.');
        if (last != std::string::npos && last > 0) {
            const auto secondLast = baseDomain.rfind('.', last - 1);
            if (secondLast != std::string::npos)
                baseDomain.erase(0, secondLast + 1);
        }
        const bool ownDomain = domain.size() >= baseDomain.size() &&
                               domain.compare(domain.size() - baseDomain.size(), baseDomain.size(), baseDomain) == 0;
        if (!ownDomain || !hasFile)
            return url;
    } else if (!hasFile) {
        return url;
    }

    std::string result = alias + "://" + options.tileDomainName();
    auto directory = util::segmentText(url, path.directory);
    // The prefix is removed by length, without comparing its text: "/v4/a/" loses 3 characters and
    // leaves "/a/". The min() prevents substr() from throwing on a shorter directory.
    const auto cut = options.tileVersionPrefix() ? options.tileVersionPrefix()->size() : 0;
    result += directory.substr(std::min(cut, directory.size()));
    result += util::segmentText(url, path.filename);
    // The scale mark goes between file name and extension. Tiles of 512 pixels get a fixed "@2x";
    // other sizes get "{ratio}", a token left in the URL.
    if (type == style::SourceType::Raster || type == style::SourceType::RasterDEM) {
        result += tileSize == 512 ? "@2x" : "{ratio}";
    }
    result += util::segmentText(url, path.extension);

    if (parsed.query.second > 1) {
        // Copies the query without the key parameter: "?a=1&access_token=K&b=2" becomes
        // "?a=1&b=2". The "=" is part of the comparison, so a parameter whose name merely starts
        // the same is kept.
        const std::string dropped = options.apiKeyParameterName() + "=";
        bool first = true;
        std::size_t start = parsed.query.first + 1;
        while (true) {
            const auto amp = url.find('&', start);
            const auto end = amp == std::string::npos ? url.size() : amp;
            const std::string_view parameter(url.data() + start, end - start);
            if (parameter.substr(0, dropped.size()) != dropped) {
                // first changes only when a parameter is kept, so "?" goes before the first one
                // kept even if the key came earlier, and no "?" is written when nothing remains.
                result.push_back(first ? '?' : '&');
                result.append(parameter);
                first = false;
            }
            if (amp == std::string::npos)
                break;
            start = amp + 1;
        }
    }
    return result;
}

// Rewrites the list in place, but only if the source itself came from the configured server, by
// alias or by template. Tiles of other sources keep their URLs, which matters because
// normalizeTileURL() does not check the host for every alias.
void normalizeTileURLs(const TileServerOptions& options, std::vector<std::string>& tileURLs,
                       const std::string& sourceURL, style::SourceType type, std::uint16_t tileSize) {
    if (!isAliasURL(options, sourceURL) &&
        !matchesServerTemplate(options.baseURL(), options.sourceTemplate(), sourceURL)) {
        return;
    }
    for (auto& url : tileURLs)
        url = normalizeTileURL(options, url, type, tileSize);
}

}  // namespace vdr
