// A widget application that shows a map the way the README and the header suggest: a QOpenGLWidget
// whose paintGL renders the map into the widget's framebuffer. It runs one scenario, writes what
// it saw and ends; the suite judges the pictures and the exit.
//
//   gl_widget_host SCENARIO STYLE_FILE OUTPUT_DIR
//
// Scenarios: draw (the screen and the widget's own framebuffer once the map is fully drawn), draw-odd
// (the same in a widget of odd sides, whose device pixels a fractional scale factor rounds),
// map-first (the map goes, then the widget), widget-first (the widget goes, then the map it
// drew), exit-while-loading (the application quits while its tiles are still on their way).

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

class MapWidget : public QOpenGLWidget {
public:
    explicit MapWidget(QVeldra::Map* map_) : map(map_) {}
    ~MapWidget() override {
        // The renderer's GL objects live in this widget's context.
        if (map) {
            makeCurrent();
            map->destroyRenderer();
            doneCurrent();
        }
    }

    void setMap(QVeldra::Map* map_) {
        map = map_;
        connect(map, &QVeldra::Map::needsRendering, this, qOverload<>(&QWidget::update));
    }
    void forgetMap() { map = nullptr; }

    int frames = 0;
    std::function<void()> afterFrame;

protected:
    void initializeGL() override {
        if (!context()->isOpenGLES()) {
            std::fprintf(stderr, "not an OpenGL ES context\n");
            QCoreApplication::exit(3);
        }
        if (map) {
            map->createRenderer();
        }
    }
    void resizeGL(int w, int h) override {
        if (map) {
            map->resize(QSize(w, h), devicePixelRatioF());
        }
    }
    void paintGL() override {
        if (!map) {
            return;
        }
        // 0 is the context's default framebuffer, which inside paintGL is the widget's own; its name
        // would get a colour texture of the map's in place of the one the widget shows.
        map->updateRenderer(size(), devicePixelRatioF(), 0);
        map->render();
        ++frames;
        if (afterFrame) {
            afterFrame();
        }
    }

private:
    QPointer<QVeldra::Map> map;
};

QString readStyle(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QString json = QString::fromUtf8(file.readAll());
    json.replace(QStringLiteral("\"mbtiles://world.mbtiles\""),
                 QStringLiteral("\"mbtiles://%1/world.mbtiles\"").arg(QFileInfo(path).absolutePath()));
    return json;
}

// Calls back once the map is fully loaded and the widget drew a frame after that.
void whenDrawn(QVeldra::Map& map, MapWidget& widget, std::function<void()> done) {
    auto* timer = new QTimer(&widget);
    auto framesAtLoad = std::make_shared<int>(-1);
    QObject::connect(timer, &QTimer::timeout, &widget, [&map, &widget, timer, framesAtLoad, done] {
        if (*framesAtLoad < 0 && map.isFullyLoaded()) {
            *framesAtLoad = widget.frames;
            widget.update();
        } else if (*framesAtLoad >= 0 && widget.frames > *framesAtLoad) {
            timer->stop();
            timer->deleteLater();
            // One more turn, so that the composed frame reaches the screen.
            QTimer::singleShot(300, &widget, done);
        }
    });
    timer->start(20);
}

}  // namespace

