#pragma once

#include <QVeldra/location_export.hpp>
#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>
#include <QVeldra/style_change.hpp>

#include <QHash>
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

    explicit LocationMapController(LocationMapHost& host_, QObject* parent = nullptr);
    ~LocationMapController() override;

    void setSettings(const Settings& settings);
    const Settings& settings() const { return settings_; }
    void setMapItemsBefore(const QString& before);
    QString mapItemsBefore() const { return mapItemsBefore_; }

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
    QRectF visibleArea() const { return visibleArea_; }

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

    bool styleReady() const { return styleReady_; }
    quint32 dirtyFlags() const { return dirtyFlags_; }
    const StyleChanges& pendingChanges() const { return pendingChanges_; }
    const QTimer& refreshTimer() const { return refreshTimer_; }

public Q_SLOTS:
    void onMapChanged(QVeldra::Map::MapChange change);
    void onStyleParameterUpdated(QVeldra::StyleParameter* parameter);

private:
    void queue(StyleChanges changes);
    void queue(std::unique_ptr<StyleChange> change);
    // An item's newer geometry or property value takes the place of its older one still queued,
    // so that a queue no frame applies (a hidden window, a style still loading) stays bounded.
    void queueReplacing(const QString& key, std::unique_ptr<StyleChange> change);
    // Ends the replacing for the keys that begin with the prefix.
    void forgetReplaceable(const QString& prefix);
    void clearPending();
    void queueProperties(const LocationItem& item, bool paintOnly);
    void markDirty(quint32 flags);

    LocationMapHost& host;
    Settings settings_{Settings::NoProvider};
    QString mapItemsBefore_;
    // The style item owns the parameters and may destroy them without telling us.
    QList<QPointer<StyleParameter>> styleParameters_;
    QTimer refreshTimer_;
    bool threadChecked{false};
    bool renderThreadDiffers{false};
    bool styleReady_{false};
    quint32 dirtyFlags_{0};
    StyleChanges pendingChanges_;
    // Key (feature id or parameter, what changed) -> its place in the queue, since the item's last add
    // or removal.
    QHash<QString, qsizetype> replaceable_;
    QRectF visibleArea_;
};

}  // namespace QVeldra
