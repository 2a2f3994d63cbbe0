/*
 * Pins down the value types that carry requests and answers, without a loader or a network. Tables
 * of inputs go through the static factories of Resource, which turn templates into finished URLs;
 * most results are compared as exact text, bounding boxes mainly as numbers. Other tests cover
 * what copies share, when a response counts as usable, and how a URL transform hands back its
 * result. The tests keep no common state and can run in any order.
 */
#include <vdr/storage/resource.hpp>
#include <vdr/storage/resource_transform.hpp>
#include <vdr/storage/response.hpp>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

using namespace vdr;

namespace {

const auto XYZ = Resource::TileScheme::XYZ;
const auto TMS = Resource::TileScheme::TMS;

// Splits at commas and parses each piece in full: "0,-1.5" gives {0, -1.5}, and empty text gives
// an empty vector.
std::vector<double> splitNumbers(const std::string& text) {
    std::vector<double> result;
    std::stringstream stream(text);
    std::string item;
    // Read without the process locale, which a test run may set to one with a decimal comma.
    while (std::getline(stream, item, ',')) {
        // A piece that fails to parse is reported and still adds a number, so the count keeps
        // matching the pieces.
        double value = 0;
        // from_chars skips no leading blanks, and the pointer check rejects trailing characters,
        // so stray spaces fail here as well.
        const auto read = std::from_chars(item.data(), item.data() + item.size(), value);
        EXPECT_TRUE(read.ec == std::errc() && read.ptr == item.data() + item.size()) << item;
        result.push_back(value);
    }
    return result;
}

}  // namespace

TEST(Resource, NewResourceDefaults) {
    const auto resource = Resource::style("https://a.example/style.json");
    EXPECT_EQ(resource.kind, Resource::Kind::Style);
    EXPECT_EQ(resource.loadingMethod, Resource::LoadingMethod::All);
    EXPECT_EQ(resource.priority, Resource::Priority::Regular);
    EXPECT_EQ(resource.url, "https://a.example/style.json");
    EXPECT_FALSE(resource.tileParameters);
    EXPECT_FALSE(resource.dataRange);
    EXPECT_FALSE(resource.priorModified);
    EXPECT_FALSE(resource.priorExpires);
    EXPECT_FALSE(resource.priorEtag);
    EXPECT_EQ(resource.priorData, nullptr);
    EXPECT_EQ(resource.minimumRefreshInterval, Duration::zero());
    EXPECT_FALSE(resource.transient);

    EXPECT_EQ(Resource::source("u").kind, Resource::Kind::Source);
    EXPECT_EQ(Resource::image("u").kind, Resource::Kind::Image);
    EXPECT_EQ(Resource::fontFace("u").kind, Resource::Kind::Glyphs);
    // Checks the number and not just the name, so reordering the enum would be noticed.
    EXPECT_EQ(std::uint8_t(Resource::Kind::SpriteJSON), 6);
}

// The methods are bits: All contains the network bit, while CacheOnly alone does not.
TEST(Resource, LoadingMethodBits) {
    auto resource = Resource::tile("t", 1, 0, 0, 0, XYZ, Resource::LoadingMethod::CacheOnly);
    EXPECT_EQ(resource.loadingMethod, Resource::LoadingMethod::CacheOnly);
    EXPECT_TRUE(resource.hasLoadingMethod(Resource::LoadingMethod::CacheOnly));
    EXPECT_FALSE(resource.hasLoadingMethod(Resource::LoadingMethod::NetworkOnly));
    resource.loadingMethod = Resource::LoadingMethod::All;
    EXPECT_TRUE(resource.hasLoadingMethod(Resource::LoadingMethod::NetworkOnly));
}

