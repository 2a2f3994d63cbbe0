/*
 * Feeds bodies in several content codings to decodeContent and checks that it returns either the
 * whole body or no data and an error text, without a partial result in between.
 */
#include <support/gzip_bomb.hpp>

#include <vdr/storage/http_content_coding.hpp>
#include <vdr/util/compression.hpp>

#include <gtest/gtest.h>

#include <string>

using vdr::http::decodeContent;

namespace {

const std::string plain = std::string(3000, 'a') + "middle" + std::string(3000, 'b');

}  // namespace

TEST(HttpContentCoding, CodingsThatDecodeToTheBody) {
    // The second argument of compress() follows zlib's window bits: 31 gives a gzip wrapper, 15 a
    // zlib wrapper and -15 raw deflate. Both of the last two are accepted as "deflate", and coding
    // names are matched without regard to case or outer spaces.
    const struct {
        const char* coding;
        std::string body;
    } cases[] = {
        {"", plain},
        {"identity", plain},
        {"gzip", vdr::util::compress(plain, 31)},
        {" GZip ", vdr::util::compress(plain, 31)},
        {"x-gzip", vdr::util::compress(plain, 31)},
        {"deflate", vdr::util::compress(plain, 15)},
        {"deflate", vdr::util::compress(plain, -15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coding);
        const auto decoded = decodeContent(c.coding, c.body);
        ASSERT_TRUE(decoded.data) << decoded.error;
        EXPECT_EQ(*decoded.data, plain);
    }
    // Zero bytes are no valid gzip stream, yet an empty body counts as empty data, not as an
    // error.
    const auto empty = decodeContent("gzip", "");
    ASSERT_TRUE(empty.data);
    EXPECT_EQ(*empty.data, "");
}

TEST(HttpContentCoding, BodiesThatAreNotWholeAreRefused) {
    const std::string coded = vdr::util::compress(plain, 31);
    const std::string bare = vdr::util::compress(plain, -15);
    const struct {
        const char* name;
        const char* coding;
        std::string body;
    } cases[] = {
        {"cut", "gzip", coded.substr(0, coded.size() - 5)},
        {"cut bare deflate", "deflate", bare.substr(0, bare.size() / 2)},
        {"cut in the header", "gzip", coded.substr(0, 4)},
        {"bytes after the stream", "gzip", coded + "more"},
        {"not compressed", "gzip", plain},
        {"unknown coding", "br", plain},
        {"bomb", "gzip", vdr::test::gzipOfZeros(std::size_t(64) << 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeContent(c.coding, c.body);
        // A cut stream may have inflated in part by then; that part must not be handed out.
        EXPECT_FALSE(decoded.data);
        EXPECT_FALSE(decoded.error.empty());
    }
}

// Text that compresses well but not like a bomb inflates whole, however large.
TEST(HttpContentCoding, LargeOrdinaryBodiesInflateWhole) {
    std::string large;
    for (int i = 0; large.size() < (std::size_t(24) << 20); ++i)
        large += "{\"id\": " + std::to_string(i * 7919 % 1000003) + ", \"name\": \"feature\"},";
    const auto decoded = decodeContent("gzip", vdr::util::compress(large, 31));
    ASSERT_TRUE(decoded.data) << decoded.error;
    // Compares lengths only, so a mismatch prints two numbers instead of two texts of 24 MiB.
    EXPECT_EQ(decoded.data->size(), large.size());
}