int main(int argc, char** argv) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(3, 0);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    // Scenarios end the application themselves, some after their window is gone.
    app.setQuitOnLastWindowClosed(false);
    if (argc != 4) {
        std::fprintf(stderr, "usage: gl_widget_host SCENARIO STYLE_FILE OUTPUT_DIR\n");
        return 2;
    }
    const QString scenario = QString::fromLocal8Bit(argv[1]);
    const QString style = readStyle(QString::fromLocal8Bit(argv[2]));
    const QDir output(QString::fromLocal8Bit(argv[3]));
    if (style.isEmpty()) {
        std::fprintf(stderr, "cannot read the style\n");
        return 2;
    }
    QTimer::singleShot(60000, &app, [] {
        std::fprintf(stderr, "gave up after a minute\n");
        QCoreApplication::exit(4);
    });

    QVeldra::Settings settings;
    settings.setAssetPath(QFileInfo(QString::fromLocal8Bit(argv[2])).absolutePath());
    const bool odd = scenario == QLatin1String("draw-odd");
    const QSize size = odd ? QSize(201, 131) : QSize(256, 192);

    // A tile server that takes every connection and never answers.
    QTcpServer silent;
    QList<QTcpSocket*> waiting;
    if (scenario == QLatin1String("exit-while-loading")) {
        silent.listen(QHostAddress::LocalHost);
        QObject::connect(&silent, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = silent.nextPendingConnection()) {
                waiting.append(socket);
            }
        });
    }

    // Made for the screen's density from the start: the map's ratio sets how sharp its edges and labels are.
    auto map = std::make_unique<QVeldra::Map>(nullptr, settings, size, app.devicePixelRatio());
    QObject::connect(map.get(), &QVeldra::Map::mapLoadingFailed, [](QVeldra::Map::MapLoadingFailure, const QString& r) {
        std::fprintf(stderr, "loading failed: %s\n", qPrintable(r));
    });
    if (scenario == QLatin1String("exit-while-loading")) {
        QString remote = style;
        remote.replace(QRegularExpression(QStringLiteral("\"url\": \"mbtiles://[^\"]*\"")),
                       QStringLiteral("\"tiles\": [\"http://127.0.0.1:%1/{z}/{x}/{y}.pbf\"]").arg(silent.serverPort()));
        map->setStyleJson(remote);
    } else {
        map->setStyleJson(style);
    }
    map->setCoordinateZoom({30, 10}, 1);

    auto widget = std::make_unique<MapWidget>(nullptr);
    widget->setMap(map.get());
    widget->resize(size);
    widget->show();

    int status = 0;
    if (scenario == QLatin1String("draw") || odd) {
        whenDrawn(*map, *widget, [&] {
            const QImage screen = widget->screen()->grabWindow(widget->winId()).toImage();
            const QImage own = widget->grabFramebuffer();
            if (!screen.save(output.filePath("screen.png")) || !own.save(output.filePath("framebuffer.png"))) {
                status = 5;
            }
            std::printf("frames %d\n", widget->frames);
            app.exit(status);
        });
    } else if (scenario == QLatin1String("map-first")) {
        whenDrawn(*map, *widget, [&] {
            widget->makeCurrent();
            map.reset();
            widget->doneCurrent();
            widget->update();
            QTimer::singleShot(200, &app, [&] {
                widget.reset();
                std::printf("map, then widget\n");
                app.exit(0);
            });
        });
    } else if (scenario == QLatin1String("widget-first")) {
        whenDrawn(*map, *widget, [&] {
            // The widget goes with its context and leaves the map its renderer, as a host that
            // forgets to release it does; the map goes on with nowhere to draw.
            widget->forgetMap();
            widget.reset();
            map->setZoom(2);
            QTimer::singleShot(200, &app, [&] {
                map.reset();
                std::printf("widget, then map\n");
                app.exit(0);
            });
        });
    } else if (scenario == QLatin1String("exit-while-loading")) {
        widget->afterFrame = [&, quitting = false]() mutable {
            if (!quitting && !waiting.isEmpty() && !map->isFullyLoaded()) {
                quitting = true;
                std::printf("quitting with %d tile requests open\n", int(waiting.size()));
                std::fflush(stdout);
                // As a user's action would: from the event loop, not from inside a paint.
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
            }
        };
    } else {
        std::fprintf(stderr, "unknown scenario\n");
        return 2;
    }
    const int result = app.exec();
    // What a main function leaves to the end of its scope: the widget, then the map.
    widget.reset();
    map.reset();
    return result;
}
