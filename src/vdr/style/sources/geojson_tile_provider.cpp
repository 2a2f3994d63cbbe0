#include <vdr/style/sources/geojson_tile_provider.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/geometry/geojson_tiler.hpp>
#include <vdr/geometry/point_clusterer.hpp>
#include <vdr/style/expression/builders.hpp>
#include <vdr/style/expression/expression_value.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/util/exception.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/tile_id.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace vdr::style {

namespace {

// Pixels of a 512-pixel tile in tile units, rounded half away from zero and
// held at the 16-bit field's top instead of wrapping.
std::uint16_t pixelsToTileUnits(double pixels) {
    const double units = std::round(pixels * 16.0);
    if (!(units > 0.0))
        return 0;
    return static_cast<std::uint16_t>(std::min(units, 65535.0));
}

// Tiles are cut on the source's sequenced scheduler, where the tiler's cache
// lives; features travel back to the asking thread's scheduler.
class TilerProvider final : public GeoJSONTileProvider {
public:
    TilerProvider(std::vector<GeoFeature> features, const GeoJSONTilerOptions& options,
                  std::shared_ptr<Scheduler> scheduler_)
        : tiler(std::make_shared<GeoJSONTiler>(std::move(features), options)), scheduler(std::move(scheduler_)) {}

    void getTile(const CanonicalTileID& id, const TileCallback& callback) override {
        if (!callback)
            throw std::bad_function_call();
        auto reply = Scheduler::current()->weakHandle();
        // Held weakly: data replaced faster than its tiles are cut is freed at
        // once, and the cuts still queued for it are skipped, since a tile keeps
        // the provider it waits for.
        scheduler->schedule([weakTiler = std::weak_ptr<GeoJSONTiler>(tiler), id, callback, reply] {
            if (reply.expired())
                return;
            const auto tiler = weakTiler.lock();
            if (!tiler)
                return;
            std::vector<TileGeoFeature> features;
            try {
                features = tiler->getTile(id.z, id.x, id.y).features;
            } catch (const std::exception& e) {
                // Nothing escapes the scheduler's task: the tile shows empty.
                Logger::record(LogSeverity::Warning, LogEvent::ParseTile,
                               "GeoJSON tile " + std::to_string(id.z) + "/" + std::to_string(id.x) + "/" +
                                   std::to_string(id.y) + " could not be cut: " + e.what());
                features.clear();
            }
            if (auto lock = reply.lock()) {
                lock->schedule([callback, features = std::move(features)]() mutable { callback(std::move(features)); });
            }
        });
    }

    std::vector<GeoFeature> getChildren(std::uint32_t) override { return {}; }
    std::vector<GeoFeature> getLeaves(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    std::uint8_t getClusterExpansionZoom(std::uint32_t) override { return 0; }

private:
    std::shared_ptr<GeoJSONTiler> tiler;
    std::shared_ptr<Scheduler> scheduler;
};

// The map and reduce functions of the cluster properties. The scratch feature
// carries the properties being evaluated; it is used only while the clusterer
// is built, on the one thread that builds it.
struct ClusterPropertyFunctions {
    explicit ClusterPropertyFunctions(std::shared_ptr<const GeoJSONSourceOptions> options_)
        : options(std::move(options_)) {}

    PropertyMap map(const PropertyMap& input) {
        PropertyMap out;
        if (input.empty())
            return out;
        scratch.properties = input;
        for (const auto& [name, expressions] : options->clusterProperties) {
            const EvaluationOutcome result = evaluateForGeoFeature(*expressions.first, std::nullopt, scratch);
            out.emplace(name, result ? expressionValueToValue(*result) : FeatureValue());
        }
        return out;
    }

    void reduce(PropertyMap& accumulated, const PropertyMap& other) {
        bool scratchSet = false;
        for (const auto& [name, expressions] : options->clusterProperties) {
            if (other.find(name) == other.end())
                continue;
            if (!scratchSet) {
                scratch.properties = other;
                scratchSet = true;
            }
            FeatureValue& slot = accumulated.try_emplace(name).first->second;
            const EvaluationOutcome result =
                evaluateForGeoFeature(*expressions.second, toExpressionValue(slot), scratch);
            slot = result ? expressionValueToValue(*result) : FeatureValue();
        }
    }

    const std::shared_ptr<const GeoJSONSourceOptions> options;
    GeoFeature scratch;
};

// Read-only once built: any thread may ask it, and it answers on that thread.
class ClusterProvider final : public GeoJSONTileProvider {
public:
    ClusterProvider(std::vector<GeoFeature> points, PointClustererOptions options)
        : clusterer(std::move(points), std::move(options)) {}

