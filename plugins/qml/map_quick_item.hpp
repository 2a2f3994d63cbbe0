#pragma once

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QPointF>
#include <QQuickItem>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <atomic>
#include <memory>

namespace QVeldra {

// The QML element "Veldra": a map filling the item, drawn through a texture node that shares the map.
class MapQuickItem : public QQuickItem {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "Veldra")
    Q_CLASSINFO("QML.AddedInVersion", "768")
    Q_PROPERTY(QString style READ style WRITE setStyle)
    Q_PROPERTY(QVariantList coordinate READ coordinate WRITE setCoordinate NOTIFY coordinateChanged)
    Q_PROPERTY(double zoomLevel READ zoomLevel WRITE setZoomLevel NOTIFY zoomLevelChanged)

public:
    explicit MapQuickItem(QQuickItem* parent = nullptr);
    ~MapQuickItem() override;

    QString style() const { return m_style; }
    void setStyle(const QString& style);
    QVariantList coordinate() const { return m_coordinate; }
    void setCoordinate(const QVariantList& coordinate);
    double zoomLevel() const { return m_zoomLevel; }
    void setZoomLevel(double zoom);

    Q_INVOKABLE void setCoordinateFromPixel(QPointF pixel);
    Q_INVOKABLE void pan(QPointF offset);
    Q_INVOKABLE void scale(double scale, QPointF center);

    // For hosts and tests: the map once initialize made it.
    std::shared_ptr<Map> map() const { return m_map; }

Q_SIGNALS:
    void coordinateChanged();
    void zoomLevelChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private Q_SLOTS:
    void initialize();
    void onMapChanged(QVeldra::Map::MapChange change);

private:
    enum DirtyFlag { SizeDirty = 1, CameraDirty = 2 };
    // Hands the item's coordinate and zoom level to the map.
    void pushCamera();
    // Gestures move the map from where it is: one before the frame that pushes a new camera starts
    // from that camera instead.
    void pushPendingCamera();

    double windowPixelRatio() const;

    Settings m_settings;
    std::shared_ptr<Map> m_map;
    int m_dirtyFlags{0};
    QVariantList m_coordinate{0, 0};
    double m_zoomLevel{0};
    QString m_style;
    // Asks for one more frame after a partial one: see onMapChanged.
    QTimer m_refresh;
    // Written on the render thread while this thread waits for it.
    std::atomic<bool> m_renderThreadDiffers{false};
};

}  // namespace QVeldra
