// Symbol, line and fill annotations a Qt host adds, updates and removes, many
// at once and while the map draws, judged against QPainter drawing the same
// shapes in the same colours.
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/log_capture.hpp"

#include "frame_reference.hpp"
#include "still_frame.hpp"

#include <QVeldra/map.hpp>

#include <QImage>
#include <QOpenGLFramebufferObject>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <map>
#include <vector>

using QVeldra::Map;

namespace {

const QColor paper(255, 255, 255);
const QColor red(255, 0, 0);
const QColor blue(0, 0, 255);
const QColor green(0, 160, 0);
const QColor yellow(255, 220, 0);
const QColor violet(150, 0, 200);

const char* const paperStyle = R"({"version": 8, "sources": {}, "layers": [
    {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}}]})";

QImage square(QColor color, int side = 8) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// What the host put on the map, kept beside it to draw the reference.
struct Scene {
    struct Symbol {
        QVeldra::Coordinate at;
        QString icon;
    };
    struct Line {
        QVeldra::CoordinateList points;
        QColor color;
        float width;
    };
    struct Fill {
        QVeldra::CoordinateList ring;
        QColor color;
    };
    std::map<quint32, Symbol> symbols;
    std::map<quint32, Line> lines;
    std::map<quint32, Fill> fills;
    std::map<QString, QColor> icons;
};

QVariant annotation(const Scene::Symbol& symbol) {
    return QVariant::fromValue(QVeldra::SymbolAnnotation{symbol.at, symbol.icon});
}
QVariant annotation(const Scene::Line& line) {
    return QVariant::fromValue(QVeldra::LineAnnotation(
        QVeldra::ShapeGeometry(QVeldra::ShapeGeometry::LineStringType, {{line.points}}), 1.0f, line.width, line.color));
}
QVariant annotation(const Scene::Fill& fill) {
    return QVariant::fromValue(QVeldra::FillAnnotation(
        QVeldra::ShapeGeometry(QVeldra::ShapeGeometry::PolygonType, {{fill.ring}}), 1.0f, fill.color));
}

