#pragma once

#include <vdr/style/sources/source.hpp>
#include <vdr/style/sources/tileset.hpp>
#include <vdr/util/geo_json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vdr {
class RequestHandle;
class Response;
class Scheduler;
}  // namespace vdr

namespace vdr::style {

struct GeoJSONSourceOptions;
class GeoJSONTileProvider;

// Point, line and polygon features given inline or fetched from a URL. Lives
// on the map thread; fetched data is parsed on the worker pool and comes back
// to the map thread as a finished Impl. Tiles are cut on its own sequenced
// scheduler.
class GeoJSONSource final : public Source {
public:
    class Impl;

    GeoJSONSource(std::string id, std::shared_ptr<const GeoJSONSourceOptions> options);
    ~GeoJSONSource() override;

    void loadDescription(FileSource& fileSource) override;
    bool supportsLayerType(const LayerTypeInfo* info) const override;
    WeakHandle<Source> makeWeakPtr() override { return weakFactory.weakHandle(); }
    Mutable<Source::Impl> createMutable() const override;

    void setURL(const std::string& url);
    std::optional<std::string> getURL() const { return url; }
    // Builds the tile provider on the calling thread; the data is taken over.
    void setGeoJSON(GeoJSONValue geoJSON);

    const Impl& geoJSONImpl() const;

private:
    void onResponse(const Response& response);
    void onParsed(Immutable<Source::Impl> impl, std::exception_ptr error);

    std::optional<std::string> url;
    std::unique_ptr<RequestHandle> request;
    // Shared with the parse tasks, which skip a body a newer one has replaced.
    std::shared_ptr<std::atomic<std::uint64_t>> responseCounter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<Scheduler> scheduler;
    // The pool drops queued tasks when its last holder lets go, so the source
    // keeps a share of it while its data may be parsing there.
    std::shared_ptr<Scheduler> pool;
    WeakHandleFactory<Source> weakFactory{this};
};

class GeoJSONSource::Impl : public Source::Impl {
public:
    Impl(std::string id, std::shared_ptr<const GeoJSONSourceOptions> options);
    Impl(const Impl& other, std::shared_ptr<GeoJSONTileProvider> data);
    Impl(const Impl&) = default;

    std::optional<std::string> getAttribution() const override { return std::nullopt; }

    std::weak_ptr<GeoJSONTileProvider> getData() const { return data; }
    ZoomRange getZoomRange() const;
    const GeoJSONSourceOptions& getOptions() const { return *options; }
    std::shared_ptr<const GeoJSONSourceOptions> getSharedOptions() const { return options; }

private:
    std::shared_ptr<const GeoJSONSourceOptions> options;
    std::shared_ptr<GeoJSONTileProvider> data;
};

}  // namespace vdr::style