TEST(Resource, TileTemplates) {
    struct Case {
        std::string tpl;
        // A ratio above 1 turns {ratio} into "@2x", even for 1.5; a ratio of 1 turns it into
        // nothing.
        float ratio;
        std::int32_t x, y;
        std::int8_t z;
        Resource::TileScheme scheme;
        std::string url;
        // The ratio kept with the tile depends on the template: without a {ratio} token it is 1,
        // even when 2 was asked for.
        std::uint8_t storedRatio;
        // The row after the scheme is applied. At zoom 2, TMS row 1 becomes 4 - 1 - 1 = 2.
        std::int32_t storedY;
    };
    // Unknown, unclosed and wrongly cased tokens stay as they are. {prefix} is the last hex digit
    // of x, then of y: x 17 and y 3 give "13". {quadkey} writes one digit per zoom level, high bit
    // first, as x bit plus twice the y bit: x 3 (11) and y 1 (01) give 1, then 3. TMS flips y to 2
    // (10) first, giving "31". Zoom 0 has no digits.
    const Case cases[] = {
        {"{z}/{x}/{y}{ratio}.pbf", 2, 3, 1, 2, XYZ, "2/3/1@2x.pbf", 2, 1},
        {"{z}/{x}/{y}{ratio}.pbf", 2, 3, 1, 2, TMS, "2/3/2@2x.pbf", 2, 2},
        {"{z}/{x}/{y}{ratio}.pbf", 1, 3, 1, 2, XYZ, "2/3/1.pbf", 1, 1},
        {"{z}/{x}/{y}.pbf", 2, 3, 1, 2, XYZ, "2/3/1.pbf", 1, 1},
        {"{z}/{x}/{y}{ratio}.pbf", 1.5f, 0, 0, 0, XYZ, "0/0/0@2x.pbf", 2, 0},
        {"a/{foo}/{x}", 1, 5, 0, 3, XYZ, "a/{foo}/5", 1, 0},
        {"a/{x", 1, 5, 0, 3, XYZ, "a/{x", 1, 0},
        {"{{x}", 1, 5, 0, 3, XYZ, "{5", 1, 0},
        {"{X}/{x}", 1, 5, 0, 3, XYZ, "{X}/5", 1, 0},
        {"{}/}{x}", 1, 5, 0, 3, XYZ, "{}/}5", 1, 0},
        {"%7B{x}%7D?q={y}", 1, 5, 6, 3, XYZ, "%7B5%7D?q=6", 1, 6},
        {"{prefix}/{x}", 1, 17, 3, 5, XYZ, "13/17", 1, 3},
        {"{prefix}", 1, 10, 15, 4, XYZ, "af", 1, 15},
        {"{quadkey}", 1, 0, 0, 0, XYZ, "", 1, 0},
        {"{quadkey}", 1, 1, 0, 1, XYZ, "1", 1, 0},
        {"{quadkey}", 1, 3, 1, 2, XYZ, "13", 1, 1},
        {"q{quadkey}", 1, 3, 1, 2, TMS, "q31", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpl);
        const auto resource = Resource::tile(c.tpl, c.ratio, c.x, c.y, c.z, c.scheme);
        EXPECT_EQ(resource.kind, Resource::Kind::Tile);
        EXPECT_EQ(resource.url, c.url);
        ASSERT_TRUE(resource.tileParameters);
        // The template is kept unexpanded beside the finished URL.
        EXPECT_EQ(resource.tileParameters->urlTemplate, c.tpl);
        EXPECT_EQ(resource.tileParameters->pixelRatio, c.storedRatio);
        EXPECT_EQ(resource.tileParameters->x, c.x);
        EXPECT_EQ(resource.tileParameters->y, c.storedY);
        EXPECT_EQ(resource.tileParameters->z, c.z);
    }
}

TEST(Resource, BoundingBoxTexts) {
    // The number writer may pick either of two equally short texts of one
    // double, so compare the values it wrote, exactly.
    constexpr double c = 20037508.342789244;
    struct Case {
        std::int32_t x, y;
        std::int8_t z;
        // Ordered west, south, east, north. Rows count from the north, so at zoom 1 tile x 1, y 0
        // is the north-east quarter, {0, 0, c, c}.
        std::vector<double> box;
    };
    const Case cases[] = {
        {0, 0, 0, {-c, -c, c, c}},
        {1, 0, 1, {0, 0, c, c}},
        {0, 1, 1, {-c, -c, 0, 0}},
    };
    for (const auto& k : cases) {
        const auto url = Resource::tile("{bbox-epsg-3857}", 1, k.x, k.y, k.z, XYZ).url;
        EXPECT_EQ(splitNumbers(url), k.box) << url;
        EXPECT_EQ(url.find(' '), std::string::npos);
        // Whole numbers are written without a fraction, so zero is "0" and not "0.0".
        EXPECT_EQ(url.find(".0,"), std::string::npos);
    }
}