    void getTile(const CanonicalTileID& id, const TileCallback& callback) override {
        if (!callback)
            throw std::bad_function_call();
        callback(clusterer.getTile(id.z, id.x, id.y));
    }

    std::vector<GeoFeature> getChildren(std::uint32_t clusterID) override { return clusterer.getChildren(clusterID); }

    std::vector<GeoFeature> getLeaves(std::uint32_t clusterID, std::uint32_t limit, std::uint32_t offset) override {
        return clusterer.getLeaves(clusterID, limit, offset);
    }

    std::uint8_t getClusterExpansionZoom(std::uint32_t clusterID) override {
        // Origin zoom 0 names no cluster: one below it is the largest zoom of all.
        if ((clusterID & 31u) == 0)
            return 255;
        return clusterer.getClusterExpansionZoom(clusterID);
    }

private:
    PointClusterer clusterer;
};

std::shared_ptr<GeoJSONTileProvider> createClusterProvider(GeoFeatureCollection collection,
                                                           std::shared_ptr<const GeoJSONSourceOptions> options) {
    PointClustererOptions clusterOptions;
    clusterOptions.minZoom = 0;
    clusterOptions.maxZoom = std::min(options->clusterMaxZoom, GeoJSONTileProvider::maxClusterZoom);
    clusterOptions.radius = pixelsToTileUnits(options->clusterRadius);
    clusterOptions.extent = GeoJSONTileProvider::extent;
    clusterOptions.minPoints = options->clusterMinPoints;
    clusterOptions.generateIds = false;
    if (!options->clusterProperties.empty()) {
        auto functions = std::make_shared<ClusterPropertyFunctions>(options);
        clusterOptions.map = [functions](const PropertyMap& input) { return functions->map(input); };
        clusterOptions.reduce = [functions](PropertyMap& accumulated, const PropertyMap& other) {
            functions->reduce(accumulated, other);
        };
    }

    const auto isPoint = [](const GeoFeature& feature) { return feature.geometry.is<Point<double>>(); };
    const std::size_t points = std::count_if(collection.begin(), collection.end(), isPoint);
    if (points == collection.size())
        return std::make_shared<ClusterProvider>(std::move(collection), std::move(clusterOptions));

    // Only points can be clustered; the rest would make the clusterer fail
    // on whichever thread builds it.
    Logger::record(LogSeverity::Warning, LogEvent::ParseStyle,
                   "Clustered GeoJSON data has " + std::to_string(collection.size() - points) +
                       " features that are not points; they are left out");
    GeoFeatureCollection onlyPoints;
    onlyPoints.reserve(points);
    for (auto& feature : collection)
        if (isPoint(feature))
            onlyPoints.push_back(std::move(feature));
    GeoFeatureCollection().swap(collection);
    return std::make_shared<ClusterProvider>(std::move(onlyPoints), std::move(clusterOptions));
}

}  // namespace

std::shared_ptr<GeoJSONTileProvider> GeoJSONTileProvider::create(GeoJSONValue geoJSON,
                                                                 std::shared_ptr<Scheduler> scheduler,
                                                                 std::shared_ptr<const GeoJSONSourceOptions> options) {
    auto* collection = geoJSON.getIf<GeoFeatureCollection>();
    if (options->cluster && collection && !collection->empty())
        return createClusterProvider(std::move(*collection), std::move(options));

    GeoJSONTilerOptions tilerOptions;
    tilerOptions.tolerance = options->tolerance * 16.0;
    tilerOptions.extent = extent;
    // Geometry cut to the tile and its buffer keeps 16-bit tile coordinates only
    // while extent and buffer stay below 32768; beyond, the cut would wrap.
    tilerOptions.buffer = std::min(pixelsToTileUnits(options->buffer), std::uint16_t(32767 - extent));
    tilerOptions.lineMetrics = options->lineMetrics;
    tilerOptions.maxZoom = options->maxzoom;
    tilerOptions.splitMaxZoom = 5;
    tilerOptions.splitMaxPoints = 100000;
    tilerOptions.generateIds = false;

    if (collection)
        return std::make_shared<TilerProvider>(std::move(*collection), tilerOptions, std::move(scheduler));
    std::vector<GeoFeature> features(1);
    if (auto* feature = geoJSON.getIf<GeoFeature>())
        features.front() = std::move(*feature);
    else
        features.front().geometry = std::move(geoJSON.get<GeoGeometry>());
    return std::make_shared<TilerProvider>(std::move(features), tilerOptions, std::move(scheduler));
}

}  // namespace vdr::style
