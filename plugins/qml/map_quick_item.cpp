#include "map_quick_item.hpp"

#include "initial_style.hpp"

#include <QVeldra/texture_node_opengl.hpp>

#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace QVeldra {

namespace {
constexpr int minimumSide = 64;
constexpr int startDelayMs = 250;

// The map throws for a camera it cannot reach from such input; from QML that
// would end the process, so the invokables refuse it with a warning instead.
bool isFinitePoint(QPointF point) {
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

// A map is never smaller than its minimum side, so it may be larger than the item: only the part
// under the item is shown, item pixels being map pixels from the top left. The texture's rows run
// bottom up.
void showWithinItem(TextureNodeOpenGL& node, QSizeF itemSize) {
    const QSGTexture* texture = node.texture();
    if (texture == nullptr) {
        return;
    }
    const QSizeF mapSize(node.size());
    const QSizeF pixels(texture->textureSize());
    const QSizeF shown(std::clamp(itemSize.width(), 0.0, mapSize.width()),
                       std::clamp(itemSize.height(), 0.0, mapSize.height()));
    const double scaleX = pixels.width() / mapSize.width();
    const double scaleY = pixels.height() / mapSize.height();
    node.setRect(QRectF(QPointF(0, 0), shown));
    node.setSourceRect(
        QRectF(0, pixels.height() - shown.height() * scaleY, shown.width() * scaleX, shown.height() * scaleY));
}
}  // namespace

MapQuickItem::MapQuickItem(QQuickItem* parent) : QQuickItem(parent), m_settings(Settings::NoProvider) {
    m_settings.setCacheDatabasePath(QStringLiteral(":memory:"));
    setFlag(ItemHasContents);
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(startDelayMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] { update(); });
}

MapQuickItem::~MapQuickItem() = default;

void MapQuickItem::setStyle(const QString& style) {
    if (m_style != style) {
        m_style = style;
    }
}

void MapQuickItem::setZoomLevel(double zoom) {
    // The map drops a whole camera whose zoom is NaN, the centre with it; and NaN never equals
    // the stored value, so every write of it would notify again.
    if (std::isnan(zoom)) {
        qWarning("Veldra: ignoring the zoom level nan: it needs a number");
        return;
    }
    const double clamped = std::clamp(zoom, 0.0, 20.0);
    if (clamped == m_zoomLevel) {
        return;
    }
    m_zoomLevel = clamped;
    if (m_map) {
        m_dirtyFlags |= CameraDirty;
        update();
    }
    Q_EMIT zoomLevelChanged();
}

void MapQuickItem::setCoordinate(const QVariantList& coordinate) {
    if (coordinate.size() != 2 || coordinate == m_coordinate) {
        return;
    }
    // The map refuses such a centre by throwing, on the render thread; refuse it here instead.
    bool latitudeIsNumber = false;
    bool longitudeIsNumber = false;
    const double latitude = coordinate[0].toDouble(&latitudeIsNumber);
    const double longitude = coordinate[1].toDouble(&longitudeIsNumber);
    if (!latitudeIsNumber || !longitudeIsNumber || !(std::abs(latitude) <= 90) || !std::isfinite(longitude)) {
        qWarning("Veldra: ignoring the coordinate [%s, %s]: it needs a latitude from -90 to 90 and a finite longitude",
                 qPrintable(coordinate[0].toString()), qPrintable(coordinate[1].toString()));
        return;
    }
    m_coordinate = coordinate;
    if (m_map) {
        m_dirtyFlags |= CameraDirty;
        update();
    }
    Q_EMIT coordinateChanged();
}

void MapQuickItem::setCoordinateFromPixel(QPointF pixel) {
    if (!m_map) {
        return;
    }
    if (!isFinitePoint(pixel)) {
        qWarning("Veldra: ignoring setCoordinateFromPixel at [%g, %g]: it needs a finite pixel", pixel.x(), pixel.y());
        return;
    }
    pushPendingCamera();
    const Coordinate coordinate = m_map->coordinateForPixel(pixel);
    setCoordinate(QVariantList{coordinate.first, coordinate.second});
}

void MapQuickItem::pan(QPointF offset) {
    if (!m_map) {
        return;
    }
    if (!isFinitePoint(offset)) {
        qWarning("Veldra: ignoring pan by [%g, %g]: it needs a finite offset", offset.x(), offset.y());
        return;
    }
    pushPendingCamera();
    m_map->moveBy(offset);
    const Coordinate center = m_map->coordinate();
    m_coordinate = QVariantList{center.first, center.second};
    update();
    Q_EMIT coordinateChanged();
}

void MapQuickItem::scale(double scale, QPointF center) {
    if (!m_map) {
        return;
    }
    if (!std::isfinite(scale) || !isFinitePoint(center)) {
        qWarning("Veldra: ignoring scale by %g about [%g, %g]: it needs a finite factor and centre", scale, center.x(),
                 center.y());
        return;
    }
    pushPendingCamera();
    m_map->scaleBy(scale, center);
    const Coordinate coordinate = m_map->coordinate();
    m_coordinate = QVariantList{coordinate.first, coordinate.second};
    m_zoomLevel = m_map->zoom();
    update();
    Q_EMIT coordinateChanged();
    Q_EMIT zoomLevelChanged();
}

