/*
 * Tests the built Veldra.Location QML module from the outside: the plugin binary's metadata, the
 * types it registers, and how they behave once created from QML text. The fixture gives each test
 * a fresh engine that looks in the import directory, and create() turns a document body into an
 * object tree whose parameters are then found by objectName. From there the tests watch update
 * signals, read converted properties, and drive a style's add, remove and clear calls. The last
 * one turns parameters into style changes and applies them to a real map, tying the QML side to
 * the engine.
 */
#include "support/log_capture.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>
#include <QVeldra/style_change.hpp>
#include <QVeldra/style_parameter.hpp>

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtPlugin>

#include <gtest/gtest.h>

#include <memory>

using QVeldra::StyleParameter;

namespace {

QString importDir() {
    return qEnvironmentVariable("VELDRA_QML_IMPORT_DIR", QStringLiteral(VELDRA_QML_DIR));
}

// The plugin's place follows the URI, one directory for each part of Veldra.Location, as the
// engine's import lookup expects.
QString pluginPath() {
    return importDir() + QStringLiteral("/Veldra/Location/libdeclarative_veldra_locationplugin.so");
}

class LocationModuleTest : public ::testing::Test {
protected:
    LocationModuleTest() { engine.addImportPath(importDir()); }

    // The caller owns the object, which outlives the local component. Without `errors` a failed
    // creation fails the test with the component's messages; with it, the caller gets the text and
    // decides.
    std::unique_ptr<QObject> create(const QByteArray& body, QString* errors = nullptr) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Veldra.Location\n" + body, QUrl());
        std::unique_ptr<QObject> object(component.create());
        if (errors != nullptr) {
            *errors = component.errorString();
        } else if (object == nullptr) {
            ADD_FAILURE() << component.errorString().toStdString();
        }
        return object;
    }

    // Looks up by objectName and not by styleId, since a filter carries the styleId of the layer
    // it applies to. A miss fails the test but still returns null.
    static StyleParameter* parameter(QObject* root, const char* name) {
        auto* found = root->findChild<StyleParameter*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QQmlEngine engine;
};

// The parameters refer to each other by id: the layer draws from source "points", and the filter
// has the layer's id "dots". `data`, `source` and `maxzoom` are properties declared by the
// document itself, while `layout`, `paint` and `expression` belong to the types.
const QByteArray fullStyle = R"qml(
Style {
    SourceParameter {
        objectName: "points"; styleId: "points"; type: "geojson"
        property var data: ({type: "FeatureCollection", features: [
            {type: "Feature", properties: {rank: 1}, geometry: {type: "Point", coordinates: [10, 20]}}]})
    }
    LayerParameter {
        objectName: "dots"; styleId: "dots"; type: "circle"
        property string source: "points"
        property real maxzoom: 12
        layout: {"visibility": "visible"}
        paint: {"circleColor": "#ff0000", "circleRadius": 6}
    }
    FilterParameter { objectName: "filter"; styleId: "dots"; expression: ["==", ["get", "rank"], 1] }
    ImageParameter { objectName: "image"; styleId: "marker"; source: "marker.png" }
}
)qml";

}  // namespace

// Reads the metadata twice, through QPluginLoader and then from the raw bytes the plugin exports,
// so a loader that accepts the file cannot hide a malformed note.
TEST(QmlLocationPlugin, MetadataCarriesTheQtVersionTheInterfaceTheClassAndTheUri) {
    QPluginLoader loader(pluginPath());
    const QJsonObject metaData = loader.metaData();
    EXPECT_EQ(metaData.value("IID").toString(), QStringLiteral("org.qt-project.Qt.QQmlEngineExtensionInterface"));
    EXPECT_EQ(metaData.value("className").toString(), QStringLiteral("VeldraQmlLocationModule"));
    EXPECT_EQ(metaData.value("uri").toArray(), QJsonArray{QStringLiteral("Veldra.Location")});
    // One byte for each part with the lowest left at zero: major 6 and minor 2 would give
    // 0x060200.
    EXPECT_EQ(metaData.value("version").toInt(), (QT_VERSION_MAJOR << 16) | (QT_VERSION_MINOR << 8));

    // The raw note: format byte, then the major and minor version of the Qt we build with, then CBOR.
    QLibrary library(pluginPath());
    using Query = QPluginMetaData (*)();
    const auto query = reinterpret_cast<Query>(library.resolve("qt_plugin_query_metadata_v2"));
    ASSERT_NE(query, nullptr) << library.errorString().toStdString();
    const QPluginMetaData note = query();
    // The CBOR follows a four-byte header, so a longer note keeps the length computed below above
    // zero.
    ASSERT_GT(note.size, 4u);
    const auto* bytes = static_cast<const unsigned char*>(note.data);
    EXPECT_EQ(bytes[0], QPluginMetaData::CurrentMetaDataVersion);
    EXPECT_EQ(bytes[1], QT_VERSION_MAJOR);
    EXPECT_EQ(bytes[2], QT_VERSION_MINOR);
    const QCborMap cbor =
        QCborValue::fromCbor(QByteArray(reinterpret_cast<const char*>(bytes) + 4, qsizetype(note.size) - 4)).toMap();
    // The interface id and the class name sit under the integer keys 2 and 3, whereas the URI is
    // under a string key.
    EXPECT_EQ(cbor.value(2).toString(), QStringLiteral("org.qt-project.Qt.QQmlEngineExtensionInterface"));
    EXPECT_EQ(cbor.value(3).toString(), QStringLiteral("VeldraQmlLocationModule"));
    EXPECT_EQ(cbor.value(QStringLiteral("uri")).toArray().toVariantList(), QVariantList{"Veldra.Location"});

    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    QObject* instance = loader.instance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(QByteArray(instance->metaObject()->className()), QByteArray("VeldraQmlLocationModule"));
    // A second loader for the same path must return the same root object, not build another.
    EXPECT_EQ(QPluginLoader(pluginPath()).instance(), instance) << "one plugin object per process";
}