// Compares the boxes with reference values read from a fixture, one tile per record.
TEST(Resource, BoundingBoxAgreesWithProj) {
    std::ifstream file(VELDRA_FIXTURES "/storage/epsg3857_tiles.txt");
    ASSERT_TRUE(file.good());
    // The zoom is read as an int and narrowed later, because a stream would read an int8_t as a
    // single character.
    int z, x, y, lines = 0;
    double expected[4];
    while (file >> z >> x >> y >> expected[0] >> expected[1] >> expected[2] >> expected[3]) {
        ++lines;
        const auto resource = Resource::tile("{bbox-epsg-3857}", 1, x, y, std::int8_t(z), XYZ);
        const auto numbers = splitNumbers(resource.url);
        // Stops here on a wrong count, since the loop below indexes four numbers.
        ASSERT_EQ(numbers.size(), 4u) << resource.url;
        for (int i = 0; i < 4; ++i) {
            // PROJ goes through latitudes, so the last digits differ.
            EXPECT_NEAR(numbers[i], expected[i], 1e-4) << z << "/" << x << "/" << y << " #" << i;
        }
        // A tms row gives the same box as the flipped xyz row.
        const auto tms = Resource::tile("{bbox-epsg-3857}", 1, x, (1 << z) - 1 - y, std::int8_t(z), TMS);
        // Row 1 at zoom 2 is passed as (1 << 2) - 1 - 1 = 2 and flipped back to 1, so even the
        // text must be identical.
        EXPECT_EQ(tms.url, resource.url);
    }
    // An empty file, or one that stops parsing early, would end the loop without a failure; this
    // count catches that.
    EXPECT_GE(lines, 8);
}

// The font names are joined with a comma and then percent-encoded with lower-case hex, so a slash
// in a name becomes "%2f" and does not split the path. {x} is no glyph token and stays.
TEST(Resource, GlyphURLs) {
    const auto resource = Resource::glyphs("https://h/fonts/{fontstack}/{range}.pbf?k={x}",
                                           {"Open Sans Regular", "Arial Unicode MS Regular"}, {0, 255});
    EXPECT_EQ(resource.kind, Resource::Kind::Glyphs);
    EXPECT_EQ(resource.url, "https://h/fonts/Open%20Sans%20Regular%2cArial%20Unicode%20MS%20Regular/0-255.pbf?k={x}");
    EXPECT_FALSE(resource.tileParameters);
    EXPECT_EQ(Resource::glyphs("{fontstack}/{range}", {"A/B"}, {65280, 65535}).url, "A%2fB/65280-65535");
    // An empty font list expands to nothing.
    EXPECT_EQ(Resource::glyphs("{fontstack}|", {}, {0, 255}).url, "|");
}

