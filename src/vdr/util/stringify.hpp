#pragma once

#include <vdr/util/feature.hpp>

#include <cmath>

namespace vdr::style::conversion {

// Writes a generic value as one JSON value through a JSON writer. A NaN or an
// infinity has no JSON form: inside an array or object it is written as null
// so that the surrounding text stays valid.
template <typename Writer>
void stringifyValue(Writer& writer, const FeatureValue& value, bool nested = false) {
    value.match([&](const NullValue&) { writer.Null(); }, [&](bool b) { writer.Bool(b); },
                [&](std::uint64_t n) { writer.Uint64(n); }, [&](std::int64_t n) { writer.Int64(n); },
                [&](double n) {
                    if (nested && !std::isfinite(n)) {
                        writer.Null();
                    } else {
                        writer.Double(n);
                    }
                },
                [&](const std::string& s) { writer.String(s.data(), static_cast<unsigned>(s.size())); },
                [&](const FeatureValueArray& array) {
                    writer.StartArray();
                    for (const auto& element : array)
                        stringifyValue(writer, element, true);
                    writer.EndArray();
                },
                [&](const PropertyMap& map) {
                    writer.StartObject();
                    for (const auto& [key, member] : map) {
                        writer.Key(key.data(), static_cast<unsigned>(key.size()));
                        stringifyValue(writer, member, true);
                    }
                    writer.EndObject();
                });
}

}  // namespace vdr::style::conversion