// The scene as QPainter draws it: shapes in id order (fills and lines share one order), icons on top.
QImage paintScene(const vdr::test::FlatCamera& camera, const Scene& scene) {
    QImage image(camera.size, QImage::Format_RGB32);
    image.fill(paper);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    std::map<quint32, std::function<void()>> shapes;
    for (const auto& [id, fill] : scene.fills) {
        shapes[id] = [&, fill = fill] {
            QPainterPath path;
            for (int i = 0; i < fill.ring.size(); ++i) {
                const QPointF p = camera.project(fill.ring[i].first, fill.ring[i].second);
                i == 0 ? path.moveTo(p) : path.lineTo(p);
            }
            path.closeSubpath();
            painter.fillPath(path, fill.color);
        };
    }
    for (const auto& [id, line] : scene.lines) {
        shapes[id] = [&, line = line] {
            QPainterPath path;
            for (int i = 0; i < line.points.size(); ++i) {
                const QPointF p = camera.project(line.points[i].first, line.points[i].second);
                i == 0 ? path.moveTo(p) : path.lineTo(p);
            }
            painter.strokePath(path, QPen(line.color, line.width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        };
    }
    for (const auto& [id, draw] : shapes) {
        draw();
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& [id, symbol] : scene.symbols) {
        const QPointF p = camera.project(symbol.at.first, symbol.at.second);
        painter.fillRect(QRectF(p.x() - 4, p.y() - 4, 8, 8), scene.icons.at(symbol.icon));
    }
    return image;
}

class AnnotationPictures : public vdr::test::GlContextFixture {
protected:
    AnnotationPictures() { camera = {0, 0, 2, QSize(256, 256)}; }

    // Adds everything in the scene to the map and rekeys the scene by the ids the map answered.
    static void addAll(Map& map, Scene& scene) {
        for (const auto& [name, color] : scene.icons) {
            map.addAnnotationIcon(name, square(color));
        }
        Scene added;
        added.icons = scene.icons;
        for (const auto& [key, symbol] : scene.symbols) {
            added.symbols[map.addAnnotation(annotation(symbol))] = symbol;
        }
        for (const auto& [key, line] : scene.lines) {
            added.lines[map.addAnnotation(annotation(line))] = line;
        }
        for (const auto& [key, fill] : scene.fills) {
            added.fills[map.addAnnotation(annotation(fill))] = fill;
        }
        scene = added;
    }

    // A still of a map made ready by `prepare` alone.
    QImage bareStill(const std::function<void(Map&)>& prepare) {
        QVeldra::Settings settings;
        settings.setMapMode(QVeldra::Settings::Static);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        QString error;
        const auto image = vdr::test::renderPreparedStill(settings, camera.size, 1.0, prepare, error);
        EXPECT_EQ(error, QString());
        return image.value_or(QImage());
    }

    // A still of the paper style at the camera, changed by `prepare`.
    QImage still(const std::function<void(Map&)>& prepare) {
        return bareStill([&](Map& map) {
            map.setStyleJson(paperStyle);
            map.setCoordinateZoom({0, 0}, camera.zoom);
            prepare(map);
        });
    }

    void expectLooksLike(const QImage& rendered, const Scene& scene, const std::string& name) {
        ASSERT_FALSE(rendered.isNull());
        const QImage reference = paintScene(camera, scene);
        save(rendered, "annotations_" + name);
        save(reference, "annotations_" + name + "_reference");
        const std::vector<QColor> palette{red, blue, green, yellow, violet, paper};
        const auto overlaps = vdr::test::classOverlaps(rendered, reference, palette, 5, 60);
        EXPECT_GE(vdr::test::expectClassesCover(overlaps, 30, 0.8), 1) << name;
    }

    vdr::test::FlatCamera camera;
};

Scene gridScene() {
    Scene scene;
    scene.icons = {{"red", red}, {"blue", blue}};
    quint32 key = 0;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            scene.symbols[key++] = {{-15.0 + 10 * j, -20.0 + 10 * i}, (i + j) % 2 ? "red" : "blue"};
        }
    }
    scene.fills[key++] = {{{-25, -25}, {-25, -5}, {-5, -5}, {-5, -25}}, yellow};
    scene.lines[key++] = {{{18, -25}, {18, 25}}, green, 4};
    scene.fills[key++] = {{{2, 2}, {12, 20}, {22, 2}}, violet};
    scene.lines[key++] = {{{-22, 25}, {-5, 10}, {5, 25}}, green, 3};
    return scene;
}

}  // namespace

TEST_F(AnnotationPictures, ManyAnnotationsDrawAsQPainterDrawsThem) {
    Scene scene = gridScene();
    const QImage rendered = still([&](Map& map) { addAll(map, scene); });
    ASSERT_EQ(scene.symbols.size() + scene.lines.size() + scene.fills.size(), 24u);
    expectLooksLike(rendered, scene, "many");
}

TEST_F(AnnotationPictures, UpdatesAndRemovalsDrawTheLastStateAndIdsAreNeverReused) {
    Scene scene = gridScene();
    const QImage rendered = still([&](Map& map) {
        addAll(map, scene);
        // Move every other symbol and swap its icon; recolour and widen a line; reshape a fill.
        int n = 0;
        for (auto& [id, symbol] : scene.symbols) {
            if (n++ % 2 == 0) {
                symbol.at.first += 3;
                symbol.icon = symbol.icon == "red" ? "blue" : "red";
                map.updateAnnotation(id, annotation(symbol));
            }
        }
        auto& line = scene.lines.begin()->second;
        line.color = violet;
        line.width = 6;
        map.updateAnnotation(scene.lines.begin()->first, annotation(line));
        auto& fill = scene.fills.rbegin()->second;
        fill.ring = {{2, -2}, {2, 20}, {20, 20}, {20, -2}};
        fill.color = yellow;
        map.updateAnnotation(scene.fills.rbegin()->first, annotation(fill));

        // Remove a symbol, a line and a fill; their ids stay spent.
        std::vector<quint32> removed{scene.symbols.begin()->first, scene.lines.rbegin()->first,
                                     scene.fills.begin()->first};
        for (const quint32 id : removed) {
            map.removeAnnotation(id);
            map.removeAnnotation(id);
            scene.symbols.erase(id);
            scene.lines.erase(id);
            scene.fills.erase(id);
        }
        Scene::Symbol late{{0, 22}, "red"};
        const quint32 lateId = map.addAnnotation(annotation(late));
        EXPECT_EQ(lateId, 24u) << "one counter for all kinds, never going back";
        scene.symbols[lateId] = late;
        // An update of a removed id or of another kind changes nothing.
        map.updateAnnotation(removed[0], annotation(Scene::Symbol{{0, 0}, "red"}));
        map.updateAnnotation(removed[1], annotation(Scene::Line{{{-25, -25}, {25, 25}}, red, 8}));
        map.updateAnnotation(lateId, annotation(Scene::Fill{{{-25, -25}, {-25, 25}, {25, 25}}, red}));
    });
    expectLooksLike(rendered, scene, "updated");
}

