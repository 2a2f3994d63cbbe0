#include <support/storage_test_support.hpp>

#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/pmtiles.hpp>
#include <vdr/storage/pmtiles_file_source.hpp>
#include <vdr/storage/resource_loader.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/rapidjson.hpp>

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace vdr;
using namespace vdr::test;
using Reason = Response::Error::Reason;

namespace {

const std::string fixtures = std::string(VELDRA_FIXTURES) + "/storage/pmtiles/";

std::string archive(const std::string& name) {
    return "pmtiles://file://" + fixtures + name + ".pmtiles";
}

// Inner fetches (ranged requests) seen by the resource loader, and how many
// of their handles are still alive.
struct FetchCounters {
    std::atomic<int> fetches{0};
    std::atomic<int> live{0};
};

// A resource loader that counts what passes through it.
class CountingLoader final : public FileSource {
public:
    CountingLoader(const StorageOptions& o, const ClientOptions& c, std::shared_ptr<FetchCounters> counters_)
        : inner(o, c), counters(std::move(counters_)) {}

    class Handle final : public RequestHandle {
    public:
        Handle(std::unique_ptr<RequestHandle> inner_, std::shared_ptr<FetchCounters> counters_)
            : inner(std::move(inner_)), counters(std::move(counters_)) {
            ++counters->live;
        }
        ~Handle() override {
            inner.reset();
            --counters->live;
        }
        std::unique_ptr<RequestHandle> inner;
        std::shared_ptr<FetchCounters> counters;
    };

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override {
        if (!resource.dataRange)
            return inner.request(resource, std::move(callback));
        ++counters->fetches;
        return std::make_unique<Handle>(inner.request(resource, std::move(callback)), counters);
    }
    bool canRequest(const Resource& r) const override { return inner.canRequest(r); }
    void pause() override {}
    void resume() override {}
    void setResourceOptions(StorageOptions o) override { inner.setResourceOptions(std::move(o)); }
    StorageOptions getResourceOptions() override { return inner.getResourceOptions(); }
    void setClientOptions(ClientOptions o) override { inner.setClientOptions(std::move(o)); }
    ClientOptions getClientOptions() override { return inner.getClientOptions(); }

private:
    ResourceLoader inner;
    std::shared_ptr<FetchCounters> counters;
};

class PMTilesSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = FileSourceRegistry::get().unRegisterFileSourceFactory(FileSourceType::ResourceLoader);
        FileSourceRegistry::get().registerFileSourceFactory(
            FileSourceType::ResourceLoader, [counters = counters](const StorageOptions& o, const ClientOptions& c) {
                return std::make_unique<CountingLoader>(o, c, counters);
            });
        source = std::make_unique<PMTilesFileSource>(options, ClientOptions());
    }
    void TearDown() override {
        source.reset();
        FileSourceRegistry::get().registerFileSourceFactory(FileSourceType::ResourceLoader, std::move(saved));
    }

    Response fetch(const Resource& resource) {
        Collector collector;
        auto handle = source->request(resource, collector.callback());
        EXPECT_TRUE(collector.waitForCount(1)) << resource.url;
        return collector.responses.empty() ? Response() : collector.responses[0];
    }
    Response tile(const std::string& name, int z, int x, int y) {
        return fetch(Resource::tile(archive(name), 1, x, y, std::int8_t(z), Resource::TileScheme::XYZ));
    }
    int fetchesFor(const std::function<void()>& step) {
        const int before = counters->fetches;
        step();
        return counters->fetches - before;
    }

    StorageOptions options = uniqueOptions();
    std::shared_ptr<FetchCounters> counters = std::make_shared<FetchCounters>();
    std::unique_ptr<PMTilesFileSource> source;
    FileSourceFactory saved;
};

std::vector<std::string> memberNames(const std::string& json) {
    JsonDocument doc;
    doc.Parse(json.c_str());
    std::vector<std::string> names;
    if (!doc.IsObject())
        return names;
    const JsonValue& root = doc;
    for (auto it = root.MemberBegin(); it != root.MemberEnd(); ++it)
        names.emplace_back(it->name.GetString());
    return names;
}

}  // namespace

TEST_F(PMTilesSourceTest, CanRequest) {
    EXPECT_TRUE(source->canRequest(Resource::source("pmtiles://file:///a")));
    EXPECT_FALSE(source->canRequest(Resource::source("file:///a.pmtiles")));
}

