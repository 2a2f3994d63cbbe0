// A QML application written the way Qt's templates write it: the engine outlives app.exec()
// and nothing processes events after it returns. The window quits on its own after a few frames.
//
//   qml_exit_host QML_FILE IMPORT_DIR STYLE_URL

#include "support/quick_opengl_es.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSurfaceFormat>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qml_exit_host QML_FILE IMPORT_DIR STYLE_URL\n");
        return 2;
    }
    vdr::test::useOpenGLESForQtQuick();

    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.addImportPath(QString::fromLocal8Bit(argv[2]));
    engine.setInitialProperties({{"styleUrl", QString::fromLocal8Bit(argv[3])}});
    engine.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return app.exec();
}
