/*
 * Turns features and style parameter objects into change objects that act on a Map when apply() is
 * called. The static factories choose the concrete changes and return them in the order they have
 * to run, so callers must keep that order. Constructors gather ids, names and values up front, and
 * apply() then works from those members alone. A null map makes each apply() do nothing.
 */
#include <QVeldra/style_change.hpp>

#include <QVeldra/filter_parameter.hpp>
#include <QVeldra/image_parameter.hpp>
#include <QVeldra/layer_parameter.hpp>
#include <QVeldra/map.hpp>
#include <QVeldra/source_parameter.hpp>

#include <QDebug>
#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QStringList>

namespace QVeldra {

namespace {

// Gives a feature's source and layer the same text id, which the removal changes rebuild to find
// them again.
QString idText(const QVariant& id) {
    return id.toString();
}

// Flattens a parameter's layout or paint object into one property per key, so "lineWidth" arrives
// as "line-width". An empty object gives an empty list, and the change built from it then sets
// nothing.
std::vector<FeatureProperty> fromJson(const QJsonObject& object, FeatureProperty::Type type) {
    std::vector<FeatureProperty> result;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        result.emplace_back(type, QString::fromUtf8(camelToKebabCase(it.key())), it.value().toVariant());
    }
    return result;
}

}  // namespace

// Puts a hyphen between a lowercase letter or digit and the capital after it, then lowercases the
// lot: "iconImage" becomes "icon-image". A run of capitals is split only at its start, so
// "someURL" gives "some-url", and kebab-case names pass through unchanged.
QByteArray camelToKebabCase(const QString& name) {
    static const QRegularExpression camelCase(QStringLiteral("([a-z0-9])([A-Z])"));
    QString result = name;
    return result.replace(camelCase, QStringLiteral("\\1-\\2")).toLower().toLatin1();
}

StyleChange::~StyleChange() = default;

// The source goes first because the layer names it in its "source" parameter.
StyleChanges StyleChange::addFeature(const Feature& feature, const std::vector<FeatureProperty>& properties,
                                     const QString& before) {
    StyleChanges changes;
    changes.push_back(std::make_unique<StyleAddSource>(feature));
    changes.push_back(std::make_unique<StyleAddLayer>(feature, properties, before));
    return changes;
}

// Reverse order of addFeature: the layer must go while the source it draws from still exists.
StyleChanges StyleChange::removeFeature(const Feature& feature) {
    StyleChanges changes;
    changes.push_back(std::make_unique<StyleRemoveLayer>(feature));
    changes.push_back(std::make_unique<StyleRemoveSource>(feature));
    return changes;
}

// The casts pick the change by the parameter's class. A null pointer or an unrelated object fails
// them all and yields an empty list. Only the layer branch uses before.
StyleChanges StyleChange::addParameter(const QObject* parameter, const QString& before) {
    StyleChanges changes;
    if (const auto* source = qobject_cast<const SourceParameter*>(parameter)) {
        changes.push_back(std::make_unique<StyleAddSource>(source));
    } else if (const auto* layer = qobject_cast<const LayerParameter*>(parameter)) {
        changes.push_back(std::make_unique<StyleAddLayer>(layer, before));
    } else if (const auto* image = qobject_cast<const ImageParameter*>(parameter)) {
        changes.push_back(std::make_unique<StyleAddImage>(image));
    } else if (const auto* filter = qobject_cast<const FilterParameter*>(parameter)) {
        changes.push_back(std::make_unique<StyleSetFilter>(filter));
    }
    return changes;
}

StyleChanges StyleChange::removeParameter(const QObject* parameter) {
    StyleChanges changes;
    if (const auto* source = qobject_cast<const SourceParameter*>(parameter)) {
        changes.push_back(std::make_unique<StyleRemoveSource>(source));
    } else if (const auto* layer = qobject_cast<const LayerParameter*>(parameter)) {
        changes.push_back(std::make_unique<StyleRemoveLayer>(layer));
    } else if (const auto* image = qobject_cast<const ImageParameter*>(parameter)) {
        changes.push_back(std::make_unique<StyleRemoveImage>(image));
    } else if (const auto* filter = qobject_cast<const FilterParameter*>(parameter)) {
        // A filter is only a setting on a layer, so removing it sends an empty expression to the
        // same layer.
        changes.push_back(std::make_unique<StyleSetFilter>(filter->styleId(), QVariantList()));
    }
    return changes;
}

// Images

StyleAddImage::StyleAddImage(QString id, const QString& spriteUrl) : m_id(std::move(id)), m_image(spriteUrl) {}

StyleAddImage::StyleAddImage(QString id, QImage image) : m_id(std::move(id)), m_image(std::move(image)) {}

