// A QML map viewer over the bundled example map (run it under X, e.g. xvfb-run,
// with QT_QPA_PLATFORM=xcb):
//
//   veldra-qml-viewer [--style FILE]

#include "style_archives.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv) {
    // The map draws with OpenGL ES 3.0, so Qt Quick must draw with OpenGL too.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(3, 0);
    QSurfaceFormat::setDefaultFormat(format);

    // Qt takes "-style"/"--style" out of argv for itself; parse a copy made before it does.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Shows a Veldra style in a QML window.");
    parser.addHelpOption();
    const QDir here(QCoreApplication::applicationDirPath());
    parser.addOption({"style", "Style file.", "style", here.filePath("style.json")});
    parser.process(arguments);

    QFile style(parser.value("style"));
    if (!style.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(style.fileName()));
        return 1;
    }
    // The map item takes a style URL only: hand it a copy whose archive URLs are absolute.
    QTemporaryDir scratch;
    QFile resolved(scratch.filePath("style.json"));
    if (!scratch.isValid() || !resolved.open(QIODevice::WriteOnly) ||
        resolved.write(resolveArchives(QString::fromUtf8(style.readAll()), QFileInfo(style).absoluteDir()).toUtf8()) <
            0) {
        std::fprintf(stderr, "cannot write the resolved style\n");
        return 1;
    }
    resolved.close();

    QQmlApplicationEngine engine;
    // Built beside the modules of the build tree; installed, Qt's own import path finds them.
    engine.addImportPath(here.filePath("../qml"));
    engine.setInitialProperties({{"styleUrl", QUrl::fromLocalFile(resolved.fileName()).toString()}});
    engine.load(here.filePath("main.qml"));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return app.exec();
}
