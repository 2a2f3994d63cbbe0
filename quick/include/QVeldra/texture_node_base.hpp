#pragma once

#include <QVeldra/quick_export.hpp>
#include <QVeldra/settings.hpp>

#include <QSGSimpleTextureNode>
#include <QSize>

#include <memory>

class QQuickWindow;

namespace QVeldra {

class Map;

// Shows a map in a Qt Quick scene through the map's own colour texture.
class Q_VELDRA_QUICK_EXPORT TextureNodeBase : public QSGSimpleTextureNode {
public:
    // Owns a fresh map made with the clamped size.
    TextureNodeBase(const Settings& settings, const QSize& size, double pixelRatio);
    // Takes over the caller's reference.
    TextureNodeBase(std::shared_ptr<Map>& map, const QSize& size, double pixelRatio);
    ~TextureNodeBase() override;

    virtual void resize(const QSize& size, double pixelRatio, QQuickWindow* window) = 0;
    virtual void render(QQuickWindow* window) = 0;

    Map* map() const { return m_map.get(); }
    QSize size() const { return m_size; }
    double pixelRatio() const { return m_pixelRatio; }

    // Sides below the minimum make no usable map.
    static QSize clamped(const QSize& size);

protected:
    std::shared_ptr<Map> m_map;
    QSize m_size;
    double m_pixelRatio;
};

}  // namespace QVeldra
