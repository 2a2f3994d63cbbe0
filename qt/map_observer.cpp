/*
 * Turns engine callbacks into Map::MapChange values and emits them as signals. Events that carry a
 * mode split into two values, so a handler can tell an immediate camera change from an animated
 * one, or a partial frame from a full one. A failed load and a changed source send a second signal
 * with the details. Each callback opens its scope before the first emit, and the scope lasts until
 * the last one.
 */
#include "map_observer_p.hpp"

#include "map_p.hpp"

#include <vdr/map/map.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/style/style.hpp>

namespace QVeldra {

MapObserver::MapObserver(MapPrivate* owner_) : owner(owner_) {}

MapObserver::~MapObserver() = default;

void MapObserver::onCameraWillChange(vdr::CameraChangeMode mode) {
    const MapPrivate::SignalScope scope(*owner);
    Q_EMIT mapChanged(mode == vdr::CameraChangeMode::Immediate ? Map::MapChangeCameraWillChange
                                                               : Map::MapChangeCameraWillChangeAnimated);
}

void MapObserver::onCameraIsChanging() {
    const MapPrivate::SignalScope scope(*owner);
    Q_EMIT mapChanged(Map::MapChangeCameraIsChanging);
}

void MapObserver::onCameraDidChange(vdr::CameraChangeMode mode) {
    const MapPrivate::SignalScope scope(*owner);
    Q_EMIT mapChanged(mode == vdr::CameraChangeMode::Immediate ? Map::MapChangeCameraDidChange
                                                               : Map::MapChangeCameraDidChangeAnimated);
}

void MapObserver::onWillStartLoadingMap() {
    const MapPrivate::SignalScope scope(*owner);
    Q_EMIT mapChanged(Map::MapChangeWillStartLoadingMap);
}

void MapObserver::onDidFinishLoadingMap() {
    const MapPrivate::SignalScope scope(*owner);
    Q_EMIT mapChanged(Map::MapChangeDidFinishLoadingMap);
}

void MapObserver::onDidFailLoadingMap(vdr::MapLoadError error, const std::string& what) {
    const MapPrivate::SignalScope scope(*owner);
    // The general signal goes first, the one with the reason second. If a handler of the first
    // destroys the map, this observer lives on and the second signal simply reaches no one on the
    // map.
    Q_EMIT mapChanged(Map::MapChangeDidFailLoadingMap);
    const auto value = static_cast<int>(error);
    // The two enums are matched by number for 0, 1 and 2; an engine error of 3 or more becomes
    // UnknownFailure.
    const auto failure = value < 3 ? static_cast<Map::MapLoadingFailure>(value) : Map::UnknownFailure;
    Q_EMIT mapLoadingFailed(failure, QString::fromStdString(what));
}

void MapObserver::onWillStartRenderingFrame() {
    const MapPrivate::SignalScope scope(*owner);
    Q_EMIT mapChanged(Map::MapChangeWillStartRenderingFrame);
}

void MapObserver::onDidFinishRenderingFrame(const vdr::RenderFrameStatus& status) {
    const MapPrivate::SignalScope scope(*owner);
    Q_EMIT mapChanged(status.mode == vdr::RenderMode::Partial ? Map::MapChangeDidFinishRenderingFrame
                                                              : Map::MapChangeDidFinishRenderingFrameFullyRendered);
}

void MapObserver::onWillStartRenderingMap() {
    const MapPrivate::SignalScope scope(*owner);
    Q_EMIT mapChanged(Map::MapChangeWillStartRenderingMap);
}

void MapObserver::onDidFinishRenderingMap(vdr::RenderMode mode) {
    const MapPrivate::SignalScope scope(*owner);
    Q_EMIT mapChanged(mode == vdr::RenderMode::Partial ? Map::MapChangeDidFinishRenderingMap
                                                       : Map::MapChangeDidFinishRenderingMapFullyRendered);
}

void MapObserver::onDidFinishLoadingStyle() {
    const MapPrivate::SignalScope scope(*owner);
    Q_EMIT mapChanged(Map::MapChangeDidFinishLoadingStyle);
}

void MapObserver::onSourceChanged(vdr::style::Source&) {
    const MapPrivate::SignalScope scope(*owner);
    // Only the single longest attribution is shown; among equals the first wins.
    std::string attribution;
    // The engine map may report events while it is still being constructed, when `owner->map` is
    // not yet set.
    if (owner->map) {
        for (auto* source : owner->map->getStyle().getSources()) {
            const auto text = source->getAttribution();
            // Strictly greater, so an equal length does not replace the earlier text: lengths 12,
            // 30 and 30 keep the second.
            if (text && text->size() > attribution.size()) {
                attribution = *text;
            }
        }
    }
    // Sent on each source change, even when the text is the same or empty, and before the general
    // signal.
    Q_EMIT copyrightsChanged(QString::fromStdString(attribution));
    Q_EMIT mapChanged(Map::MapChangeSourceDidChange);
}

}  // namespace QVeldra
