#pragma once

#include <vdr/util/convertible_value.hpp>

#include <QVariant>

namespace QVeldra {

// The engine's style converters read Qt values through this view; the
// variant is held by value.
struct QVariantConversionTraits {
    static const vdr::style::conversion::ConvertibleValueOps ops;
};

vdr::style::conversion::ConvertibleValue toConvertible(QVariant value);

}  // namespace QVeldra
