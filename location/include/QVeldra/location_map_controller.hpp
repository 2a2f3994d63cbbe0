#pragma once

#include <QVeldra/location_export.hpp>
#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>
#include <QVeldra/style_change.hpp>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>

class QQuickWindow;
class QSGNode;

namespace QVeldra {

class LocationItem;
class LocationMapHost;
class StyleParameter;

// The host location map's side of the system: turns its items and the style
// parameters into queued style changes and pushes camera, margins and style URL
// to the map that the texture node owns.
// Lives on the GUI thread; updateSceneGraph runs on the render thread while the
// GUI thread waits in the scene graph's synchronisation, so nothing is locked.
class Q_VELDRA_LOCATION_EXPORT LocationMapController : public QObject {
    Q_OBJECT

public:
    enum DirtyFlag : quint32 {
        DirtyViewport = 1,
        DirtyCamera = 2,
        DirtyMapType = 4,
        DirtyVisibleArea = 8,
        DirtyAll = 15,
    };

    explicit LocationMapController(LocationMapHost& host, QObject* parent = nullptr);
    ~LocationMapController() override;

    void setSettings(const Settings& settings);
    const Settings& settings() const { return m_settings; }
    void setMapItemsBefore(const QString& before);
    QString mapItemsBefore() const { return m_mapItemsBefore; }

    // Items. Connecting the item's change signals is the adapter's part.
    void addMapItem(const LocationItem& item);
    void removeMapItem(const LocationItem& item);
    void itemPropertyChanged(const LocationItem& item);
    // Changes of the border or line object: only paint entries change.
    void itemSubPropertyChanged(const LocationItem& item);
    void itemGeometryChanged(const LocationItem& item);
    void itemUnsupportedPropertyChanged();

    void changeViewportSize();
    void changeCameraData();
    void changeActiveMapType();
    void setVisibleArea(const QRectF& area);
    QRectF visibleArea() const { return m_visibleArea; }

    void addStyleParameter(StyleParameter* parameter);
    void removeStyleParameter(StyleParameter* parameter);
    void clearStyleParameters();
    // The live listed parameters, in order.
    QList<StyleParameter*> styleParameters() const;

    // Render thread, during the scene graph's synchronisation.
    QSGNode* updateSceneGraph(QSGNode* node, QQuickWindow* window);
    // Style URL when the node is new or the map type changed, margins and camera by
    // their flags; consumes the flags.
    void pushView(Map& map, bool nodeCreated);
    // Applies the queue to the map when the style is ready; otherwise leaves it.
    void applyPendingChanges(Map& map);

    bool styleReady() const { return m_styleReady; }
    quint32 dirtyFlags() const { return m_dirtyFlags; }
    const StyleChanges& pendingChanges() const { return m_pendingChanges; }
    const QTimer& refreshTimer() const { return m_refreshTimer; }

public Q_SLOTS:
    void onMapChanged(QVeldra::Map::MapChange change);
    void onStyleParameterUpdated(QVeldra::StyleParameter* parameter);

private:
    void queue(StyleChanges changes);
    void queue(std::unique_ptr<StyleChange> change);
    void queueProperties(const LocationItem& item, bool paintOnly);
    void markDirty(quint32 flags);

    LocationMapHost& m_host;
    Settings m_settings{Settings::NoProvider};
    QString m_mapItemsBefore;
    // The style item owns the parameters and may destroy them without telling us.
    QList<QPointer<StyleParameter>> m_styleParameters;
    QTimer m_refreshTimer;
    bool m_threadChecked{false};
    bool m_renderThreadDiffers{false};
    bool m_styleReady{false};
    quint32 m_dirtyFlags{0};
    StyleChanges m_pendingChanges;
    QRectF m_visibleArea;
};

}  // namespace QVeldra
