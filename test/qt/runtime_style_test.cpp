// The style changed at run time as an interactive host does it, on a continuous
// map that draws whenever it asks to: sources and layers come and go while their
// tiles load, data, filters and paint change every frame, images are added and
// removed while a layer draws them, and the style is replaced in the middle.
// Nothing may crash, and the last picture must show the last state.
#include "continuous_map_fixture.hpp"
#include "support/event_loop.hpp"
#include "support/log_capture.hpp"

#include <QVeldra/map.hpp>

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using QVeldra::Map;

namespace {

const char* const baseStyle = R"({"version": 8, "sources": {
    "shapes": {"type": "geojson", "data": {"type": "FeatureCollection", "features": []}}},
  "layers": [
    {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
    {"id": "fills", "type": "fill", "source": "shapes", "paint": {"fill-color": "#ff0000"}}]})";

// A square of the given half size in degrees around (0, lng), with its kind, as GeoJSON text.
QString square(double lng, double half, int kind) {
    return QStringLiteral(R"({"type": "Feature", "properties": {"kind": %1}, "geometry": {"type": "Polygon",
        "coordinates": [[[%2, %3], [%4, %3], [%4, %5], [%2, %5], [%2, %3]]]}})")
        .arg(kind)
        .arg(lng - half)
        .arg(-half)
        .arg(lng + half)
        .arg(half);
}

// The data parameter of a GeoJSON source: GeoJSON text in a byte array.
QByteArray collection(const QStringList& features) {
    return (QStringLiteral(R"({"type": "FeatureCollection", "features": [)") + features.join(", ") + "]}").toUtf8();
}

class RuntimeStyleTest : public vdr::test::ContinuousMapFixture {
protected:
    void SetUp() override {
        ContinuousMapFixture::SetUp();
        if (IsSkipped())
            return;
        startMap(1.0, framebuffer());
        map->setStyleJson(baseStyle);
        map->setCoordinateZoom({0, 0}, 2);
    }
};

}  // namespace

TEST_F(RuntimeStyleTest, ChurnEveryFrameEndsInTheLastPicture) {
    vdr::test::LogCapture log;
    const QImage icon = [] {
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0, 160, 0));
        return image;
    }();
    const int steps = 120;
    for (int step = 0; step < steps; ++step) {
        // Half way, a new style replaces everything the host added.
        if (step == 60)
            map->setStyleJson(baseStyle);
        QStringList features;
        for (int i = 0; i < 40; ++i)
            features.append(square(-60 + 3 * i + step % 3, 1 + (step + i) % 2, i % 3));
        map->updateSource("shapes", QVariantMap{{"data", collection(features)}});
        map->setPaintProperty("fills", "fill-color", step % 2 ? "#00ff00" : "#ff0000");
        map->setFilter("fills", QVariantList{"==", QVariantList{"get", "kind"}, step % 3});
        switch (step % 6) {
            case 0:
                map->addSource("extra", QVariantMap{{"type", "geojson"}, {"data", collection({square(0, 5, 0)})}});
                map->addLayer(
                    "extra-fill",
                    QVariantMap{
                        {"type", "fill"}, {"source", "extra"}, {"paint", QVariantMap{{"fill-color", "#000000"}}}},
                    "no such layer");
                break;
            case 1:
                // Still used by its layer: refused with a warning, nothing changes.
                map->removeSource("extra");
                map->addImage("dot", icon);
                map->addLayer("icons", QVariantMap{{"type", "symbol"},
                                                   {"source", "extra"},
                                                   {"layout", QVariantMap{{"icon-image", "dot"}}}});
                break;
            case 2:
                map->removeImage("dot");
                break;
            case 3:
                map->removeLayer("icons");
                map->removeLayer("extra-fill");
                break;
            case 4:
                map->removeSource("extra");
                break;
            default:
                map->removeSource("never added");
                map->removeLayer("never added");
                break;
        }
        vdr::test::settle(step % 7 == 0 ? 40 : 4);
    }

    // The last state, drawn once everything has loaded.
    map->removeLayer("icons");
    map->removeLayer("extra-fill");
    map->removeSource("extra");
    map->updateSource("shapes", QVariantMap{{"data", collection({square(0, 3, 1), square(0, 30, 2)})}});
    map->setPaintProperty("fills", "fill-color", "#0000ff");
    map->setFilter("fills", QVariantList{"==", QVariantList{"get", "kind"}, 1});
    ASSERT_TRUE(rest()) << "still drawing after " << frames << " frames";
    const QImage picture = readPixels();
    save(picture, "veldra_runtime_style_last");
    EXPECT_EQ(picture.pixelColor(size.width / 2, size.height / 2), QColor(0, 0, 255));
    EXPECT_EQ(picture.pixelColor(1, 1), QColor(255, 255, 255));
    EXPECT_FALSE(map->sourceExists("extra"));
    QStringList ids = map->layerIds();
    ids.removeIf([](const QString& id) { return id.startsWith("org.veldra.annotations."); });
    EXPECT_EQ(ids, (QStringList{"paper", "fills"}));
    EXPECT_TRUE(log.waitFor("Source 'extra' is in use, cannot remove"));
}

// An icon drawn at rest goes from the picture when its image is removed, and
// comes back when the image is added again.
TEST_F(RuntimeStyleTest, RemovingAnImageInUseClearsItFromThePictureAtRest) {
    QImage icon(16, 16, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(0, 160, 0));
    map->addImage("dot", icon);
    map->addSource(
        "pin", QVariantMap{{"type", "geojson"}, {"data", QByteArray(R"({"type": "Point", "coordinates": [0, 0]})")}});
    map->addLayer("pins", QVariantMap{{"type", "symbol"},
                                      {"source", "pin"},
                                      {"layout", QVariantMap{{"icon-image", "dot"}, {"icon-allow-overlap", true}}}});
    const QPoint centre(size.width / 2, size.height / 2);
    ASSERT_TRUE(rest());
    EXPECT_EQ(readPixels().pixelColor(centre), QColor(0, 160, 0));
    map->removeImage("dot");
    ASSERT_TRUE(rest());
    const QImage removed = readPixels();
    save(removed, "veldra_runtime_style_image_removed");
    EXPECT_EQ(removed.pixelColor(centre), QColor(255, 255, 255));
    map->addImage("dot", icon);
    ASSERT_TRUE(rest());
    EXPECT_EQ(readPixels().pixelColor(centre), QColor(0, 160, 0));
}