StyleAddImage::StyleAddImage(const ImageParameter* parameter)
    : m_id(parameter->styleId()), m_image(parameter->source()) {}

void StyleAddImage::apply(Map* map) {
    if (map != nullptr) {
        map->addImage(m_id, m_image);
    }
}

StyleRemoveImage::StyleRemoveImage(QString id) : m_id(std::move(id)) {}

StyleRemoveImage::StyleRemoveImage(const ImageParameter* parameter) : m_id(parameter->styleId()) {}

void StyleRemoveImage::apply(Map* map) {
    if (map != nullptr) {
        map->removeImage(m_id);
    }
}

// Layers

StyleAddLayer::StyleAddLayer(const Feature& feature, const std::vector<FeatureProperty>& properties, QString before)
    : m_id(idText(feature.id)), m_before(std::move(before)) {
    // Refers to the source StyleAddSource creates from the same feature, so that change has to be
    // applied first.
    m_params.insert(QStringLiteral("source"), feature.id);
    switch (feature.type) {
        case Feature::PointType:
            m_params.insert(QStringLiteral("type"), QStringLiteral("circle"));
            break;
        case Feature::LineStringType:
            m_params.insert(QStringLiteral("type"), QStringLiteral("line"));
            break;
        case Feature::PolygonType:
            m_params.insert(QStringLiteral("type"), QStringLiteral("fill"));
            break;
    }
    // Properties wait as sub-changes, since they can be set only once the layer exists; one that
    // is neither layout nor paint is skipped.
    for (const FeatureProperty& property : properties) {
        if (property.type == FeatureProperty::LayoutProperty) {
            m_subChanges.push_back(std::make_unique<StyleSetLayoutProperties>(m_id, property.name, property.value));
        } else if (property.type == FeatureProperty::PaintProperty) {
            m_subChanges.push_back(std::make_unique<StyleSetPaintProperties>(m_id, property.name, property.value));
        }
    }
}

StyleAddLayer::StyleAddLayer(const LayerParameter* parameter, QString before)
    : m_id(parameter->styleId()), m_before(std::move(before)) {
    m_params.insert(QStringLiteral("type"), parameter->type());

    // Dynamic properties come first and declared ones after, so a declared one wins when both map
    // to the same key, such as dynamic "source-layer" and declared "sourceLayer".
    QList<QByteArray> names = parameter->dynamicPropertyNames();
    const QMetaObject* meta = parameter->metaObject();
    // propertyOffset() starts at the most derived class, so properties inherited from its base
    // classes are left out.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        names.append(QByteArray(meta->property(i).name()));
    }
    for (const QByteArray& name : names) {
        m_params.insert(QString::fromLatin1(camelToKebabCase(QString::fromLatin1(name))),
                        parameter->property(name.constData()));
    }

    m_subChanges.push_back(std::make_unique<StyleSetLayoutProperties>(parameter));
    m_subChanges.push_back(std::make_unique<StyleSetPaintProperties>(parameter));
}

StyleAddLayer::~StyleAddLayer() = default;

void StyleAddLayer::apply(Map* map) {
    if (map == nullptr) {
        return;
    }
    // An existing layer keeps its parameters and position; only the sub-changes below reach it, so
    // applying this again works as a property update.
    if (!map->layerExists(m_id)) {
        map->addLayer(m_id, m_params, m_before);
    }
    for (const auto& change : m_subChanges) {
        if (change->isValid()) {
            change->apply(map);
        }
    }
}

StyleRemoveLayer::StyleRemoveLayer(QString id) : m_id(std::move(id)) {}

StyleRemoveLayer::StyleRemoveLayer(const Feature& feature) : m_id(idText(feature.id)) {}

StyleRemoveLayer::StyleRemoveLayer(const LayerParameter* parameter) : m_id(parameter->styleId()) {}

void StyleRemoveLayer::apply(Map* map) {
    if (map != nullptr) {
        map->removeLayer(m_id);
    }
}

// Properties

StyleSetLayoutProperties::StyleSetLayoutProperties(QString layerId, const QString& name, const QVariant& value)
    : m_layerId(std::move(layerId)) {
    // The name is used as given, unlike keys read from JSON, so it must already be in kebab-case.
    m_properties.emplace_back(FeatureProperty::LayoutProperty, name, value);
}

StyleSetLayoutProperties::StyleSetLayoutProperties(const LayerParameter* parameter)
    : m_layerId(parameter->styleId()), m_properties(fromJson(parameter->layout(), FeatureProperty::LayoutProperty)) {}

