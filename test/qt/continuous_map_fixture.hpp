#pragma once

#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QObject>
#include <QSize>

#include <memory>

namespace vdr::test {

// A continuous QVeldra::Map on the fixture's OpenGL ES context that draws
// whenever it asks to, as an interactive host on its GUI thread does.
class ContinuousMapFixture : public GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        if (IsSkipped())
            return;
        settings.setCacheDatabasePath(QStringLiteral(":memory:"));
        settings.setMapMode(QVeldra::Settings::Continuous);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    }
    void TearDown() override {
        if (map) {
            map->destroyRenderer();
            map.reset();
        }
        GlContextFixture::TearDown();
    }

    // The map of the fixture's size at the pixel ratio, drawing into `target`.
    void startMap(double pixelRatio, gl::GLuint target) {
        const QSize logical(int(size.width), int(size.height));
        map = std::make_unique<QVeldra::Map>(nullptr, settings, logical, pixelRatio);
        map->createRenderer();
        map->updateRenderer(logical, pixelRatio, target);
        QObject::connect(map.get(), &QVeldra::Map::needsRendering, map.get(), [this] {
            ++frames;
            map->render();
        });
    }

    // Events until the map is loaded and has asked for no frame for `quietMs`.
    bool rest(int quietMs = 500, int rounds = 60) {
        for (int i = 0; i < rounds; ++i) {
            const int before = frames;
            settle(quietMs);
            if (frames == before && map->isFullyLoaded())
                return true;
        }
        return false;
    }

    QVeldra::Settings settings;
    std::unique_ptr<QVeldra::Map> map;
    int frames = 0;
};

}  // namespace vdr::test
