#pragma once

#include <vdr/util/feature.hpp>
#include <vdr/util/geo_json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace vdr::style::conversion {

// The one message of a failed conversion; a converter replaces it, never appends.
struct ConversionError {
    std::string message;
};

class ConvertibleValue;

using MemberVisitor = std::function<std::optional<ConversionError>(const std::string&, const ConvertibleValue&)>;

// The operations every implementation provides over its value kept in the
// inline storage. The order of the members is the table layout.
struct ConvertibleValueOps {
    void (*move)(void* source, void* destination);
    void (*destroy)(void* storage);
    bool (*isUndefined)(const void* storage);
    bool (*isArray)(const void* storage);
    std::uint32_t (*arrayLength)(const void* storage);
    ConvertibleValue (*arrayMember)(const void* storage, std::uint32_t index);
    bool (*isObject)(const void* storage);
    std::optional<ConvertibleValue> (*objectMember)(const void* storage, const char* name);
    std::optional<ConversionError> (*eachMember)(const void* storage, const MemberVisitor& visitor);
    std::optional<bool> (*toBool)(const void* storage);
    std::optional<float> (*toNumber)(const void* storage);
    std::optional<double> (*toDouble)(const void* storage);
    std::optional<std::string> (*toString)(const void* storage);
    std::optional<FeatureValue> (*toValue)(const void* storage);
    std::optional<GeoJSONValue> (*toGeoJSON)(const void* storage, ConversionError& error);
    // Where the value lives while its root does, or null when unknown. Views
    // of one value give one address; a parse uses it to remember failures.
    const void* (*identity)(const void* storage);
};

// A read-only, move-only, type-erased view of one JSON-like value. Converters
// and the expression parser read style input only through it.
class ConvertibleValue {
public:
    static constexpr std::size_t StorageSize = 32;

    template <typename T>
    ConvertibleValue(const ConvertibleValueOps* ops, T&& value) : ops_(ops) {
        using U = std::decay_t<T>;
        static_assert(sizeof(U) <= StorageSize && alignof(U) <= 8, "value does not fit the inline storage");
        new (storage_) U(std::forward<T>(value));
    }
    ConvertibleValue(ConvertibleValue&& other) noexcept : ops_(other.ops_) { ops_->move(other.storage_, storage_); }
    ConvertibleValue& operator=(ConvertibleValue&& other) noexcept {
        if (this != &other) {
            ops_->destroy(storage_);
            ops_ = other.ops_;
            ops_->move(other.storage_, storage_);
        }
        return *this;
    }
    ConvertibleValue(const ConvertibleValue&) = delete;
    ConvertibleValue& operator=(const ConvertibleValue&) = delete;
    ~ConvertibleValue() { ops_->destroy(storage_); }

    bool isUndefined() const { return ops_->isUndefined(storage_); }
    bool isArray() const { return ops_->isArray(storage_); }
    std::uint32_t arrayLength() const { return ops_->arrayLength(storage_); }
    ConvertibleValue arrayMember(std::uint32_t index) const { return ops_->arrayMember(storage_, index); }
    bool isObject() const { return ops_->isObject(storage_); }
    std::optional<ConvertibleValue> objectMember(const char* name) const { return ops_->objectMember(storage_, name); }
    std::optional<ConversionError> eachMember(const MemberVisitor& visitor) const {
        return ops_->eachMember(storage_, visitor);
    }
    std::optional<bool> toBool() const { return ops_->toBool(storage_); }
    std::optional<float> toNumber() const { return ops_->toNumber(storage_); }
    std::optional<double> toDouble() const { return ops_->toDouble(storage_); }
    std::optional<std::string> toString() const { return ops_->toString(storage_); }
    std::optional<FeatureValue> toValue() const { return ops_->toValue(storage_); }
    std::optional<GeoJSONValue> toGeoJSON(ConversionError& error) const { return ops_->toGeoJSON(storage_, error); }
    const void* identity() const { return ops_->identity(storage_); }

    // For implementations: the value they placed in the storage.
    template <typename T>
    static const T& storageAs(const void* storage) {
        return *std::launder(static_cast<const T*>(storage));
    }

private:
    const ConvertibleValueOps* ops_;
    alignas(8) unsigned char storage_[StorageSize];
};

// The JSON type word of a value, as messages print it.
inline const char* convertibleTypeName(const ConvertibleValue& value) {
    if (value.isUndefined())
        return "null";
    if (value.isArray())
        return "array";
    if (value.isObject())
        return "object";
    const auto generic = value.toValue();
    if (!generic)
        return "number";
    if (generic->is<std::string>())
        return "string";
    if (generic->is<bool>())
        return "boolean";
    if (generic->is<NullValue>())
        return "null";
    return "number";
}

}  // namespace vdr::style::conversion
