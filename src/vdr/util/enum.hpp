#pragma once

#include <optional>
#include <string_view>

namespace vdr::style {

template <typename T>
struct EnumEntry {
    T value;
    const char* name;
};

// Each enumeration specialises this with its constant {value, name} table.
template <typename T>
struct EnumTable;

// Name lookups over an enumeration's constant table; nothing allocates.
template <typename T>
struct Enum {
    static const char* toString(T value) {
        for (const auto& entry : EnumTable<T>::entries) {
            if (entry.value == value)
                return entry.name;
        }
        return "";
    }

    static std::optional<T> toEnum(std::string_view name) {
        for (const auto& entry : EnumTable<T>::entries) {
            if (name == entry.name)
                return entry.value;
        }
        return std::nullopt;
    }
};

}  // namespace vdr::style
