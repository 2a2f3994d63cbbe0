// Uses the public API through the installed headers only.
#include <QVeldra/settings.hpp>
#include <QVeldra/types.hpp>

#include <QCoreApplication>
#include <QVariant>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QVeldra::registerTypes();

    QVeldra::Settings settings(QVeldra::Settings::MapTilerProvider);
    settings.setCacheDatabasePath("/tmp/host.db");
    // The copy is taken after the path is set, so the checks below cover both the changed path and
    // the untouched provider defaults.
    const QVeldra::Settings copy = settings;

    const QVeldra::Feature feature(QVeldra::Feature::PointType, {{{{1.0, 2.0}}}});
    const QVariant variant = QVariant::fromValue(feature);

    std::printf("cache=%s custom=%d styles=%d feature=%s\n", qPrintable(copy.cacheDatabasePath()),
                int(copy.customTileServerOptions()), int(copy.providerStyles().size()), variant.typeName());
    // Only the copied path and the tile server flag decide the exit code; the style count and type
    // name are just printed.
    return copy.cacheDatabasePath() == "/tmp/host.db" && copy.customTileServerOptions() ? 0 : 1;
}
