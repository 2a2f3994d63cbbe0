/*
 * Splits URLs into segments, fills server templates from them, and encodes or decodes percent
 * sequences. A URL is cut at its query first, and that position bounds the scheme, domain and path
 * found after it. Path then divides the path segment into directory, file name and extension.
 * Segments are only offsets, so transformURL() needs the same text that was parsed.
 */
#include <vdr/storage/url.hpp>

#include <algorithm>

namespace vdr::util {

namespace {

// Compares plain ASCII ranges, so the result depends on no locale and negative char values are
// simply refused.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isSchemeChar(char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
}

// Returns -1 for a character that is no hex digit; percentDecode() stops reading digits there.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The position returned is where the path ends, even without a query. "a?b#c" gives (1, 2), so the
// fragment is left out. "a#b?c" gives (1, 0), because a "?" after "#" belongs to the fragment.
// With neither character it is (size, 0).
Segment querySegment(const std::string& text) {
    const auto hash = text.find('#');
    const auto query = text.find('?');
    if (query == std::string::npos || (hash != std::string::npos && hash < query)) {
        return {std::uint32_t(hash != std::string::npos ? hash : text.size()), 0};
    }
    const auto end = hash != std::string::npos ? hash : text.size();
    return {std::uint32_t(query), std::uint32_t(end - query)};
}

}  // namespace

URL::URL(const std::string& text) : query(querySegment(text)) {
    const std::size_t queryPos = query.first;

    std::size_t schemeEnd = 0;
    // A scheme has to start with a letter and run up to a ":" before the query. Otherwise
    // schemeEnd stays 0, and the domain search starts at the beginning of the text.
    if (!text.empty() && isAlpha(text[0])) {
        std::size_t i = 0;
        while (i < queryPos && isSchemeChar(text[i]))
            ++i;
        if (i < queryPos && text[i] == ':')
            schemeEnd = i;
    }
    scheme = {0, std::uint32_t(schemeEnd)};
    const bool isData = segmentText(text, scheme) == "data";

    std::size_t domainStart = schemeEnd;
    while (domainStart < queryPos && (text[domainStart] == ':' || text[domainStart] == '/'))
        ++domainStart;
    std::size_t domainEnd = text.find(isData ? ',' : '/', domainStart);
    // A slash inside the query or fragment must not end the domain, so the end is limited to
    // queryPos and the path is then empty.
    if (domainEnd == std::string::npos || domainEnd > queryPos)
        domainEnd = queryPos;
    domain = {std::uint32_t(domainStart), std::uint32_t(domainEnd - domainStart)};

    // A data URL's path starts after the comma that ends its "domain".
    const std::size_t pathStart = isData ? std::min(domainEnd + 1, queryPos) : domainEnd;
    path = {std::uint32_t(pathStart), std::uint32_t(queryPos - pathStart)};
}

Path::Path(const std::string& text, std::uint32_t position, std::uint32_t count) {
    const std::size_t end = std::size_t(position) + count;

    const auto slash = text.rfind('/', end);
    std::size_t directoryEnd = position;
    // A slash before position lies outside the part, for example in the scheme separator, and
    // leaves the directory empty.
    if (slash != std::string::npos && slash >= position)
        directoryEnd = slash + 1;
    directory = {position, std::uint32_t(directoryEnd - position)};

    std::size_t extensionStart = end;
    const auto dot = text.rfind('.', end);
    if (dot != std::string::npos) {
        std::size_t start = dot;
        if (dot >= 3 && dot < end && text.compare(dot - 3, 3, "@2x") == 0)
            start = dot - 3;
        // A dot before the file name is no extension: in "/v1.0/tile" the directory ends at 6 and
        // the dot is at 3, so the whole "tile" is the file name.
        if (start >= directoryEnd)
            extensionStart = start;
    }
    extension = {std::uint32_t(extensionStart), std::uint32_t(end - extensionStart)};
    filename = {std::uint32_t(directoryEnd), std::uint32_t(extensionStart - directoryEnd)};
}

std::string replaceTokens(std::string_view source, const TokenReplacer& replace) {
    std::string result;
    result.reserve(source.size());
    std::size_t pos = 0;
    while (pos < source.size()) {
        const auto open = source.find('{', pos);
        if (open == std::string_view::npos) {
            result.append(source.substr(pos));
            break;
        }
        result.append(source.substr(pos, open - pos));
        // Each round ends the loop or moves pos past the opening brace or up to a later one. For
        // "{a{path}" the text "{a" is copied first, then "{path}" is looked up as a token.
        const auto next = source.find_first_of("{}", open + 1);
        if (next == std::string_view::npos) {
            result.append(source.substr(open));
            break;
        }
        if (source[next] == '{') {
            // Only the innermost brace can open a token.
            result.append(source.substr(open, next - open));
            pos = next;
            continue;
        }
        const auto token = source.substr(open + 1, next - open - 1);
        if (auto replacement = replace(token)) {
            result.append(*replacement);
        } else {
            result.append(source.substr(open, next - open + 1));
        }
        pos = next + 1;
    }
    return result;
}

// Tokens are looked up in the parsed URL, and a segment that is empty replaces its token with
// nothing. Tokens of other names, such as "{fontstack}", stay in the result for a later step to
// fill.
std::string transformURL(const std::string& tpl, const std::string& text, const URL& url) {
    const Path path(text, url.path.first, url.path.second);
    auto result = replaceTokens(tpl, [&](std::string_view token) -> std::optional<std::string> {
        const Segment* segment = nullptr;
        if (token == "path") {
            segment = &url.path;
        } else if (token == "domain") {
            segment = &url.domain;
        } else if (token == "scheme") {
            segment = &url.scheme;
        } else if (token == "directory") {
            segment = &path.directory;
        } else if (token == "filename") {
            segment = &path.filename;
        } else if (token == "extension") {
            segment = &path.extension;
        } else {
            return std::nullopt;
        }
        return std::string(segmentText(text, *segment));
    });
    // A length of 1 is a lone "?" and adds nothing. If the filled template already has a query, as
    // with "?key=K", the URL's "?x=1" is joined to it as "&x=1".
    if (url.query.second > 1) {
        const bool hasQuery = result.find('?') != std::string::npos;
        result.push_back(hasQuery ? '&' : '?');
        result.append(text, url.query.first + 1, url.query.second - 1);
    }
    return result;
}

std::string percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            result.push_back(c);
        } else {
            // Where char is signed, a byte from 0x80 up is negative and its shift would index
            // outside the table. As unsigned, 0xC3 gives the digits "c" and "3".
            const auto byte = static_cast<unsigned char>(c);
            result.push_back('%');
            result.push_back(hex[byte >> 4]);
            result.push_back(hex[byte & 0xf]);
        }
    }
    return result;
}

std::string percentDecode(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto percent = text.find('%', pos);
        if (percent == std::string_view::npos) {
            result.append(text.substr(pos));
            break;
        }
        result.append(text.substr(pos, percent - pos));
        // The two characters after "%" are consumed whatever they are; the
        // leading hex digits among them give the byte (none gives 0).
        const std::size_t end = std::min(percent + 3, text.size());
        int value = 0;
        for (std::size_t i = percent + 1; i < end; ++i) {
            const int digit = hexValue(text[i]);
            if (digit < 0)
                break;
            value = value * 16 + digit;
        }
        result.push_back(static_cast<char>(value));
        pos = end;
    }
    return result;
}

}  // namespace vdr::util