void StyleSetLayoutProperties::apply(Map* map) {
    if (map == nullptr) {
        return;
    }
    for (const FeatureProperty& property : m_properties) {
        map->setLayoutProperty(m_layerId, property.name, property.value);
    }
}

StyleSetPaintProperties::StyleSetPaintProperties(QString layerId, const QString& name, const QVariant& value)
    : m_layerId(std::move(layerId)) {
    // Stored as a list of one, so apply() runs the same loop for a single property and for a whole
    // paint object.
    m_properties.emplace_back(FeatureProperty::PaintProperty, name, value);
}

StyleSetPaintProperties::StyleSetPaintProperties(const LayerParameter* parameter)
    : m_layerId(parameter->styleId()), m_properties(fromJson(parameter->paint(), FeatureProperty::PaintProperty)) {}

void StyleSetPaintProperties::apply(Map* map) {
    if (map == nullptr) {
        return;
    }
    for (const FeatureProperty& property : m_properties) {
        map->setPaintProperty(m_layerId, property.name, property.value);
    }
}

// Filters

StyleSetFilter::StyleSetFilter(QString layerId, QVariantList expression)
    : m_layerId(std::move(layerId)), m_expression(std::move(expression)) {}

// The parameter's styleId() is the id of the layer to filter, not of the filter.
StyleSetFilter::StyleSetFilter(const FilterParameter* parameter)
    : m_layerId(parameter->styleId()), m_expression(parameter->expression()) {}

void StyleSetFilter::apply(Map* map) {
    if (map != nullptr) {
        map->setFilter(m_layerId, QVariant(m_expression));
    }
}

// Sources

StyleAddSource::StyleAddSource(const Feature& feature) : m_id(idText(feature.id)) {
    m_params.insert(QStringLiteral("type"), QStringLiteral("geojson"));
    // The whole Feature is kept as a typed QVariant, not as GeoJSON text; registerTypes()
    // registers its type name.
    m_params.insert(QStringLiteral("data"), QVariant::fromValue(feature));
}

StyleAddSource::StyleAddSource(const SourceParameter* parameter) : m_id(parameter->styleId()) {
    // The switch below runs on positions in this list, so the two must change together:
    // "raster-dem" is at 2 and shares the tile branch, while an unlisted type gives -1 and lands
    // in default.
    static const QStringList acceptedTypes{QStringLiteral("vector"), QStringLiteral("raster"),
                                           QStringLiteral("raster-dem"), QStringLiteral("geojson"),
                                           QStringLiteral("image")};
    const QString type = parameter->type();
    m_params.insert(QStringLiteral("type"), type);

    switch (acceptedTypes.indexOf(type)) {
        case 0:
        case 1:
        case 2:
            // Copies only the properties that exist, so an absent one leaves no empty entry. The
            // keys stay in camel case here, unlike those of layers.
            for (const char* key : {"url", "tiles", "tileSize"}) {
                if (parameter->hasProperty(key)) {
                    m_params.insert(QString::fromLatin1(key), parameter->property(key));
                }
            }
            break;
        case 3: {
            const QString data = parameter->parsedProperty("data").toString();
            // A leading colon marks a Qt resource path such as ":/route.geojson", whose content is
            // read now. Any other string, a plain file path included, is taken as the GeoJSON
            // itself.
            if (data.startsWith(QLatin1Char(':'))) {
                QFile file(data);
                if (file.open(QIODevice::ReadOnly)) {
                    m_params.insert(QStringLiteral("data"), file.readAll());
                } else {
                    qWarning().noquote() << "Failed to open GeoJSON file:" << data;
                }
            } else {
                m_params.insert(QStringLiteral("data"), data.toUtf8());
            }
            break;
        }
        case 4:
            m_params.insert(QStringLiteral("url"), parameter->property("url"));
            m_params.insert(QStringLiteral("coordinates"), parameter->property("coordinates"));
            break;
        default:
            qWarning().noquote() << "Invalid value for property 'type': " + type;
            // apply() does not look at this flag; whoever runs the change has to ask isValid()
            // first, as StyleAddLayer::apply does for its sub-changes.
            m_valid = false;
            break;
    }
}

void StyleAddSource::apply(Map* map) {
    if (map != nullptr) {
        map->updateSource(m_id, m_params);
    }
}

StyleRemoveSource::StyleRemoveSource(QString id) : m_id(std::move(id)) {}

StyleRemoveSource::StyleRemoveSource(const Feature& feature) : m_id(idText(feature.id)) {}

StyleRemoveSource::StyleRemoveSource(const SourceParameter* parameter) : m_id(parameter->styleId()) {}

void StyleRemoveSource::apply(Map* map) {
    if (map != nullptr) {
        map->removeSource(m_id);
    }
}

}  // namespace QVeldra