// Creates every listed type under both import forms and compares the C++ class name, so an element
// registered to the wrong class fails even though it can be created.
TEST_F(LocationModuleTest, ImportsUnversionedAndAsFourZeroWithEveryType) {
    const std::pair<QByteArray, QByteArray> types[] = {
        {"FilterParameter", "QVeldra::DeclarativeFilterParameter"},
        {"ImageParameter", "QVeldra::DeclarativeImageParameter"},
        {"LayerParameter", "QVeldra::DeclarativeLayerParameter"},
        {"SourceParameter", "QVeldra::DeclarativeSourceParameter"},
        {"Style", "QVeldra::DeclarativeStyle"},
    };
    for (const QByteArray& import : {QByteArray("import Veldra.Location"), QByteArray("import Veldra.Location 4.0")}) {
        for (const auto& [element, className] : types) {
            QQmlComponent component(&engine);
            component.setData(import + "\n" + element + " {}\n", QUrl());
            const std::unique_ptr<QObject> object(component.create());
            ASSERT_NE(object, nullptr) << import.constData() << " " << element.constData() << ": "
                                       << component.errorString().toStdString();
            EXPECT_EQ(QByteArray(object->metaObject()->className()), className);
        }
    }
    // A version above the registered one must not resolve, so creation yields null.
    QQmlComponent later(&engine);
    later.setData("import Veldra.Location 5.0\nStyle {}\n", QUrl());
    EXPECT_EQ(std::unique_ptr<QObject>(later.create()), nullptr);
}

// Counts `updated` signals to tell which writes notify. Properties declared in the document must
// be watched just like those of the C++ type.
TEST_F(LocationModuleTest, ParametersAreReadyAtCompletionAndReportNotifyingProperties) {
    const auto style = create(fullStyle);
    ASSERT_NE(style, nullptr);
    StyleParameter* source = parameter(style.get(), "points");
    StyleParameter* layer = parameter(style.get(), "dots");
    StyleParameter* filter = parameter(style.get(), "filter");
    StyleParameter* image = parameter(style.get(), "image");
    ASSERT_TRUE(source && layer && filter && image);
    for (StyleParameter* each : {source, layer, filter, image}) {
        // Ready without any further call, because create() returns only after the component has
        // completed.
        EXPECT_TRUE(each->isReady()) << each->objectName().toStdString();
        EXPECT_EQ(each->parent(), style.get());
    }

    QSignalSpy layerUpdated(layer, &StyleParameter::updated);
    layer->setProperty("source", QStringLiteral("elsewhere"));  // declared by the document
    layer->setProperty("paint", QJsonObject{{"circleColor", "#00ff00"}});
    QMetaObject::invokeMethod(layer, "setLayoutProperty", Q_ARG(QString, "visibility"), Q_ARG(QVariant, "none"));
    // One signal for each of the three writes: the declared `source`, the whole `paint` object,
    // and the single layout property set through the method.
    ASSERT_EQ(layerUpdated.count(), 3);
    // The signal carries the parameter itself, so one receiver can serve many parameters.
    EXPECT_EQ(layerUpdated.at(0).at(0).value<StyleParameter*>(), layer);
    layer->setProperty("styleId", QStringLiteral("other"));  // no notify signal, and the first id sticks
    layer->setProperty("type", QStringLiteral("fill"));
    // The count stays at 3 after both writes, and the old values below show that they were
    // ignored, not just unannounced.
    EXPECT_EQ(layerUpdated.count(), 3);
    EXPECT_EQ(layer->property("styleId").toString(), QStringLiteral("dots"));
    EXPECT_EQ(layer->property("type").toString(), QStringLiteral("circle"));

    QSignalSpy filterUpdated(filter, &StyleParameter::updated);
    // Writes back the value just read, which takes a comparison of contents to recognise as
    // unchanged.
    filter->setProperty("expression", filter->property("expression"));
    EXPECT_EQ(filterUpdated.count(), 0) << "an equal expression changes nothing";
    filter->setProperty("expression", QVariantList{"has", "rank"});
    EXPECT_EQ(filterUpdated.count(), 1);

    QSignalSpy imageUpdated(image, &StyleParameter::updated);
    image->setProperty("source", QStringLiteral("other.png"));
    image->setProperty("source", QStringLiteral("other.png"));
    // The first write changes marker.png to other.png and signals; the second finds the same value
    // and does not.
    EXPECT_EQ(imageUpdated.count(), 1);
}

