/*
 * Checks the value objects that carry storage and client settings: their defaults, their chained
 * setters and the independence of copies. Setters change the object in place and return it,
 * whereas clone, assignment and the getter for the nested server options give separate objects.
 */
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/storage/tile_server_options.hpp>

#include <gtest/gtest.h>

using namespace vdr;

TEST(StorageOptions, Defaults) {
    const auto options = StorageOptions::Default();
    EXPECT_EQ(options.cachePath(), ":memory:");
    EXPECT_EQ(options.assetPath(), ".");
    // 50 MiB, that is 50 * 1024 * 1024 bytes.
    EXPECT_EQ(options.maximumCacheSize(), 52428800u);
    EXPECT_EQ(options.apiKey(), "");
    EXPECT_EQ(options.platformContext(), nullptr);
    EXPECT_EQ(options.tileServerOptions().uriSchemeAlias(), "");
}

TEST(StorageOptions, SettersChainOnOneObject) {
    StorageOptions options;
    auto& same = options.withApiKey("key").withCachePath("/tmp/cache.db").withAssetPath("/assets");
    // Comparing addresses proves that the chain worked on the object itself and not on a copy.
    EXPECT_EQ(&same, &options);
    EXPECT_EQ(options.apiKey(), "key");
    EXPECT_EQ(options.cachePath(), "/tmp/cache.db");
    EXPECT_EQ(options.assetPath(), "/assets");
    options.withMaximumCacheSize(7);
    EXPECT_EQ(options.maximumCacheSize(), 7u);
}

TEST(StorageOptions, CopiesAreIndependent) {
    StorageOptions original;
    original.withApiKey("a").withTileServerOptions(TileServerOptions::MapTilerConfiguration());

    auto cloned = original.clone();
    // Changes a plain field and the nested server options, so a clone that shared either of them
    // with the original would be noticed.
    cloned.withApiKey("b").withTileServerOptions(TileServerOptions::OstrelConfiguration());
    EXPECT_EQ(original.apiKey(), "a");
    EXPECT_EQ(original.tileServerOptions().uriSchemeAlias(), "maptiler");
    EXPECT_EQ(cloned.tileServerOptions().uriSchemeAlias(), "ostrel");

    StorageOptions assigned;
    assigned = original;
    original.withCachePath("/changed");
    // The path was changed after the assignment, so the assigned object still has the default.
    EXPECT_EQ(assigned.cachePath(), ":memory:");
    EXPECT_EQ(assigned.apiKey(), "a");

    // The getter hands out a copy: changing it leaves the options alone.
    auto server = original.tileServerOptions();
    server.withBaseURL("https://elsewhere.example");
    EXPECT_EQ(original.tileServerOptions().baseURL(), "https://api.maptiler.com");

    // Moving carries the settings along. The source is not used afterwards.
    const StorageOptions moved(std::move(assigned));
    EXPECT_EQ(moved.apiKey(), "a");
}

TEST(ClientOptions, NameVersionAndCopies) {
    ClientOptions options;
    EXPECT_EQ(options.name(), "");
    EXPECT_EQ(options.version(), "");
    options.withName("app").withVersion("1.2");
    auto copy = options.clone();
    copy.withName("other");
    EXPECT_EQ(options.name(), "app");
    EXPECT_EQ(copy.name(), "other");
    EXPECT_EQ(copy.version(), "1.2");
}
