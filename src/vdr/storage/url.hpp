#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vdr::util {

// (position, length) into the text that was parsed; the text is not copied.
using Segment = std::pair<std::uint32_t, std::uint32_t>;

// Splits a URL into query, scheme, domain and path without a full URL parser.
struct URL {
    explicit URL(const std::string& text);

    Segment query;
    Segment scheme;
    Segment domain;
    Segment path;
};

// Splits the part [position, position + count) of a text into directory
// (with its trailing slash), file name and extension ("@2x" belongs to the
// extension when a dot follows it).
struct Path {
    Path(const std::string& text, std::uint32_t position, std::uint32_t count);

    Segment directory;
    Segment filename;
    Segment extension;
};

inline std::string_view segmentText(const std::string& text, const Segment& segment) {
    return std::string_view(text).substr(segment.first, segment.second);
}

// Copies a template, replacing each "{token}" for which the replacer gives a
// text; unknown tokens keep their braces and unclosed braces are copied as they are.
using TokenReplacer = std::function<std::optional<std::string>(std::string_view token)>;
std::string replaceTokens(std::string_view source, const TokenReplacer& replace);

// Fills a server URL template from a parsed URL: {path}, {domain}, {scheme},
// {directory}, {filename} and {extension}; the URL's own query is appended.
std::string transformURL(const std::string& tpl, const std::string& text, const URL& url);

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" becomes "%xx" (lowercase hex).
std::string percentEncode(std::string_view text);
std::string percentDecode(std::string_view text);

}  // namespace vdr::util