TEST_F(PMTilesSourceTest, TileJSONFromMetadataAndHeader) {
    const auto url = archive("flat_gzip");
    Response response;
    EXPECT_EQ(fetchesFor([&] { response = fetch(Resource::source(url)); }), 2);  // header, metadata
    ASSERT_FALSE(response.error) << response.error->message;
    JsonDocument doc;
    doc.Parse(response.data->c_str());
    ASSERT_TRUE(doc.IsObject());
    EXPECT_STREQ(doc["name"].GetString(), "fixture");
    EXPECT_STREQ(doc["tilejson"].GetString(), "3.0.0");
    EXPECT_STREQ(doc["scheme"].GetString(), "xyz");
    EXPECT_EQ(doc["tiles"][0].GetString(), url);
    EXPECT_EQ(doc["minzoom"].GetInt(), 0);  // the string "0" of the metadata
    EXPECT_EQ(doc["maxzoom"].GetUint(), 2u);
    EXPECT_DOUBLE_EQ(doc["bounds"][0].GetDouble(), -180.0);
    EXPECT_DOUBLE_EQ(doc["bounds"][3].GetDouble(), 85.0511287);

    // A second request is answered from the TileJSON cache.
    EXPECT_EQ(fetchesFor([&] { EXPECT_EQ(*fetch(Resource::source(url)).data, *response.data); }), 0);

    // No metadata: everything from the header.
    const auto plain = fetch(Resource::source(archive("flat_none")));
    EXPECT_EQ(memberNames(*plain.data),
              (std::vector<std::string>{"tilejson", "scheme", "tiles", "bounds", "center", "minzoom", "maxzoom"}));
}

TEST_F(PMTilesSourceTest, HeaderErrors) {
    const auto missing = fetch(Resource::source("pmtiles://file://" + fixtures + "missing.pmtiles"));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->reason, Reason::NotFound);
    EXPECT_EQ(missing.error->message, "Error fetching PMTiles header: path not found: " + fixtures + "missing.pmtiles");
    EXPECT_FALSE(missing.noContent);
    EXPECT_FALSE(missing.data);

    const auto notArchive = fetch(Resource::source("pmtiles://file://" + fixtures + "expected.txt"));
    ASSERT_TRUE(notArchive.error);
    EXPECT_EQ(notArchive.error->reason, Reason::Other);
    EXPECT_EQ(notArchive.error->message, "Error parsing PMTiles header: pmtiles magic number exception");

    const auto tileOfMissing = tile("missing", 0, 0, 0);
    EXPECT_TRUE(tileOfMissing.noContent);
    ASSERT_TRUE(tileOfMissing.error);
    EXPECT_EQ(tileOfMissing.error->reason, Reason::NotFound);

    // The network source takes every scheme the others refuse; Qt knows no "nowhere".
    const auto unsupported = fetch(Resource::source("pmtiles://nowhere://x"));
    ASSERT_TRUE(unsupported.error);
    EXPECT_EQ(unsupported.error->message, "Error fetching PMTiles header: HTTP status code 0");
}

TEST_F(PMTilesSourceTest, EveryFixtureTileAsWritten) {
    std::ifstream list(fixtures + "expected.txt");
    std::string line;
    int checked = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, hex;
        int z, x, y;
        fields >> name >> z >> x >> y >> hex;
        const auto response = tile(name, z, x, y);
        if (hex == "-") {
            ASSERT_TRUE(response.error) << line;
            EXPECT_EQ(response.error->message, "Error fetching PMTiles tile address: Maximum directory depth exceeded");
            EXPECT_TRUE(response.noContent);
        } else {
            std::string expected;
            for (std::size_t i = 0; i < hex.size(); i += 2)
                expected.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
            ASSERT_FALSE(response.error) << line << ": " << response.error->message;
            ASSERT_TRUE(response.data) << line;
            EXPECT_EQ(*response.data, expected) << line;  // gzip tiles come back inflated
            EXPECT_FALSE(response.noContent);
        }
        ++checked;
    }
    EXPECT_GT(checked, 200);
    EXPECT_EQ(counters->live, 0);  // every step's handle is gone once it answered
}

TEST_F(PMTilesSourceTest, ColdAndWarmFetchCounts) {
    EXPECT_EQ(fetchesFor([&] { EXPECT_TRUE(tile("flat_none", 1, 0, 0).data); }), 3);  // header, root, tile
    EXPECT_EQ(fetchesFor([&] { EXPECT_TRUE(tile("flat_none", 1, 1, 1).data); }), 1);
    // Leaf directories are cached too.
    EXPECT_EQ(fetchesFor([&] { EXPECT_TRUE(tile("leaves", 3, 5, 5).data); }), 6);  // header, root, 3 leaves, tile
    EXPECT_EQ(fetchesFor([&] { EXPECT_TRUE(tile("leaves", 3, 5, 6).data); }), 1);
}

