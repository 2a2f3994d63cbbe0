// Renders a style to a PNG with Veldra's still-image path, on an OpenGL ES
// context of its own (run it under X, e.g. xvfb-run, with QT_QPA_PLATFORM=xcb).
//
//   veldra-render [--style FILE|URL] [--center LAT,LON] [--zoom Z] [--bearing DEG] [--pitch DEG]
//                 [--size WxH] [--ratio R] [--output FILE]

#include "style_archives.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QTimer>

#include <cmath>
#include <cstdio>

// Checks the arguments, sets up the context and framebuffer, then hands over to the event loop,
// where the map's signals drive the rendering and set the exit status. It returns 0 once the
// picture is written, 1 when a step fails or takes too long, and 2 for arguments refused by the
// checks below.
int main(int argc, char** argv) {
    // Qt takes "-style"/"--style" out of argv for itself; parse a copy made before it does.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Renders a Veldra style to a PNG.");
    parser.addHelpOption();
    // The application's directory is known only once app exists, so this cannot move above it.
    const QString defaultStyle = QDir(QCoreApplication::applicationDirPath()).filePath("data/style.json");
    parser.addOption({"style", "Style file or URL.", "style", defaultStyle});
    parser.addOption({"center", "Centre as latitude,longitude.", "lat,lon", "30,10"});
    parser.addOption({"zoom", "Zoom level.", "zoom", "1"});
    parser.addOption({"bearing", "Bearing in degrees.", "degrees", "0"});
    parser.addOption({"pitch", "Pitch in degrees.", "degrees", "0"});
    parser.addOption({"size", "Size in logical pixels.", "WxH", "1024x512"});
    parser.addOption({"ratio", "Pixel ratio.", "ratio", "1"});
    parser.addOption({"output", "PNG to write.", "file", "map.png"});
    parser.process(arguments);

    // Catches "veldra-render out.png", which would otherwise write to the default map.png.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "unexpected argument %s (the file to write is given with --output)\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    // A number that does not parse is an error, not a silent zero.
    bool numbersParse = true;
    const auto number = [&](const QString& text) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        numbersParse = numbersParse && ok && std::isfinite(value);
        return value;
    };
    // Exactly two parts are needed: "30,10,5" gives three and "1024" gives one, and both are
    // refused.
    const QStringList centre = parser.value("center").split(',');
    const QStringList sizeText = parser.value("size").split('x');
    if (centre.size() != 2 || sizeText.size() != 2) {
        std::fprintf(stderr, "--center takes LAT,LON and --size takes WxH\n");
        return 2;
    }
    const double latitude = number(centre[0]);
    const double longitude = number(centre[1]);
    const double zoom = number(parser.value("zoom"));
    const double bearing = number(parser.value("bearing"));
    const double pitch = number(parser.value("pitch"));
    const double ratio = number(parser.value("ratio"));
    const double width = number(sizeText[0]);
    const double height = number(sizeText[1]);
    if (!numbersParse) {
        std::fprintf(stderr, "--center, --zoom, --bearing, --pitch, --size and --ratio take numbers\n");
        return 2;
    }
    if (!(std::abs(latitude) <= 90)) {
        std::fprintf(stderr, "the latitude must be from -90 to 90\n");
        return 2;
    }
    if (!(width >= 1 && height >= 1 && ratio > 0)) {
        std::fprintf(stderr, "the size and pixel ratio must be positive\n");
        return 2;
    }
    // Far beyond any GL's framebuffer; checked before the sizes become ints.
    constexpr double largestSide = 1 << 20;
    // Limits the picture in real pixels, not logical ones: 1024x512 at ratio 2 counts as
    // 2048x1024. The lower bound refuses a size such as 1x1 at ratio 0.25, which would leave less
    // than a pixel a side.
    if (width * ratio > largestSide || height * ratio > largestSide || width * ratio < 1 || height * ratio < 1) {
        std::fprintf(stderr, "the size times the pixel ratio must be from 1 to %.0f pixels a side\n", largestSide);
        return 2;
    }
    const QSize size{int(width), int(height)};

    // Context and surface get the same format, so that the one can be made current on the other.
    // It must be set before either is created.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(3, 0);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QOpenGLContext context;
    context.setFormat(format);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    // The format is only a request, and a platform may answer with desktop OpenGL, hence the
    // isOpenGLES test. The context must be current before the GL query, the framebuffer and the
    // renderer below.
    if (!context.create() || !context.isOpenGLES() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "no OpenGL ES 3.0 context (run under X with QT_QPA_PLATFORM=xcb)\n");
        return 1;
    }
    // Stays 0 if the query writes nothing, and then every size is refused.
    GLint largestFramebuffer = 0;
    context.functions()->glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largestFramebuffer);
    // QSize rounds each side to the nearest whole pixel: 333 at ratio 1.5 is 499.5 and becomes
    // 500.
    const QSize pixels = size * ratio;
    if (pixels.width() > largestFramebuffer || pixels.height() > largestFramebuffer) {
        std::fprintf(stderr, "a picture of %dx%d pixels is larger than this GL draws (at most %d pixels a side)\n",
                     pixels.width(), pixels.height(), int(largestFramebuffer));
        return 2;
    }
    // The depth and stencil sizes in the format do not reach a framebuffer object, so the
    // attachment is asked for here. Being declared after the context and surface, it is destroyed
    // before them, as it needs the context to free its GL objects.
    QOpenGLFramebufferObject framebuffer(pixels, QOpenGLFramebufferObject::CombinedDepthStencil);
    if (!framebuffer.isValid()) {
        std::fprintf(stderr, "cannot make a framebuffer of %dx%d pixels\n", pixels.width(), pixels.height());
        return 1;
    }

    const QString styleArgument = parser.value("style");
    // Anything without a scheme is a file, so that a mistyped path is reported as one.
    const bool isFile = !styleArgument.contains(QStringLiteral("://"));
    QVeldra::Settings settings;
    settings.setMapMode(QVeldra::Settings::Static);
    settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    if (isFile) {
        // Has to happen before the map is constructed from these settings.
        settings.setAssetPath(QFileInfo(styleArgument).absolutePath());
    }

    QVeldra::Map map(nullptr, settings, size, ratio);
    // Starts after the context and map exist, so the time printed covers loading the style,
    // rendering and writing the PNG.
    QElapsedTimer timer;
    timer.start();
    if (isFile) {
        QFile file(styleArgument);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(styleArgument));
            return 1;
        }
        map.setStyleJson(resolveArchives(QString::fromUtf8(file.readAll()), QFileInfo(styleArgument).absoluteDir()));
    } else {
        map.setStyleUrl(styleArgument);
    }
    map.setCoordinateZoom({latitude, longitude}, zoom);
    map.setBearing(bearing);
    map.setPitch(pitch);

    map.createRenderer();
    // Points the renderer at the framebuffer that toImage reads later; without it the picture
    // would not land there.
    map.updateRenderer(size, ratio, framebuffer.handle());
    QObject::connect(&map, &QVeldra::Map::needsRendering, &map, [&] { map.render(); });

    // The handlers capture this and the other locals by reference, which holds because exec
    // returns before main's scope ends.
    int status = 0;
    // An empty error means that the picture is complete. Both outcomes go on to destroy the
    // renderer and leave the event loop with status.
    QObject::connect(&map, &QVeldra::Map::staticRenderFinished, &app, [&](const QString& error) {
        if (!error.isEmpty()) {
            std::fprintf(stderr, "rendering failed: %s\n", qPrintable(error));
            status = 1;
        } else {
            // Reads the pixels back through the current context and turns GL's bottom-up rows into
            // the top-down order of an image.
            const QImage image = framebuffer.toImage();
            if (!image.save(parser.value("output"), "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value("output")));
                status = 1;
            } else {
                std::printf("wrote %s (%dx%d) in %lld ms\n", qPrintable(parser.value("output")), image.width(),
                            image.height(), static_cast<long long>(timer.elapsed()));
            }
        }
        // Done here while the context is still current, since the renderer's GL objects belong to
        // it.
        map.destroyRenderer();
        app.exit(status);
    });
    // Ends a run whose style or tiles never finish loading. It fires only when the event loop is
    // free, so a long render call delays it.
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "gave up after two minutes\n");
        app.exit(1);
    });
    // From the event loop: a style that already failed finishes the still image at once, inside the call.
    QTimer::singleShot(0, &map, [&] { map.startStaticRender(); });
    return app.exec();
}
