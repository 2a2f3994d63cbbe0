#pragma once

#include <QVeldra/location_item.hpp>
#include <QVeldra/location_map_controller.hpp>
#include <QVeldra/location_map_host.hpp>
#include <QVeldra/texture_node_opengl.hpp>

#include "support/quick_opengl_es.hpp"

#include <QOpenGLContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// A Quick item standing in for the host's map: its paint node is the controller's, as the
// host's map hands its scene-graph update to ours.
class HostMapItem : public QQuickItem, public QVeldra::LocationMapHost {
public:
    HostMapItem() { setFlag(ItemHasContents); }

    QVeldra::LocationMapController controller{*this};
    QSize viewport{200, 160};
    QVeldra::LocationCamera view;
    QVariantMap metadata;
    // The items the host's map holds, in its order.
    std::vector<const QVeldra::LocationItem*> items;
    int frames = 0;
    bool es = false;
    QVeldra::TextureNodeOpenGL* lastNode = nullptr;
    std::function<void(QVeldra::TextureNodeOpenGL&)> inspect;

    // What the host does when an item joins or leaves its map.
    void add(const QVeldra::LocationItem& item) {
        items.push_back(&item);
        controller.addMapItem(item);
    }
    void remove(const QVeldra::LocationItem& item) {
        items.erase(std::remove(items.begin(), items.end(), &item), items.end());
        controller.removeMapItem(item);
    }

    QSize viewportSize() const override { return viewport; }
    QVeldra::LocationCamera camera() const override { return view; }
    QVariantMap activeMapTypeMetadata() const override { return metadata; }
    void forEachMapItem(const std::function<void(const QVeldra::LocationItem&)>& visit) const override {
        for (const QVeldra::LocationItem* item : items) {
            visit(*item);
        }
    }
    QRectF clampVisibleArea(const QRectF& area) const override { return area; }
    void setProjectionVisibleArea(const QRectF&) override {}
    void nodeChanged() override { update(); }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override {
        QSGNode* node = controller.updateSceneGraph(old, window());
        es = QOpenGLContext::currentContext() && QOpenGLContext::currentContext()->isOpenGLES();
        lastNode = static_cast<QVeldra::TextureNodeOpenGL*>(node);
        if (lastNode && inspect) {
            inspect(*lastNode);
        }
        ++frames;
        return node;
    }
};

// One render loop per process (the basic one unless the environment names another) on OpenGL ES.
// Call before the first window exists.
inline void useLocationRenderLoop() {
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP")) {
        qputenv("QSG_RENDER_LOOP", "basic");
    }
    vdr::test::useOpenGLESForQtQuick();
}

// A window of the given size whose content is one host map item of that size; the window owns it.
inline HostMapItem* hostMapItemIn(std::unique_ptr<QQuickWindow>& window, QSize size) {
    window = std::make_unique<QQuickWindow>();
    window->resize(size);
    auto* host = new HostMapItem;
    host->setParentItem(window->contentItem());
    host->setParent(window->contentItem());
    host->setSize(QSizeF(size));
    host->viewport = size;
    return host;
}