// The type of the returned variant tells the two paths apart: converted script values come back as
// QByteArray, text stays a QString.
TEST_F(LocationModuleTest, SourceDataFromScriptIsIndentedJsonAndTextPassesThrough) {
    const auto style = create(R"qml(
Style {
    SourceParameter { objectName: "object"; type: "geojson"; property var data: ({type: "Point", coordinates: [1, 2]}) }
    SourceParameter { objectName: "array"; type: "geojson"; property var data: [1, "two"] }
    SourceParameter { objectName: "text"; type: "geojson"; property var data: "{\"type\": \"Point\"}" }
    SourceParameter { objectName: "none"; type: "geojson" }
    LayerParameter { objectName: "layer"; property var data: ({a: 1}) }
}
)qml");
    ASSERT_NE(style, nullptr);
    const QVariant object = parameter(style.get(), "object")->parsedProperty("data");
    ASSERT_EQ(object.metaType(), QMetaType::fromType<QByteArray>());
    // QJsonObject keeps its keys sorted, so the expected bytes do not depend on the order in which
    // the script wrote them.
    const QByteArray expected = QJsonDocument(QJsonObject{{"type", "Point"}, {"coordinates", QJsonArray{1, 2}}})
                                    .toJson(QJsonDocument::Indented);
    EXPECT_EQ(object.toByteArray(), expected);
    EXPECT_TRUE(object.toByteArray().contains("\n    ")) << "indented";

    const QVariant array = parameter(style.get(), "array")->parsedProperty("data");
    // Compared after parsing, so only the content matters here and not the layout.
    EXPECT_EQ(QJsonDocument::fromJson(array.toByteArray()).array(), (QJsonArray{1, "two"}))
        << array.toString().toStdString();

    const QVariant text = parameter(style.get(), "text")->parsedProperty("data");
    EXPECT_EQ(text.metaType(), QMetaType::fromType<QString>());
    EXPECT_EQ(text.toString(), QStringLiteral("{\"type\": \"Point\"}"));

    // A source without a `data` property gives an invalid variant, not an empty text.
    EXPECT_FALSE(parameter(style.get(), "none")->parsedProperty("data").isValid());
    // Only the source type converts; the others answer the plain property.
    EXPECT_NE(parameter(style.get(), "layer")->parsedProperty("data").metaType(), QMetaType::fromType<QByteArray>());
}