TEST_F(AnnotationPictures, AnIconReplacedWhileInUseDrawsTheNewPixels) {
    Scene scene;
    scene.icons = {{"mark", red}};
    for (int i = 0; i < 6; ++i) {
        scene.symbols[quint32(i)] = {{-10.0 + 4 * i, -20.0 + 8 * i}, "mark"};
    }
    const QImage rendered = still([&](Map& map) {
        addAll(map, scene);
        map.addAnnotationIcon("mark", square(blue));
        scene.icons["mark"] = blue;
    });
    expectLooksLike(rendered, scene, "replaced_icon");
}

// A continuous map drawing as it asks; the host changes its annotations after every frame for a while.
TEST_F(AnnotationPictures, ChangesBetweenFramesOfAContinuousMapEndInTheLastState) {
    QOpenGLFramebufferObject target(camera.size, QOpenGLFramebufferObject::CombinedDepthStencil);
    ASSERT_TRUE(target.isValid());
    QVeldra::Settings settings;
    settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    Map map(nullptr, settings, camera.size, 1.0);
    map.setStyleJson(paperStyle);
    map.setCoordinateZoom({0, 0}, camera.zoom);
    map.createRenderer();
    map.updateRenderer(camera.size, 1.0, target.handle());
    Scene scene = gridScene();
    addAll(map, scene);
    int frames = 0;
    QObject::connect(&map, &Map::needsRendering, &map, [&] {
        map.render();
        ++frames;
        if (frames > 40) {
            return;
        }
        // Each frame moves one symbol, recolours one shape, and adds and removes one more symbol.
        auto symbol = std::next(scene.symbols.begin(), frames % long(scene.symbols.size()));
        symbol->second.at.second += 1;
        map.updateAnnotation(symbol->first, annotation(symbol->second));
        if (frames % 2) {
            auto& line = scene.lines.begin()->second;
            line.color = line.color == green ? violet : green;
            map.updateAnnotation(scene.lines.begin()->first, annotation(line));
        }
        const quint32 passing = map.addAnnotation(annotation(Scene::Symbol{{0, -24}, "red"}));
        map.removeAnnotation(passing);
    });
    map.triggerRepaint();
    ASSERT_TRUE(vdr::test::waitFor([&] { return frames > 40; }, 60000)) << frames << " frames";
    // At rest: no more requests for a while.
    int last = -1;
    ASSERT_TRUE(vdr::test::waitFor(
        [&] {
            vdr::test::settle(300);
            const bool atRest = last == frames;
            last = frames;
            return atRest && map.isFullyLoaded();
        },
        20000));
    expectLooksLike(target.toImage().convertToFormat(QImage::Format_RGB32), scene, "continuous");
    map.destroyRenderer();
}

// Annotations and their icons belong to the map, not to a style: those added before any style and before a
// switch to another style are drawn on the style that is loaded last.
TEST_F(AnnotationPictures, AnnotationsAddedBeforeAStyleAndAcrossASwitchAreDrawnOnTheLastStyle) {
    Scene scene = gridScene();
    const QImage image = bareStill([&](Map& map) {
        map.setCoordinateZoom({0, 0}, camera.zoom);
        addAll(map, scene);
        map.setStyleJson(R"({"version": 8, "sources": {}, "layers": [
            {"id": "other", "type": "background", "paint": {"background-color": "#000000"}}]})");
        // One more on the first style, then the switch.
        Scene::Symbol late{{22, 22}, "red"};
        scene.symbols[map.addAnnotation(annotation(late))] = late;
        map.setStyleJson(paperStyle);
    });
    expectLooksLike(image, scene, "across_styles");
}
