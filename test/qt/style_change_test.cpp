/*
 * Checks that parameter objects and features turn into lists of style commands, and that applying
 * these in order changes a map's sources, layers, filters and images. Tests of the parameters
 * alone need no map; the others share a fixture whose map starts from an empty style and has no
 * renderer, so they judge results by the map's queries and by its log. A silent log shows that the
 * map accepted everything, while an expected error shows that a value got as far as the map.
 */
#include "support/log_capture.hpp"

#include <QVeldra/filter_parameter.hpp>
#include <QVeldra/image_parameter.hpp>
#include <QVeldra/layer_parameter.hpp>
#include <QVeldra/map.hpp>
#include <QVeldra/source_parameter.hpp>
#include <QVeldra/style_change.hpp>

#include <QImage>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace QVeldra;

namespace {

const char* const emptyStyle = R"({"version": 8, "sources": {}, "layers": []})";
// Valid GeoJSON without features, enough for a source that layers can name when nothing has to be
// drawn.
const char* const emptyCollection = R"({"type":"FeatureCollection","features":[]})";

// GoogleTest builds a new fixture for each test, so sources and layers left behind by one test are
// not seen by the next.
class StyleChangeTest : public ::testing::Test {
protected:
    StyleChangeTest() { map.setStyleJson(emptyStyle); }

    // Keeps the list order, which matters when a layer names a source added just before it.
    // Invalid changes are skipped silently, so a test about validity has to check isValid itself.
    static void applyAll(const StyleChanges& changes, Map* target) {
        for (const auto& change : changes) {
            if (change->isValid()) {
                change->apply(target);
            }
        }
    }

    // Declared before the map because members are built in that order and the map's initializer
    // uses it.
    Settings settings;
    Map map{nullptr, settings, QSize(128, 128), 1.0};
};

// A parameter as a QML document would make it, with a declared property of its own.
class UrlSource : public SourceParameter {
    Q_OBJECT
    Q_PROPERTY(QString url MEMBER m_url)

public:
    // The tests write the member directly; MEMBER ties the property to the same storage, so the
    // value is also seen through the meta-object.
    QString m_url;
};

// The tests put either GeoJSON text or a file path into `data`.
class DataSource : public SourceParameter {
    Q_OBJECT
    Q_PROPERTY(QString data MEMBER m_data)

public:
    QString m_data;
};

// No test sets `sourceLayer`, so these layers are also built with one declared property left
// empty, and the map must accept that without complaint.
class StyledLayer : public LayerParameter {
    Q_OBJECT
    Q_PROPERTY(QString source MEMBER m_source)
    Q_PROPERTY(QString sourceLayer MEMBER m_sourceLayer)

public:
    QString m_source;
    QString m_sourceLayer;
};

}  // namespace

