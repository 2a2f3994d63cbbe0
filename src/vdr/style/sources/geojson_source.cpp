/*
 * Turns inline or fetched GeoJSON into a tile provider and publishes it by replacing the source's
 * Impl. Inline data goes through setGeoJSON; with a URL, loadDescription starts a request,
 * onResponse hands the body to the pool, and onParsed installs the result back on the thread that
 * got the response. A shared counter links these paths: new inline data, a response with data, or
 * a new URL once loading has begun raises it, and a parse whose number is no longer current is
 * dropped.
 */
#include <vdr/style/sources/geojson_source.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/storage/file_source.hpp>
#include <vdr/style/conversion/geojson.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/style/sources/geojson_tile_provider.hpp>
#include <vdr/util/exception.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/string.hpp>

#include <stdexcept>

namespace vdr::style {

GeoJSONSource::GeoJSONSource(std::string id, std::shared_ptr<const GeoJSONSourceOptions> options)
    : Source(makeMutable<Impl>(std::move(id), std::move(options))),
      scheduler(Scheduler::sequenced()),
      pool(Scheduler::background()) {}

// Weak handles are invalidated first, so a parse reply already queued can no longer reach a
// half-destroyed source. The request is dropped here too, because its callback holds a bare this.
GeoJSONSource::~GeoJSONSource() {
    weakFactory.invalidate();
    scheduler.reset();
    request.reset();
    pool.reset();
}

const GeoJSONSource::Impl& GeoJSONSource::geoJSONImpl() const {
    return static_cast<const Impl&>(*baseImpl);
}

Mutable<Source::Impl> GeoJSONSource::createMutable() const {
    return makeMutable<Impl>(geoJSONImpl());
}

bool GeoJSONSource::supportsLayerType(const LayerTypeInfo* info) const {
    return tileKindMatches(info, SourceTileKind::Geometry);
}

void GeoJSONSource::setURL(const std::string& url_) {
    url = url_;
    // Before the first load there is nothing to undo, as loadDescription will read the new URL.
    // Afterwards the old handle must go, since loadDescription does nothing while one is held.
    if (loaded || request) {
        request.reset();
        // A parse of the old URL's data still running must not publish.
        ++*responseCounter;
        loaded = false;
        observer().onSourceDescriptionChanged(*this);
    }
}

void GeoJSONSource::setGeoJSON(GeoJSONValue geoJSON) {
    // Built before any state changes, so if this throws, the request, the counter and the current
    // Impl stay as they were.
    auto provider = GeoJSONTileProvider::create(std::move(geoJSON), scheduler, geoJSONImpl().getSharedOptions());
    request.reset();
    // Nor may older fetched data still being parsed replace this.
    ++*responseCounter;
    baseImpl = makeMutable<Impl>(geoJSONImpl(), std::move(provider));
    observer().onSourceChanged(*this);
}

void GeoJSONSource::loadDescription(FileSource& fileSource) {
    if (!url) {
        loaded = true;
        return;
    }
    // The handle is kept after its answer, so repeated calls start no second fetch until setURL or
    // setGeoJSON clears it.
    if (request)
        return;
    request = fileSource.request(Resource::source(*url), [this](const Response& response) { onResponse(response); });
}

void GeoJSONSource::onResponse(const Response& response) {
    if (!responseHasData(response, "unexpectedly empty GeoJSON"))
        return;

    // Taken only for a response with data, so an error or not-modified answer leaves a running
    // parse valid. If body A takes 1 and body B takes 2 before A is parsed, A finds 2 in the
    // counter and gives up.
    const std::uint64_t generation = ++*responseCounter;
    auto reply = Scheduler::current()->weakHandle();
    pool->schedule([impl = baseImpl, data = response.data, scheduler = scheduler, source = makeWeakPtr(), generation,
                    reply, counter = responseCounter] {
        // Its reply would be dropped anyway.
        if (reply.expired() || counter->load() != generation)
            return;
        std::shared_ptr<GeoJSONTileProvider> provider;
        std::exception_ptr error;
        conversion::ConversionError parseError;
        if (auto geoJSON = conversion::parseGeoJSON(*data, parseError)) {
            if (counter->load() != generation)
                return;
            try {
                provider = GeoJSONTileProvider::create(std::move(*geoJSON), scheduler,
                                                       static_cast<const Impl&>(*impl).getSharedOptions());
            } catch (...) {
                // Nothing may escape a pool task; the source reports it instead.
                error = std::current_exception();
                Logger::record(LogSeverity::Error, LogEvent::ParseStyle,
                               "Failed to build GeoJSON tile data: " + util::toString(error));
            }
        } else {
            const std::string message = "Failed to parse GeoJSON data: " + parseError.message;
            Logger::record(LogSeverity::Error, LogEvent::ParseStyle, message);
            error = std::make_exception_ptr(util::StyleParseException(message));
        }
        // After either failure the provider is still null, so this Impl carries the same id and
        // options but no data.
        Immutable<Source::Impl> parsed = makeMutable<Impl>(static_cast<const Impl&>(*impl), std::move(provider));

        auto lock = reply.lock();
        if (!lock)
            return;
        lock->schedule([source, generation, parsed = std::move(parsed), error]() mutable {
            GeoJSONSource* self = nullptr;
            {
                auto held = source.lock();
                if (!held)
                    return;
                self = static_cast<GeoJSONSource*>(held.get());
            }
            // The source lives on this thread, so it stays alive without the
            // lock, and the observer is free to destroy it.
            if (self->responseCounter->load() != generation)
                return;
            self->onParsed(std::move(parsed), error);
        });
    });
}

// A failed parse comes through here too: its Impl without data replaces the old one, the error is
// reported, and the source still ends up loaded.
void GeoJSONSource::onParsed(Immutable<Source::Impl> impl, std::exception_ptr error) {
    baseImpl = std::move(impl);
    if (error)
        observer().onSourceError(*this, error);
    loaded = true;
    observer().onSourceLoaded(*this);
}

GeoJSONSource::Impl::Impl(std::string id_, std::shared_ptr<const GeoJSONSourceOptions> options_)
    : Source::Impl(SourceType::GeoJSON, std::move(id_)), options(std::move(options_)) {}

GeoJSONSource::Impl::Impl(const Impl& other, std::shared_ptr<GeoJSONTileProvider> data_)
    : Source::Impl(other), options(other.options), data(std::move(data_)) {}

// Dereferences the options, so the source must have been constructed with a non-null pointer.
ZoomRange GeoJSONSource::Impl::getZoomRange() const {
    return {options->minzoom, options->maxzoom};
}

}  // namespace vdr::style