// The ratio mark and the extension go at the end of the path, before the query.
TEST(Resource, SpriteURLs) {
    struct Case {
        std::string base;
        float ratio;
        std::string image, json;
    };
    // Fragments are dropped. In "s#f?k=1" the question mark comes after the hash and so belongs to
    // the fragment, which is why no query survives there.
    const Case cases[] = {
        {"https://h/sprites/s?key=1", 2, "https://h/sprites/s@2x.png?key=1", "https://h/sprites/s@2x.json?key=1"},
        {"https://h/sprites/s#frag", 1, "https://h/sprites/s.png", "https://h/sprites/s.json"},
        {"https://h/s?k=1#frag", 1, "https://h/s.png?k=1", "https://h/s.json?k=1"},
        {"https://h/s#f?k=1", 2, "https://h/s@2x.png", "https://h/s@2x.json"},
        {"https://h/s", 1, "https://h/s.png", "https://h/s.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const auto image = Resource::spriteImage(c.base, c.ratio);
        const auto json = Resource::spriteJSON(c.base, c.ratio);
        EXPECT_EQ(image.kind, Resource::Kind::SpriteImage);
        EXPECT_EQ(json.kind, Resource::Kind::SpriteJSON);
        EXPECT_EQ(image.url, c.image);
        EXPECT_EQ(json.url, c.json);
    }
}

TEST(Resource, CopySharesPriorData) {
    auto resource = Resource::source("u");
    resource.priorData = std::make_shared<const std::string>("bytes");
    resource.priorEtag = "e";
    const Resource copy = resource;
    EXPECT_EQ(copy.priorData.get(), resource.priorData.get());
    EXPECT_EQ(copy.priorEtag, "e");
    // Two owners, the original and its copy: the bytes themselves were not duplicated.
    EXPECT_EQ(resource.priorData.use_count(), 2);
}

// The error has a single owner, so a copy needs its own, while the body is const and can be shared
// by pointer.
TEST(Response, CopyDeepCopiesErrorAndSharesData) {
    Response original;
    original.error =
        std::make_unique<Response::Error>(Response::Error::Reason::RateLimit, "HTTP status code 429", util::now());
    original.data = std::make_shared<const std::string>("payload");
    original.etag = "tag";

    Response copy(original);
    ASSERT_TRUE(copy.error);
    EXPECT_NE(copy.error.get(), original.error.get());
    // Changing the copy's error and then reading the original's shows that they are separate
    // objects.
    copy.error->message = "changed";
    copy.error->reason = Response::Error::Reason::Other;
    EXPECT_EQ(original.error->message, "HTTP status code 429");
    EXPECT_EQ(original.error->reason, Response::Error::Reason::RateLimit);
    EXPECT_EQ(copy.data.get(), original.data.get());
    EXPECT_EQ(copy.etag, "tag");

    Response assigned;
    assigned = original;
    EXPECT_NE(assigned.error.get(), original.error.get());
    EXPECT_EQ(assigned.error->retryAfter, original.error->retryAfter);

    // Assigning a response without an error clears the error.
    assigned = Response();
    EXPECT_FALSE(assigned.error);
    // Going through a reference makes this a self-assignment. An operator that dropped its own
    // error before copying would lose the message checked below.
    const Response& self = original;
    original = self;
    EXPECT_EQ(original.error->message, "HTTP status code 429");

    const Response empty;
    EXPECT_FALSE(empty.error);
    EXPECT_FALSE(empty.noContent || empty.notModified || empty.mustRevalidate);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_FALSE(empty.modified || empty.expires || empty.etag);
}

// A response is unusable when it must be revalidated and its expiry is missing or past. Without
// mustRevalidate, even one that expired an hour ago may be used.
TEST(Response, IsUsable) {
    // Taken once for the whole table. The expiry one second back stays in the past as the clock
    // moves on, and the one an hour ahead leaves ample room.
    const auto now = util::now();
    struct Case {
        bool mustRevalidate;
        std::optional<Timestamp> expires;
        bool usable;
    };
    const Case cases[] = {
        {false, std::nullopt, true},
        {false, now - std::chrono::hours(1), true},
        {true, std::nullopt, false},
        {true, now - std::chrono::seconds(1), false},
        {true, now + std::chrono::hours(1), true},
    };
    for (const auto& c : cases) {
        Response response;
        response.mustRevalidate = c.mustRevalidate;
        response.expires = c.expires;
        EXPECT_EQ(response.isUsable(), c.usable);
    }
}

TEST(ResourceTransform, CallsWithKindURLAndCallback) {
    // Starts at a value the test does not pass in, so a transform that is not called would be
    // noticed.
    Resource::Kind seenKind = Resource::Kind::Unknown;
    std::string rewritten;
    const ResourceTransform transform([&](Resource::Kind kind, const std::string& url, auto done) {
        seenKind = kind;
        done(url + "?x=1");
    });
    EXPECT_TRUE(bool(transform));
    // The result comes through the callback and not as a return value. This transform calls it
    // before returning, so the text can be checked straight away.
    transform.transform(Resource::Kind::Tile, "u", [&](const std::string& url) { rewritten = url; });
    EXPECT_EQ(seenKind, Resource::Kind::Tile);
    EXPECT_EQ(rewritten, "u?x=1");

    // A default-built transform tests false and throws when called, so callers have to check it
    // first.
    const ResourceTransform empty;
    EXPECT_FALSE(bool(empty));
    EXPECT_THROW(empty.transform(Resource::Kind::Tile, "u", [](const std::string&) {}), std::bad_function_call);
}
