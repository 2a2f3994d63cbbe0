/*
 * Models edits to a map's style as objects that are built first and applied to a Map later. The
 * static factories turn a Feature or a parameter object into a list of owned changes, which the
 * caller then applies one by one. Each concrete change copies what it needs, such as ids, property
 * maps or an image, into its own fields when it is constructed. Map and the parameter classes are
 * only forward-declared, so code that uses their members must include their headers.
 */
#pragma once

#include <QVeldra/export.hpp>
#include <QVeldra/types.hpp>

#include <QImage>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace QVeldra {

class Map;
class StyleParameter;
class ImageParameter;
class LayerParameter;
class FilterParameter;
class SourceParameter;

// One named style value, tagged with the group it belongs to, since layout and paint properties
// are set through different Map calls.
struct Q_VELDRA_EXPORT FeatureProperty {
    enum Type {
        LayoutProperty = 1,
        PaintProperty,
    };

    FeatureProperty(Type type_, QString name_, QVariant value_)
        : type(type_), name(std::move(name_)), value(std::move(value_)) {}

    Type type;
    QString name;
    QVariant value;
};

// Declared ahead of the class so that the list alias can name it. The list owns its changes and,
// holding unique_ptrs, can be moved but not copied.
class StyleChange;
using StyleChanges = std::vector<std::unique_ptr<StyleChange>>;

// One deferred edit of a map's style, built now and applied later.
class Q_VELDRA_EXPORT StyleChange {
public:
    StyleChange() = default;
    // Deleting the copy operations also leaves the class without implicit moves, so changes are
    // passed around by pointer.
    StyleChange(const StyleChange&) = delete;
    StyleChange& operator=(const StyleChange&) = delete;
    // Virtual because changes are deleted through StyleChange pointers in the list.
    virtual ~StyleChange();

    // Does nothing on a null map.
    virtual void apply(Map* map) = 0;

    // Reports a flag only; it does not check the change against a map.
    bool isValid() const { return m_valid; }

    // The before argument has the meaning it has in Map::addLayer: the id of the layer to go
    // below.
    static StyleChanges addFeature(const Feature& feature, const std::vector<FeatureProperty>& properties,
                                   const QString& before);
    static StyleChanges removeFeature(const Feature& feature);
    // Takes a plain QObject, so the kind of parameter is known only at run time, unlike in the
    // typed constructors further down.
    static StyleChanges addParameter(const QObject* parameter, const QString& before);
    static StyleChanges removeParameter(const QObject* parameter);

protected:
    // True from the start, so a change counts as valid unless a subclass clears it.
    bool m_valid{true};
};

// "fillColor" -> "fill-color", as the style writes property names.
Q_VELDRA_EXPORT QByteArray camelToKebabCase(const QString& name);

class Q_VELDRA_EXPORT StyleAddImage : public StyleChange {
public:
    StyleAddImage(QString id, const QString& spriteUrl);
    StyleAddImage(QString id, QImage image);
    explicit StyleAddImage(const ImageParameter* parameter);
    void apply(Map* map) override;

private:
    QString m_id;
    // Held as pixels, not as a path: the image has to be available by the time the change has been
    // constructed.
    QImage m_image;
};

class Q_VELDRA_EXPORT StyleRemoveImage : public StyleChange {
public:
    explicit StyleRemoveImage(QString id);
    explicit StyleRemoveImage(const ImageParameter* parameter);
    void apply(Map* map) override;

private:
    QString m_id;
};

class Q_VELDRA_EXPORT StyleAddLayer : public StyleChange {
public:
    StyleAddLayer(const Feature& feature, const std::vector<FeatureProperty>& properties, QString before);
    StyleAddLayer(const LayerParameter* parameter, QString before);
    ~StyleAddLayer() override;
    void apply(Map* map) override;

private:
    QString m_id;
    QVariantMap m_params;
    QString m_before;
    // Further changes owned by this one and destroyed with it.
    StyleChanges m_subChanges;
};

class Q_VELDRA_EXPORT StyleRemoveLayer : public StyleChange {
public:
    explicit StyleRemoveLayer(QString id);
    explicit StyleRemoveLayer(const Feature& feature);
    explicit StyleRemoveLayer(const LayerParameter* parameter);
    void apply(Map* map) override;

private:
    QString m_id;
};

class Q_VELDRA_EXPORT StyleSetLayoutProperties : public StyleChange {
public:
    StyleSetLayoutProperties(QString layerId, const QString& name, const QVariant& value);
    explicit StyleSetLayoutProperties(const LayerParameter* parameter);
    void apply(Map* map) override;

private:
    QString m_layerId;
    // A vector, so that one change can carry several properties of the same layer.
    std::vector<FeatureProperty> m_properties;
};

class Q_VELDRA_EXPORT StyleSetPaintProperties : public StyleChange {
public:
    StyleSetPaintProperties(QString layerId, const QString& name, const QVariant& value);
    explicit StyleSetPaintProperties(const LayerParameter* parameter);
    void apply(Map* map) override;

private:
    QString m_layerId;
    std::vector<FeatureProperty> m_properties;
};

class Q_VELDRA_EXPORT StyleSetFilter : public StyleChange {
public:
    StyleSetFilter(QString layerId, QVariantList expression);
    explicit StyleSetFilter(const FilterParameter* parameter);
    void apply(Map* map) override;

private:
    QString m_layerId;
    // Stored as a list, whereas Map::setFilter takes a single QVariant.
    QVariantList m_expression;
};

class Q_VELDRA_EXPORT StyleAddSource : public StyleChange {
public:
    explicit StyleAddSource(const Feature& feature);
    explicit StyleAddSource(const SourceParameter* parameter);
    void apply(Map* map) override;

private:
    QString m_id;
    // The same map type that Map::addSource takes as its params.
    QVariantMap m_params;
};

class Q_VELDRA_EXPORT StyleRemoveSource : public StyleChange {
public:
    explicit StyleRemoveSource(QString id);
    explicit StyleRemoveSource(const Feature& feature);
    explicit StyleRemoveSource(const SourceParameter* parameter);
    void apply(Map* map) override;

private:
    QString m_id;
};

}  // namespace QVeldra
