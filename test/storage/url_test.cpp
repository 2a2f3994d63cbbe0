/*
 * Checks how URL and Path cut a string into segments, how transformURL fills a template from them,
 * and how percent encoding and decoding treat ordinary, reserved and malformed input. A segment is
 * a position and a length within the parsed text, so it is only meaningful together with that same
 * string. URL is parsed first; its path segment can then be given to Path as the range to split
 * further, and the resulting positions still count from the start of the whole text.
 */
#include <vdr/storage/url.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace vdr::util;

namespace {

struct UrlCase {
    std::string text;
    std::string query, scheme, domain, path;
};

// Copies the piece out as a string so that it can be compared by value. The segment must come from
// parsing this same text.
std::string part(const std::string& text, const Segment& s) {
    return std::string(segmentText(text, s));
}

}  // namespace

TEST(URL, SplitsIntoQuerySchemeDomainAndPath) {
    // The rows fix the less obvious rules. A scheme cannot start with a digit, so "1http:" becomes
    // the domain. A colon after "?" does not end a scheme. For "data:" the domain runs up to the
    // comma, slash included, and the path starts after it.
    const UrlCase cases[] = {
        {"ostrel://styles/owner/name?x=1", "?x=1", "ostrel", "styles", "/owner/name"},
        {"/a/b.png", "", "", "a", "/b.png"},
        {"http://h/p#frag?no", "", "http", "h", "/p"},
        {"http://h/p?", "?", "http", "h", "/p"},
        {"http://h/p?a=1#f", "?a=1", "http", "h", "/p"},
        {"data:text/plain,hello/world", "", "data", "text/plain", "hello/world"},
        {"letters/only", "", "", "letters", "/only"},
        {"maptiler://maps", "", "maptiler", "maps", ""},
        {"", "", "", "", ""},
        {"a+b-c.d:rest", "", "a+b-c.d", "rest", ""},
        {"1http://x", "", "", "1http:", "//x"},
        {"ab?c:d", "?c:d", "", "ab", ""},
    };
    for (const auto& c : cases) {
        const URL url(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(part(c.text, url.query), c.query);
        EXPECT_EQ(part(c.text, url.scheme), c.scheme);
        EXPECT_EQ(part(c.text, url.domain), c.domain);
        EXPECT_EQ(part(c.text, url.path), c.path);
    }
}

TEST(URL, QueryPositionsWhenHashComesFirst) {
    const std::string text = "http://h/p#f?q";
    const URL url(text);
    EXPECT_EQ(url.query, Segment(10, 0));  // at the "#"
    const std::string noQuery = "http://h/p";
    EXPECT_EQ(URL(noQuery).query, Segment(noQuery.size(), 0));
}

TEST(Path, SplitsDirectoryFilenameExtension) {
    struct Case {
        std::string text;
        std::string directory, filename, extension;
    };
    // Only the last dot starts an extension, so "name.tar.gz" gives ".gz". "@2x" joins the
    // extension when a dot follows it directly; in "/dir/name@2x" it stays in the filename.
    const Case cases[] = {
        {"/sprites/owner/sprite@2x.json", "/sprites/owner/", "sprite", "@2x.json"},
        {"/sprites/owner/sprite.json", "/sprites/owner/", "sprite", ".json"},
        {"/dir/name", "/dir/", "name", ""},
        {"/dir/name@2x", "/dir/", "name@2x", ""},
        {"/dir.d/name", "/dir.d/", "name", ""},
        {"name.tar.gz", "", "name.tar", ".gz"},
        {"/", "/", "", ""},
        {"", "", "", ""},
        {"@2x.png", "", "", "@2x.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Path path(c.text, 0, c.text.size());
        EXPECT_EQ(part(c.text, path.directory), c.directory);
        EXPECT_EQ(part(c.text, path.filename), c.filename);
        EXPECT_EQ(part(c.text, path.extension), c.extension);
    }
}

TEST(Path, WorksOnAPartOfTheText) {
    // Dots in the scheme and in the query surround the path, so a search that left the given range
    // (start 10, length 13) at either end would find the wrong extension.
    const std::string text = "a.b://host/dir/file.png?x.y";
    const URL url(text);
    const Path path(text, url.path.first, url.path.second);
    EXPECT_EQ(part(text, path.directory), "/dir/");
    EXPECT_EQ(part(text, path.filename), "file");
    EXPECT_EQ(part(text, path.extension), ".png");

    // A dot before the part (in the domain) is not an extension.
    const std::string dotted = "http://a.com/name";
    const URL u2(dotted);
    const Path p2(dotted, u2.path.first, u2.path.second);
    EXPECT_EQ(part(dotted, p2.filename), "name");
    EXPECT_EQ(p2.extension.second, 0u);
}

TEST(TransformURL, FillsTokensAndAppendsQuery) {
    struct Case {
        std::string tpl, url, expected;
    };
    // The query of the URL is joined with "&" when the template already has one, and a bare "?"
    // adds nothing. Unknown tokens and an unclosed "{" are copied as they stand. {path} brings its
    // own leading slash, hence "//p".
    const Case cases[] = {
        {"https://base/styles/v1{path}?access_token=KEY", "ostrel://styles/owner/name?fresh=true",
         "https://base/styles/v1/owner/name?access_token=KEY&fresh=true"},
        {"{scheme}|{domain}|{path}|{directory}|{filename}|{extension}", "s://d/x/y/f@2x.png",
         "s|d|/x/y/f@2x.png|/x/y/|f|@2x.png"},
        {"/a/{x}/{path}", "s://d/p", "/a/{x}//p"},
        {"/a{path}{", "s://d/p", "/a/p{"},
        {"/a{path}", "s://d/p?", "/a/p"},
        {"/a{{path}", "s://d/p", "/a{/p"},
        {"/a{path}", "s://d/p?q=1", "/a/p?q=1"},
        {"/font/{fontstack}/{start}-{end}.pbf", "veldra://fonts/x", "/font/{fontstack}/{start}-{end}.pbf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpl + " " + c.url);
        EXPECT_EQ(transformURL(c.tpl, c.url, URL(c.url)), c.expected);
    }
}

TEST(PercentEncoding, EncodesAndDecodes) {
    EXPECT_EQ(percentEncode("Open Sans,Arial Unicode"), "Open%20Sans%2cArial%20Unicode");
    EXPECT_EQ(percentDecode("Open%20Sans%2cArial%20Unicode"), "Open Sans,Arial Unicode");
    EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percentEncode("/\xff?"), "%2f%ff%3f");
    EXPECT_EQ(percentDecode("%2F%2e"), "/.");

    // Holds each byte value once, zero included, so the round trip also covers bytes that are not
    // valid text.
    const std::string all = [] {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s.push_back(char(i));
        return s;
    }();
    EXPECT_EQ(percentDecode(percentEncode(all)), all);
}

TEST(PercentEncoding, DecodesBrokenEscapes) {
    // A digit that is not hexadecimal counts as zero, yet both characters after "%" are consumed:
    // "%zz" gives byte 0 and "%4z" gives byte 4. The explicit lengths are needed because a string
    // built from a plain literal would end at the zero byte.
    EXPECT_EQ(percentDecode("a%zzb"), std::string("a\0b", 3));
    EXPECT_EQ(percentDecode("a%4zb"), std::string("a\x04"
                                                  "b",
                                                  3));
    EXPECT_EQ(percentDecode("%00x"), std::string("\0x", 2));
    EXPECT_EQ(percentDecode("no escapes"), "no escapes");
}
