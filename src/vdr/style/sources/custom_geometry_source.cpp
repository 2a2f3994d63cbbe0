/*
 * Connects tiles supplied by the embedding program with the render side. The constructor puts a
 * broker behind a mailbox on the background scheduler, loadDescription publishes a new Impl
 * holding a handle to it, and setTileData sends it data as a message.
 */
#include <vdr/style/sources/custom_geometry_source.hpp>

#include <vdr/actor/mailbox.hpp>
#include <vdr/actor/scheduler.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/sources/custom_tile_broker.hpp>

#include <stdexcept>

namespace vdr::style {

namespace {

// Runs while the base class argument is built, so a bad size throws before the scheduler, mailbox
// and broker members are set up.
const CustomGeometrySource::Options& checked(const CustomGeometrySource::Options& options) {
    if (options.tileOptions.tileSize == 0)
        throw std::invalid_argument("invalid tileSize");
    return options;
}

}  // namespace

CustomGeometrySource::CustomGeometrySource(std::string id, const Options& options)
    : Source(makeMutable<Impl>(std::move(id), checked(options))),
      scheduler(Scheduler::background()),
      mailbox(makeActorMailbox()),
      broker(std::make_unique<CustomTileBroker>(options.fetchTileFunction, options.cancelTileFunction)) {
    // Opened last, when the broker that receives the messages exists.
    mailbox->open(*scheduler);
}

CustomGeometrySource::~CustomGeometrySource() {
    weakFactory.invalidate();
    // Closing waits for a message running on the pool; later ones are dropped.
    mailbox->close();
    // Messages run on the broker, so it may go only after the mailbox is closed.
    broker.reset();
    mailbox.reset();
    scheduler.reset();
}

const CustomGeometrySource::Impl& CustomGeometrySource::customImpl() const {
    return static_cast<const Impl&>(*baseImpl);
}

Mutable<Source::Impl> CustomGeometrySource::createMutable() const {
    return makeMutable<Impl>(customImpl());
}

bool CustomGeometrySource::supportsLayerType(const LayerTypeInfo* info) const {
    return tileKindMatches(info, SourceTileKind::Geometry);
}

void CustomGeometrySource::loadDescription(FileSource&) {
    // A copy with the handle replaces the published Impl, which is left unchanged for its readers;
    // the observer is told only after that.
    baseImpl = makeMutable<Impl>(customImpl(), ActorHandle<CustomTileBroker>(*broker, mailbox));
    loaded = true;
    observer().onSourceLoaded(*this);
}

void CustomGeometrySource::setTileData(const CanonicalTileID& id, const GeoJSONValue& data) {
    ActorHandle<CustomTileBroker>(*broker, mailbox).invoke(&CustomTileBroker::setTileData, id, GeoJSONValue(data));
}

CustomGeometrySource::Impl::Impl(std::string id_, const Options& options)
    : Source::Impl(SourceType::CustomVector, std::move(id_)),
      tileOptions(std::make_shared<const TileOptions>(options.tileOptions)),
      zoomRange(options.zoomRange) {}

CustomGeometrySource::Impl::Impl(const Impl& other, ActorHandle<CustomTileBroker> loaderRef_)
    : Source::Impl(other),
      tileOptions(other.tileOptions),
      zoomRange(other.zoomRange),
      loaderRef(std::move(loaderRef_)) {}

bool CustomGeometrySource::Impl::differs(const Impl& other) const {
    // Options compare by pointer: copies of an Impl share them, while separately built ones differ
    // even with equal values. Only the presence of the handle counts, so the Impl from before
    // loading differs from the one after.
    return tileOptions != other.tileOptions || !(zoomRange == other.zoomRange) ||
           loaderRef.has_value() != other.loaderRef.has_value();
}

}  // namespace vdr::style