void MapQuickItem::pushCamera() {
    const bool pair = m_coordinate.size() == 2;
    m_map->setCoordinateZoom(Coordinate(pair ? m_coordinate[0].toDouble() : 0, pair ? m_coordinate[1].toDouble() : 0),
                             m_zoomLevel);
}

void MapQuickItem::pushPendingCamera() {
    // The render thread reads the flags only while this thread waits for it.
    if ((m_dirtyFlags & CameraDirty) != 0) {
        pushCamera();
        m_dirtyFlags &= ~CameraDirty;
    }
}

void MapQuickItem::componentComplete() {
    QQuickItem::componentComplete();
    QTimer::singleShot(startDelayMs, this, &MapQuickItem::initialize);
}

double MapQuickItem::windowPixelRatio() const {
    return window() != nullptr ? window()->devicePixelRatio() : 1.0;
}

void MapQuickItem::initialize() {
    if (m_map) {
        return;
    }
    // The minimum side, as on every resize: an item not laid out yet has a zero
    // side, and a map cannot be made without an area.
    const QSize size{std::max(int(width()), minimumSide), std::max(int(height()), minimumSide)};
    m_map = std::make_shared<Map>(nullptr, m_settings, size, windowPixelRatio());
    m_map->setConnectionEstablished();
    // Until the first frame the map has not seen the item's camera.
    m_dirtyFlags |= CameraDirty;
    if (const auto url = initialStyleUrl(m_style, m_settings)) {
        m_map->setStyleUrl(*url);
    }
    update();
}

void MapQuickItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (!m_map || (qFuzzyCompare(newGeometry.width(), oldGeometry.width()) &&
                   qFuzzyCompare(newGeometry.height(), oldGeometry.height()))) {
        return;
    }
    m_map->resize(
        QSize(std::max(int(newGeometry.width()), minimumSide), std::max(int(newGeometry.height()), minimumSide)),
        windowPixelRatio());
    m_dirtyFlags |= SizeDirty;
    update();
}

void MapQuickItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // The window moved to a screen of another pixel ratio: draw the map at the new one, as a
    // new window would.
    if (change == ItemDevicePixelRatioHasChanged && m_map) {
        m_map->resize(QSize(std::max(int(width()), minimumSide), std::max(int(height()), minimumSide)),
                      value.realValue);
        m_dirtyFlags |= SizeDirty;
        update();
    }
}

QSGNode* MapQuickItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    if (!m_map) {
        delete oldNode;
        return nullptr;
    }
    auto* root = static_cast<QSGRectangleNode*>(oldNode);
    if (root == nullptr) {
        root = window()->createRectangleNode();
    }
    root->setRect(boundingRect());

    auto* node = static_cast<TextureNodeOpenGL*>(root->firstChild());
    bool created = false;
    if (node == nullptr) {
        if (QOpenGLContext::currentContext() == nullptr) {
            qWarning("QOpenGLContext is NULL!");
            qWarning("The Veldra plugin works with both Desktop and ES 2.0+ OpenGL versions.");
            qWarning("Verify that your Qt is built with OpenGL, and what kind of OpenGL.");
            qWarning(
                "To force using a specific OpenGL version, check QSurfaceFormat::setRenderableType and "
                "QSurfaceFormat::setDefaultFormat");
            return root;
        }
        std::shared_ptr<Map> shared = m_map;
        node = new TextureNodeOpenGL(shared, QSize(int(width()), int(height())), window()->devicePixelRatio());
        // Each window the item moves to makes a node of its own; the map is the same.
        connect(m_map.get(), &Map::needsRendering, this, &QQuickItem::update, Qt::UniqueConnection);
        connect(m_map.get(), &Map::mapChanged, this, &MapQuickItem::onMapChanged, Qt::UniqueConnection);
        m_dirtyFlags = SizeDirty | CameraDirty;
        created = true;
    }

    if (created || (m_dirtyFlags & CameraDirty) != 0) {
        pushCamera();
    }
    if ((m_dirtyFlags & SizeDirty) != 0) {
        node->resize(QSize(int(width()), int(height())), window()->devicePixelRatio(), window());
    }
    node->render(window());
    showWithinItem(*node, size());
    m_renderThreadDiffers = QThread::currentThread() != thread();

    m_dirtyFlags = 0;
    if (root->childCount() == 0) {
        root->appendChildNode(node);
    }
    return root;
}

void MapQuickItem::onMapChanged(QVeldra::Map::MapChange change) {
    if (change == Map::MapChangeDidFinishLoadingMap) {
        QTimer::singleShot(startDelayMs, this, [this] { update(); });
    } else if (change == Map::MapChangeDidFinishRenderingFrame && m_renderThreadDiffers && !m_refresh.isActive()) {
        // Qt Quick's render thread runs the renderer's queued work (tiles, glyphs, images that
        // arrived) only around its frames and sleeps in between: what arrives after a partial frame
        // would wait for a frame nobody asks for. So while frames are partial, one more follows.
        m_refresh.start();
    }
}

}  // namespace QVeldra
