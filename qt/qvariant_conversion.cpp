/*
 * Lets the engine's style converters read a QVariant as if it were JSON, through a table of
 * functions that work on type-erased storage. toConvertible pairs a variant with that table;
 * reading an element or member wraps the result through toConvertible again, so nested lists and
 * maps are walked one level at a time. Scalar readers return nullopt when the stored type does not
 * fit, which lets a converter try another reading. Features and raw JSON bytes take a separate
 * route, the GeoJSON reader near the end of the table.
 */
#include "qvariant_conversion.hpp"

#include "conversion.hpp"

#include <vdr/style/conversion/geojson.hpp>

#include <QByteArray>
#include <QColor>
#include <QMetaType>

#include <list>
#include <new>
#include <stdexcept>

namespace QVeldra {

using vdr::style::conversion::ConversionError;
using vdr::style::conversion::ConvertibleValue;
using vdr::style::conversion::MemberVisitor;

namespace {

// The storage must already hold a live QVariant; the reference is good only while that storage is.
const QVariant& variantOf(const void* storage) {
    return ConvertibleValue::storageAs<QVariant>(storage);
}

bool isNumberType(const QVariant& value) {
    switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::Double:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
    }
}

// An exact type match, so a later value<Feature>() returns the stored feature and not a
// default-constructed one.
bool isFeature(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<Feature>();
}
bool isFeatureList(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<QList<Feature>>();
}
bool isFeatureStdList(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<std::list<Feature>>();
}

}  // namespace