TEST(CamelToKebabCase, FollowsTheStyleNames) {
    // A capital inside a word gets a dash before it, a digit does not, and a run of capitals is
    // lowered as a whole: URL becomes url, not u-r-l.
    const std::pair<const char*, const char*> cases[] = {
        {"fillColor", "fill-color"},
        {"iconAllowOverlap", "icon-allow-overlap"},
        {"sourceLayer", "source-layer"},
        {"line2Width", "line2-width"},
        {"URL", "url"},
        {"type", "type"},
        {"lineJoin", "line-join"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(camelToKebabCase(QString::fromLatin1(in)), QByteArray(out)) << in;
    }
}

TEST(StyleParameter, FirstIdAndTypeStickAndSettersSignalOnlyOnChange) {
    LayerParameter layer;
    layer.setStyleId("first");
    layer.setStyleId("second");
    EXPECT_EQ(layer.styleId(), QStringLiteral("first"));
    layer.setType("line");
    layer.setType("fill");
    EXPECT_EQ(layer.type(), QStringLiteral("line"));
    SourceParameter source;
    source.setType("vector");
    source.setType("raster");
    EXPECT_EQ(source.type(), QStringLiteral("vector"));
    // A type alone does not make a source ready.
    EXPECT_FALSE(source.isReady());

    FilterParameter filter;
    QSignalSpy expressionSpy(&filter, &FilterParameter::expressionUpdated);
    filter.setExpression({"==", "a", 1});
    filter.setExpression({"==", "a", 1});
    EXPECT_EQ(expressionSpy.count(), 1);
    // A shorter list differs from the stored one and signals again, though as a comparison it
    // lacks its second operand: the setter compares but does not validate.
    filter.setExpression({"==", "a"});
    EXPECT_EQ(expressionSpy.count(), 2);

    ImageParameter image;
    QSignalSpy sourceSpy(&image, &ImageParameter::sourceUpdated);
    image.setSource("a.png");
    image.setSource("a.png");
    EXPECT_EQ(sourceSpy.count(), 1);

    QSignalSpy layoutSpy(&layer, &LayerParameter::layoutUpdated);
    QSignalSpy paintSpy(&layer, &LayerParameter::paintUpdated);
    // Made after the id and type were set, so its count covers only the layout and paint calls and
    // the explicit notification below.
    QSignalSpy updatedSpy(&layer, &StyleParameter::updated);
    layer.setLayout(QJsonObject{{"lineJoin", "round"}});
    layer.setLayout(QJsonObject{{"lineJoin", "round"}});
    EXPECT_EQ(layoutSpy.count(), 1);
    // The setter for the whole object compares before it signals; the one for a single key does
    // not, so the same value raises the count from 1 to 2.
    layer.setLayoutProperty("lineJoin", "round");
    EXPECT_EQ(layoutSpy.count(), 2) << "a stored value still signals";
    layer.setPaintProperty("lineWidth", 3);
    EXPECT_EQ(paintSpy.count(), 1);
    EXPECT_EQ(layer.paint().value("lineWidth").toInt(), 3);
    EXPECT_EQ(updatedSpy.count(), 0) << "kind signals do not emit updated";
    layer.updateNotify();
    ASSERT_EQ(updatedSpy.count(), 1);
    // The signal carries the parameter itself, so one receiver can serve many parameters and still
    // tell them apart.
    EXPECT_EQ(updatedSpy.at(0).at(0).value<StyleParameter*>(), &layer);
}

TEST(StyleParameter, DeclaredPropertiesMakeTheMapAndTheEquality) {
    UrlSource a;
    UrlSource b;
    a.m_url = b.m_url = "https://example.org/tiles.json";
    // No such property is declared, so Qt stores it as a dynamic one on this object only.
    a.setProperty("extra", 1);
    EXPECT_TRUE(a.hasProperty("objectName"));
    EXPECT_TRUE(a.hasProperty("url"));
    EXPECT_TRUE(a.hasProperty("extra"));
    EXPECT_FALSE(a.hasProperty("tiles"));

    const QVariantMap map = a.toVariantMap();
    EXPECT_EQ(map.keys(), QStringList{"url"}) << "no objectName, no dynamic properties";
    EXPECT_TRUE(a == b) << "dynamic properties do not count";
    b.m_url = "other";
    EXPECT_FALSE(a == b);

    QSignalSpy updated(&a, &StyleParameter::updated);
    a.updateProperty("url", QStringLiteral("changed"));
    EXPECT_EQ(a.m_url, QStringLiteral("changed"));
    a.updateProperty("nothing", 5);
    EXPECT_FALSE(a.property("nothing").isValid()) << "an undeclared name writes nothing";
    // One signal for `url` and one for the undeclared name: updateProperty signals even when it
    // has written nothing.
    EXPECT_EQ(updated.count(), 2);
}

TEST_F(StyleChangeTest, FeaturesAddSourceThenLayerAndRemoveLayerThenSource) {
    // The ring ends on its first point, as a closed polygon must. The feature's id becomes the id
    // of both the source and the layer.
    const Feature feature(Feature::PolygonType, {{{{0, 0}, {0, 10}, {10, 10}, {0, 0}}}}, {}, QStringLiteral("poly"));
    const std::vector<FeatureProperty> properties{
        {FeatureProperty::PaintProperty, "fill-opacity", 0.5},
        {FeatureProperty::LayoutProperty, "visibility", "none"},
    };
    const StyleChanges added = StyleChange::addFeature(feature, properties, QString());
    ASSERT_EQ(added.size(), 2u);
    // The casts pin the order as well as the kinds: the layer refers to the source, so the source
    // has to exist first.
    EXPECT_NE(dynamic_cast<StyleAddSource*>(added[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<StyleAddLayer*>(added[1].get()), nullptr);

    vdr::test::LogCapture log;
    applyAll(added, &map);
    EXPECT_TRUE(map.sourceExists("poly"));
    EXPECT_TRUE(map.layerExists("poly"));
    EXPECT_TRUE(log.all().empty()) << log.text();

    // Removal runs the other way round, so the layer is gone before the source it uses.
    const StyleChanges removed = StyleChange::removeFeature(feature);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_NE(dynamic_cast<StyleRemoveLayer*>(removed[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<StyleRemoveSource*>(removed[1].get()), nullptr);
    applyAll(removed, &map);
    EXPECT_FALSE(map.layerExists("poly"));
    EXPECT_FALSE(map.sourceExists("poly"));

    // Null maps are ignored by every command.
    applyAll(added, nullptr);
}

// Each parameter gives one change, applied before the next is made. The order counts: the layer
// names source g, and the filter works on the layer.
TEST_F(StyleChangeTest, ParametersBecomeTheFourKindsOfChange) {
    UrlSource vector;
    vector.setStyleId("v");
    vector.setType("vector");
    vector.m_url = "https://example.org/tiles.json";
    DataSource geojson;
    geojson.setStyleId("g");
    geojson.setType("geojson");
    geojson.m_data = emptyCollection;
    StyledLayer layer;
    layer.setStyleId("lines");
    layer.setType("line");
    layer.m_source = "g";
    layer.setLayout(QJsonObject{{"lineJoin", "round"}});
    layer.setPaint(QJsonObject{{"lineWidth", 4}, {"lineColor", "#ff0000"}});
    FilterParameter filter;
    // A filter's style id is that of the layer it filters, not one of its own.
    filter.setStyleId("lines");
    filter.setExpression({"==", "rank", 1});

    vdr::test::LogCapture log;
    for (const StyleParameter* parameter :
         {static_cast<StyleParameter*>(&vector), static_cast<StyleParameter*>(&geojson),
          static_cast<StyleParameter*>(&layer), static_cast<StyleParameter*>(&filter)}) {
        const StyleChanges changes = StyleChange::addParameter(parameter, QString());
        ASSERT_EQ(changes.size(), 1u);
        applyAll(changes, &map);
    }
    EXPECT_TRUE(map.sourceExists("v"));
    EXPECT_TRUE(map.sourceExists("g"));
    ASSERT_TRUE(map.layerExists("lines"));
    // The three items of the expression set above; after removal the size must no longer be 3.
    EXPECT_EQ(map.getFilter("lines").toList().size(), 3);
    EXPECT_TRUE(log.all().empty()) << log.text();

    // A paint key that the line layer lacks proves the camel-case names reach the map.
    layer.setPaint(QJsonObject{{"fillColor", "#00ff00"}});
    applyAll(StyleChange::addParameter(&layer, QString()), &map);
    EXPECT_TRUE(log.waitFor("Error setting property \"fill-color\" on layer \"lines\""));

    // Removed while the layer still exists, since the filter is read back from that layer.
    applyAll(StyleChange::removeParameter(&filter), &map);
    EXPECT_NE(map.getFilter("lines").toList().size(), 3) << "an empty expression clears the filter";
    applyAll(StyleChange::removeParameter(&layer), &map);
    EXPECT_FALSE(map.layerExists("lines"));
    applyAll(StyleChange::removeParameter(&vector), &map);
    EXPECT_FALSE(map.sourceExists("v"));

    // An object that is no parameter gives an empty list, so callers can loop over the result
    // without a check.
    QObject plain;
    EXPECT_TRUE(StyleChange::addParameter(&plain, QString()).empty());
    EXPECT_TRUE(StyleChange::removeParameter(&plain).empty());
}

TEST_F(StyleChangeTest, LayerParametersInsertBeforeAndKeepExistingLayers) {
    map.addSource("s", {{"type", "geojson"}, {"data", QByteArray(emptyCollection)}});
    map.addLayer("top", {{"type", "fill"}, {"source", "s"}});
    StyledLayer layer;
    layer.setStyleId("under");
    layer.setType("fill");
    layer.m_source = "s";
    applyAll(StyleChange::addParameter(&layer, "top"), &map);
    // Only the last two ids are compared, so the check holds whatever else the style lists before
    // them.
    EXPECT_EQ(map.layerIds().mid(map.layerIds().size() - 2), (QStringList{"under", "top"}));
    const qsizetype count = map.layerIds().size();

    // Adding again adds nothing but still applies the property changes.
    vdr::test::LogCapture log;
    // A word is no valid opacity. The error it causes is the proof that the paint change reached
    // the layer already there.
    layer.setPaint(QJsonObject{{"fillOpacity", "loud"}});
    applyAll(StyleChange::addParameter(&layer, QString()), &map);
    EXPECT_EQ(map.layerIds().size(), count);
    EXPECT_TRUE(log.waitFor("Error setting property \"fill-opacity\" on layer \"under\""));
}

// Type names are case-sensitive: "Vector" is refused where "vector" is accepted. The refused
// change is still returned, so the list's size says nothing about success.
TEST_F(StyleChangeTest, SourceTypesOutsideTheListAreNeverApplied) {
    vdr::test::LogCapture log;
    UrlSource capital;
    capital.setStyleId("c");
    capital.setType("Vector");
    const StyleChanges changes = StyleChange::addParameter(&capital, QString());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0]->isValid());
    EXPECT_TRUE(log.waitFor("Invalid value for property 'type': Vector"));
    applyAll(changes, &map);
    EXPECT_FALSE(map.sourceExists("c"));

    DataSource missing;
    missing.setStyleId("m");
    missing.setType("geojson");
    missing.m_data = ":/no/such/file.geojson";
    const StyleChanges added = StyleChange::addParameter(&missing, QString());
    // Expected before anything is applied: the file is opened when the change is made, not when it
    // reaches the map.
    EXPECT_TRUE(log.waitFor("Failed to open GeoJSON file: :/no/such/file.geojson"));
    ASSERT_EQ(added.size(), 1u);
    // Validity covers the type, not the data, so an unreadable file still gives a valid change.
    EXPECT_TRUE(added[0]->isValid());
    // Handed over without data, which the map itself rejects and reports.
    applyAll(added, &map);
    EXPECT_TRUE(log.waitFor("Unable to add source with id \"m\""));
    EXPECT_FALSE(map.sourceExists("m"));
}

TEST_F(StyleChangeTest, ImagesLoadFromFilesAndReachTheMap) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage red(4, 4, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    const QString path = dir.filePath("red.png");
    ASSERT_TRUE(red.save(path));

    ImageParameter image;
    image.setStyleId("red");
    image.setSource(path);
    const StyleChanges added = StyleChange::addParameter(&image, QString());
    ASSERT_EQ(added.size(), 1u);
    ASSERT_NE(dynamic_cast<StyleAddImage*>(added[0].get()), nullptr);
    // Starts after the file was read, so it covers only what the map says to the commands.
    vdr::test::LogCapture log;
    applyAll(added, &map);
    // Removing an image the style lacks would be logged, so the silence checked below also shows
    // that the image had been added.
    applyAll(StyleChange::removeParameter(&image), &map);
    // A missing file leaves a null image, which the map ignores.
    StyleAddImage("none", dir.filePath("missing.png")).apply(&map);
    EXPECT_TRUE(log.all().empty()) << log.text();
}

#include "style_change_test.moc"