TEST_F(PMTilesSourceTest, ZoomsOutsideTheArchive) {
    Response response;
    EXPECT_EQ(fetchesFor([&] { response = tile("flat_none", 15, 0, 0); }), 1);  // the header only
    EXPECT_TRUE(response.noContent);
    EXPECT_FALSE(response.error);
    EXPECT_FALSE(response.data);

    EXPECT_TRUE(tile("lru", 3, 0, 0).noContent);  // below the minimum zoom

    const auto outside = tile("leaves", 3, 8, 0);
    ASSERT_TRUE(outside.error);
    EXPECT_EQ(outside.error->reason, Reason::Other);
    EXPECT_EQ(outside.error->message, "Invalid tile: tile x/y outside zoom level bounds");
    EXPECT_TRUE(outside.noContent);

    // A tile id the archive does not hold: no content, no error.
    const auto gap = tile("deep", 2, 1, 1);
    EXPECT_TRUE(gap.noContent);
    EXPECT_FALSE(gap.error);
}

TEST_F(PMTilesSourceTest, DirectoryCacheDropsTheLeastRecentlyUsed) {
    std::vector<std::pair<int, int>> tiles;
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
            tiles.emplace_back(x, y);
    std::vector<std::pair<int, int>> present;
    for (const auto& [x, y] : tiles) {
        if (tile("lru", 4, x, y).data)
            present.emplace_back(x, y);
    }
    ASSERT_EQ(present.size(), 101u);  // root plus 101 leaves: 102 directories were read
    // The root was used last by every lookup; the first leaf is gone, the last one is not.
    EXPECT_EQ(fetchesFor([&] { tile("lru", 4, present.back().first, present.back().second); }), 1);
    EXPECT_EQ(fetchesFor([&] { tile("lru", 4, present.front().first, present.front().second); }), 2);
}

TEST_F(PMTilesSourceTest, CancelledRequestsLeaveNoFetchBehind) {
    // The local-file source the loader reads through, parked so that fetches wait.
    auto local = FileSourceRegistry::get().getFileSource(FileSourceType::FileSystem, options, ClientOptions());
    ASSERT_TRUE(tile("flat_none", 0, 0, 0).data);  // makes the loader
    local->pause();
    Collector collector;
    auto handle = source->request(Resource::tile(archive("flat_none"), 1, 0, 1, 1, Resource::TileScheme::XYZ),
                                  collector.callback());
    ASSERT_TRUE(waitFor([&] { return counters->live == 1; }));
    handle.reset();
    EXPECT_TRUE(waitFor([&] { return counters->live == 0; }));
    local->resume();
    settle(50);
    EXPECT_TRUE(collector.responses.empty());
    EXPECT_TRUE(tile("flat_none", 1, 0, 1).data);
    EXPECT_EQ(counters->live, 0);
}

TEST_F(PMTilesSourceTest, OptionsAreKept) {
    source->setResourceOptions(options.clone().withApiKey("k"));
    EXPECT_EQ(source->getResourceOptions().apiKey(), "k");
    source->setClientOptions(ClientOptions().withVersion("3"));
    EXPECT_EQ(source->getClientOptions().version(), "3");
}