// The entries are matched to the fields of ConvertibleValueOps by position, so their order has to
// follow that struct.
const vdr::style::conversion::ConvertibleValueOps QVariantConversionTraits::ops = {
    [](void* source, void* destination) {
        auto& from = *std::launder(static_cast<QVariant*>(source));
        new (destination) QVariant(std::move(from));
        // The source is emptied, not destroyed: it stays a live QVariant whose destructor can
        // still be run.
        from = QVariant();
    },
    [](void* storage) { std::launder(static_cast<QVariant*>(storage))->~QVariant(); },
    [](const void* s) { return variantOf(s).isNull() || !variantOf(s).metaType().isValid(); },
    [](const void* s) {
        const auto& value = variantOf(s);
        // Ruled out before canConvert is asked, so that text is never taken for a list, whatever
        // Qt's conversion rules allow.
        if (value.metaType().id() == QMetaType::QString) {
            return false;
        }
        return value.canConvert<QVariantList>();
    },
    [](const void* s) -> std::uint32_t { return static_cast<std::uint32_t>(variantOf(s).toList().size()); },
    [](const void* s, std::uint32_t index) {
        // The index must be below the length reported above, as QList::at does not accept others.
        // The element is copied into the result, so it outlives the temporary list.
        return toConvertible(variantOf(s).toList().at(static_cast<qsizetype>(index)));
    },
    [](const void* s) {
        const auto& value = variantOf(s);
        // Features and byte arrays count as objects too, though they are not maps; the GeoJSON
        // reader below takes them whole.
        return value.canConvert<QVariantMap>() || value.metaType().id() == QMetaType::QByteArray || isFeature(value) ||
               isFeatureList(value) || isFeatureStdList(value);
    },
    [](const void* s, const char* name) -> std::optional<ConvertibleValue> {
        const auto map = variantOf(s).toMap();
        const auto it = map.constFind(QString::fromUtf8(name));
        // A missing key gives nullopt, while a key stored with a null variant gives a value that
        // reads as null.
        if (it == map.constEnd()) {
            return std::nullopt;
        }
        return toConvertible(it.value());
    },
    [](const void* s, const MemberVisitor& visitor) -> std::optional<ConversionError> {
        const auto map = variantOf(s).toMap();
        // QVariantMap is sorted, so members are visited in key order and not in the order they
        // were inserted. The first error ends the walk.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (auto error = visitor(it.key().toStdString(), toConvertible(it.value()))) {
                return error;
            }
        }
        return std::nullopt;
    },
    [](const void* s) -> std::optional<bool> {
        const auto& value = variantOf(s);
        // No coercion: an int 1 gives nullopt, not true.
        if (value.metaType().id() != QMetaType::Bool) {
            return std::nullopt;
        }
        return value.toBool();
    },
    [](const void* s) -> std::optional<float> {
        const auto& value = variantOf(s);
        if (!isNumberType(value)) {
            return std::nullopt;
        }
        return value.toFloat();
    },
    [](const void* s) -> std::optional<double> {
        const auto& value = variantOf(s);
        if (!isNumberType(value)) {
            return std::nullopt;
        }
        return value.toDouble();
    },
    [](const void* s) -> std::optional<std::string> {
        const auto& value = variantOf(s);
        if (value.metaType().id() == QMetaType::QString) {
            return value.toString().toStdString();
        }
        // A colour is handed over as text, so a QColor can be used where the converter reads a
        // colour string.
        if (value.metaType().id() == QMetaType::QColor) {
            return colorToRgbaString(value.value<QColor>());
        }
        return std::nullopt;
    },
    [](const void* s) -> std::optional<vdr::FeatureValue> {
        const auto& value = variantOf(s);
        switch (value.metaType().id()) {
            case QMetaType::Bool:
                return vdr::FeatureValue(value.toBool());
            case QMetaType::QString:
                return vdr::FeatureValue(value.toString().toStdString());
            case QMetaType::QColor:
                return vdr::FeatureValue(colorToRgbaString(value.value<QColor>()));
            case QMetaType::Int:
                // An int stays an integer. A long long has no case of its own and goes through the
                // default branch as a double, which is exact up to 2^53.
                return vdr::FeatureValue(static_cast<std::int64_t>(value.toInt()));
            default:
                // Reached after bool, text and colour have been handled, so those never turn into
                // numbers here.
                if (value.canConvert<double>()) {
                    return vdr::FeatureValue(value.toDouble());
                }
                return std::nullopt;
        }
    },
    [](const void* s, ConversionError& error) -> std::optional<vdr::GeoJSONValue> {
        const auto& value = variantOf(s);
        // A feature of no known type is a conversion error like any other, not
        // an exception out of the host's call.
        try {
            // The feature types are tested before the byte array; their converters report failure
            // by throwing, whereas parseGeoJSON gets the error object.
            if (isFeature(value)) {
                return vdr::geoJsonFromFeature(featureToGeoJson(value.value<Feature>()));
            }
            if (isFeatureList(value)) {
                return vdr::GeoJSONValue(featureListToCollection(value.value<QList<Feature>>()));
            }
            if (isFeatureStdList(value)) {
                return vdr::GeoJSONValue(featureListToCollection(value.value<std::list<Feature>>()));
            }
        } catch (const std::runtime_error& unsupported) {
            error.message = unsupported.what();
            return std::nullopt;
        }
        if (value.metaType().id() == QMetaType::QByteArray) {
            // The named copy keeps the buffer alive while parseGeoJSON reads through the view. The
            // size is passed along, so the length does not depend on a terminating zero.
            const auto bytes = value.toByteArray();
            return vdr::style::conversion::parseGeoJSON(std::string_view(bytes.constData(), bytes.size()), error);
        }
        // JSON held in a QString ends here as well, since just the byte array type is parsed.
        error.message = "JSON data must be in QByteArray";
        return std::nullopt;
    },
    // Copies of a variant share its list's elements, which the root variant
    // keeps alive; other kinds are converted afresh on every read.
    [](const void* s) -> const void* {
        const auto& value = variantOf(s);
        if (value.metaType().id() != QMetaType::QVariantList) {
            return nullptr;
        }
        // constData points at the list inside the variant, so this reads it in place; toList would
        // return a separate list object. The result is the address of the first element.
        const auto& list = *static_cast<const QVariantList*>(value.constData());
        return list.isEmpty() ? nullptr : list.constData();
    },
};

// Taken by value, so a temporary is moved in and the caller's own variant can change or go away
// afterwards.
ConvertibleValue toConvertible(QVariant value) {
    return ConvertibleValue(&QVariantConversionTraits::ops, std::move(value));
}

}  // namespace QVeldra