// Splits creation into beginCreate() and completeCreate() to hold a parameter in its unfinished
// state, then uses its parent to see when the style takes it over.
TEST_F(LocationModuleTest, AStyleAdoptsAParameterOnlyOnceItIsComplete) {
    const auto style = create("Style {}\n");
    ASSERT_NE(style, nullptr);
    QObject holder;
    QQmlComponent component(&engine);
    component.setData("import Veldra.Location\nSourceParameter { styleId: \"late\"; type: \"vector\" }\n", QUrl());
    auto* late = qobject_cast<StyleParameter*>(component.beginCreate(engine.rootContext()));
    ASSERT_NE(late, nullptr) << component.errorString().toStdString();
    // A parent other than the style makes the later change of parent visible.
    late->setParent(&holder);
    EXPECT_FALSE(late->isReady());

    ASSERT_TRUE(QMetaObject::invokeMethod(style.get(), "addParameter", Q_ARG(QVeldra::StyleParameter*, late)));
    EXPECT_EQ(late->parent(), &holder) << "not complete yet: waits for ready";
    // Completion makes the parameter ready, and that alone must finish the adoption;
    // addParameter() is not called again.
    component.completeCreate();
    EXPECT_TRUE(late->isReady());
    EXPECT_EQ(late->parent(), style.get()) << "adopted when it became ready";

    // From script, the same parameter again: still one parameter, still the style's child.
    QQmlComponent script(&engine);
    // Adding twice and removing once, then clearing, runs through the script-facing methods with a
    // repeated parameter and with a list that may already be empty.
    script.setData(
        "import QtQuick\nimport Veldra.Location\nItem {\n"
        "  property var target\n"
        "  function run(p) { target.addParameter(p); target.addParameter(p); target.removeParameter(p);"
        " target.clearParameters() }\n}\n",
        QUrl());
    const std::unique_ptr<QObject> runner(script.create());
    ASSERT_NE(runner, nullptr) << script.errorString().toStdString();
    runner->setProperty("target", QVariant::fromValue(style.get()));
    // Functions declared in QML take their untyped arguments as QVariant, hence the wrapped object
    // pointer.
    ASSERT_TRUE(QMetaObject::invokeMethod(runner.get(), "run", Q_ARG(QVariant, QVariant::fromValue<QObject*>(late))));
    EXPECT_EQ(late->parent(), style.get()) << "removal keeps the parent";

    // A listed parameter destroyed by its owner is forgotten, not handed on.
    delete late;
    ASSERT_TRUE(QMetaObject::invokeMethod(style.get(), "clearParameters"));
}

// The attached property has two separate warnings: one for an item that has no map, one for an
// object that is not an item at all.
TEST_F(LocationModuleTest, TheAttachedStyleSignalsEveryWriteAndWarnsWithoutAMap) {
    vdr::test::LogCapture log;
    const auto item = create(R"qml(
Item {
    id: root
    property int changes: 0
    Veldra.onStyleChanged: changes++
    Style { id: first }
    function attach() { root.Veldra.style = first; root.Veldra.style = first; root.Veldra.style = null }
}
)qml");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(item.get(), "attach"));
    // The writes are first, first again, then null. The repeated one counts too, which gives 3.
    EXPECT_EQ(item->property("changes").toInt(), 3) << "no equality test";
    EXPECT_TRUE(log.waitFor("Map object not found!"));

    // A fresh capture, so the item's warning from above cannot satisfy or spoil the checks on the
    // plain object.
    vdr::test::LogCapture plain;
    const auto object = create("QtObject { Veldra.style: Style {} }\n");
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(plain.waitFor("Not a QQuickItem!"));
    EXPECT_FALSE(plain.contains("Map object not found!"));
}

// Follows parameters all the way into the engine: each becomes a list of style changes, which are
// applied in turn and then undone.
TEST_F(LocationModuleTest, ParametersMadeInQmlChangeARealMapStyle) {
    const auto style = create(fullStyle);
    ASSERT_NE(style, nullptr);
    QVeldra::Settings settings;
    QVeldra::Map map(nullptr, settings, QSize(64, 64), 1.0);
    // Starts from an empty style, so whatever source or layer is found later came from the
    // parameters.
    map.setStyleJson(R"({"version": 8, "sources": {}, "layers": []})");

    // Opened after the style is set, so the final check sees only what the changes themselves log.
    vdr::test::LogCapture log;
    // Order matters: the layer needs its source, and the filter needs its layer.
    for (const char* name : {"points", "dots", "filter"}) {
        for (const auto& change : QVeldra::StyleChange::addParameter(parameter(style.get(), name), QString())) {
            ASSERT_TRUE(change->isValid()) << name;
            change->apply(&map);
        }
    }
    EXPECT_TRUE(map.sourceExists("points")) << "the script object arrived as GeoJSON text";
    ASSERT_TRUE(map.layerExists("dots"));
    // The three elements are the operator "==", the ["get", "rank"] expression and the value 1.
    EXPECT_EQ(map.getFilter("dots").toList().size(), 3);
    // Camel-case keys the layer type lacks, or a source the layer misses, would be logged by the map.
    EXPECT_TRUE(log.all().empty()) << log.text();

    // The reverse of the adding order, so the layer is gone before the source it draws from.
    for (const char* name : {"filter", "dots", "points"}) {
        for (const auto& change : QVeldra::StyleChange::removeParameter(parameter(style.get(), name))) {
            change->apply(&map);
        }
    }
    EXPECT_FALSE(map.layerExists("dots"));
    EXPECT_FALSE(map.sourceExists("points"));
}