// The default loader of the registry reads the archive through itself: the
// PMTiles worker must not keep it (and with it, itself) alive once its host
// lets go, whether or not a fetch was outstanding.
TEST(PMTilesLoaderLifetime, ALoaderThatServedATileIsDestroyedWhenItsHostDropsIt) {
    auto& registry = FileSourceRegistry::get();
    for (const bool fetchOutstanding : {false, true}) {
        SCOPED_TRACE(fetchOutstanding ? "fetch outstanding" : "idle");
        const StorageOptions options = uniqueOptions();
        auto loader = registry.getFileSource(FileSourceType::ResourceLoader, options, ClientOptions());
        ASSERT_TRUE(loader);
        std::weak_ptr<FileSource> loaderAlive = loader;
        std::weak_ptr<FileSource> pmtilesAlive =
            registry.getFileSource(FileSourceType::Pmtiles, options, ClientOptions());
        ASSERT_FALSE(pmtilesAlive.expired());
        // The loader's last source to go.
        std::weak_ptr<FileSource> assetAlive = registry.getFileSource(FileSourceType::Asset, options, ClientOptions());
        {
            Collector collector;
            auto handle = loader->request(Resource::tile(archive("flat_none"), 1, 0, 0, 0, Resource::TileScheme::XYZ),
                                          collector.callback());
            ASSERT_TRUE(collector.waitForCount(1));
            ASSERT_TRUE(collector.responses[0].data);
        }
        std::shared_ptr<FileSource> local;
        std::unique_ptr<RequestHandle> pending;
        if (fetchOutstanding) {
            // The local-file source the loader reads through, parked so that the next fetch waits.
            local = registry.getFileSource(FileSourceType::FileSystem, options, ClientOptions());
            local->pause();
            pending = loader->request(Resource::tile(archive("flat_none"), 1, 0, 1, 1, Resource::TileScheme::XYZ),
                                      [](Response) {});
            settle(50);
        }
        pending.reset();
        loader.reset();
        if (local)
            local->resume();
        EXPECT_TRUE(waitFor([&] { return loaderAlive.expired() && pmtilesAlive.expired() && assetAlive.expired(); }));
        local.reset();
    }
}

// A root directory of a few kilobytes that inflates past what any directory
// needs is refused with the archive's error, before its entries are read.
TEST_F(PMTilesSourceTest, InflatedDirectoryIsBounded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = vdr::util::compress(std::string(pmtiles::maximumDirectoryBytes + 1, '\0'), 31);
    std::string header(pmtiles::headerLength, '\0');
    header.replace(0, 7, "PMTiles");
    header[7] = 3;
    const auto put64 = [&](std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            header[at + i] = char((v >> (8 * i)) & 0xff);
    };
    put64(8, pmtiles::headerLength);
    put64(16, root.size());
    header[97] = 2;  // gzip directories
    header[98] = 1;
    header[101] = 14;
    const std::string path = dir.path().toStdString() + "/bomb.pmtiles";
    std::ofstream(path, std::ios::binary) << header << root;

    const auto response = fetch(Resource::tile("pmtiles://file://" + path, 1, 0, 0, 0, Resource::TileScheme::XYZ));
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->reason, Reason::Other);
    EXPECT_EQ(response.error->message, "Error parsing PMTiles directory: decompressed data exceeds " +
                                           std::to_string(pmtiles::maximumDirectoryBytes) + " bytes");
}

// A shared source used without a loader of anyone's makes one for its fetches,
// which holds it in turn. Dropped while a fetch is outstanding, the source is
// then last held by that loader, whose last reference goes on the source's
// own thread once the request is cancelled: both must still go.
TEST(PMTilesLoaderLifetime, ASharedSourceDroppedWhileItsFetchWaitsGoesWithItsLoader) {
    auto& registry = FileSourceRegistry::get();
    const StorageOptions options = uniqueOptions();
    auto pmtiles = registry.getFileSource(FileSourceType::Pmtiles, options, ClientOptions());
    ASSERT_TRUE(pmtiles);
    std::weak_ptr<FileSource> pmtilesAlive = pmtiles;
    {
        Collector collector;
        auto handle = pmtiles->request(Resource::tile(archive("flat_none"), 1, 0, 0, 0, Resource::TileScheme::XYZ),
                                       collector.callback());
        ASSERT_TRUE(collector.waitForCount(1));
        ASSERT_TRUE(collector.responses[0].data);
    }
    // Parked, so that the next fetch waits.
    auto local = registry.getFileSource(FileSourceType::FileSystem, options, ClientOptions());
    local->pause();
    auto pending =
        pmtiles->request(Resource::tile(archive("flat_none"), 1, 0, 1, 1, Resource::TileScheme::XYZ), [](Response) {});
    settle(50);
    // The loader the source fetches through, alive while that fetch waits.
    std::weak_ptr<FileSource> loaderAlive = registry.getFileSource(FileSourceType::ResourceLoader, options, {});
    ASSERT_FALSE(loaderAlive.expired());
    // The loader's last source to go: expired only once its destruction has got past the PMTiles source.
    std::weak_ptr<FileSource> assetAlive = registry.getFileSource(FileSourceType::Asset, options, {});
    pmtiles.reset();
    EXPECT_FALSE(pmtilesAlive.expired()) << "the loader holds it while the fetch waits";
    pending.reset();
    EXPECT_TRUE(waitFor([&] { return loaderAlive.expired() && pmtilesAlive.expired() && assetAlive.expired(); }));
    local->resume();
    local.reset();
}
