#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vdr {

// Compares UTF-8 texts with the built-in Unicode tables; no locale is used.
// Immutable, so one instance may be shared by any number of threads.
class DefaultCollator {
public:
    DefaultCollator(bool caseSensitive, bool diacriticSensitive, const std::optional<std::string>& locale = {});

    // Negative, 0 or positive (-1, 0, 1).
    int compare(std::string_view a, std::string_view b) const;
    // The locale is accepted but not used.
    std::string resolvedLocale() const { return {}; }

    bool caseSensitive() const { return caseSensitive_; }
    bool diacriticSensitive() const { return diacriticSensitive_; }

    friend bool operator==(const DefaultCollator& a, const DefaultCollator& b) {
        return a.caseSensitive_ == b.caseSensitive_ && a.diacriticSensitive_ == b.diacriticSensitive_;
    }

private:
    bool caseSensitive_;
    bool diacriticSensitive_;
};

}  // namespace vdr
