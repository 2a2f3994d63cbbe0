#pragma once

#include "map_p.hpp"

#include <QVeldra/map.hpp>

#include <vdr/map/map_observer.hpp>

#include <QObject>
#include <QString>

namespace QVeldra {

// The engine map's observer: each event becomes one Qt signal value, which
// the private map forwards to the Map's signals. Map thread only; every
// signal runs in a MapPrivate::SignalScope, so that a handler may destroy the map.
class MapObserver : public QObject, public vdr::MapObserver {
    Q_OBJECT

public:
    explicit MapObserver(MapPrivate* owner);
    ~MapObserver() override;

    void onCameraWillChange(vdr::CameraChangeMode mode) override;
    void onCameraIsChanging() override;
    void onCameraDidChange(vdr::CameraChangeMode mode) override;
    void onWillStartLoadingMap() override;
    void onDidFinishLoadingMap() override;
    void onDidFailLoadingMap(vdr::MapLoadError error, const std::string& what) override;
    void onWillStartRenderingFrame() override;
    void onDidFinishRenderingFrame(const vdr::RenderFrameStatus& status) override;
    void onWillStartRenderingMap() override;
    void onDidFinishRenderingMap(vdr::RenderMode mode) override;
    void onDidFinishLoadingStyle() override;
    void onSourceChanged(vdr::style::Source& source) override;

Q_SIGNALS:
    void mapChanged(QVeldra::Map::MapChange change);
    void mapLoadingFailed(QVeldra::Map::MapLoadingFailure failure, const QString& reason);
    void copyrightsChanged(const QString& copyrightsHtml);

private:
    MapPrivate* owner;
};

}  // namespace QVeldra
