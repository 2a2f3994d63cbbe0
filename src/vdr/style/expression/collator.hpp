#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vdr {
class DefaultCollator;
}

namespace vdr::style {

// A string comparison with case and diacritic switches. Copies share one
// immutable collator, so values may cross threads freely.
class Collator {
public:
    Collator(bool caseSensitive, bool diacriticSensitive, const std::optional<std::string>& locale = std::nullopt);

    int compare(const std::string& lhs, const std::string& rhs) const;
    std::string resolvedLocale() const;

    // Both switches equal; the locale is not compared.
    friend bool operator==(const Collator& a, const Collator& b);

private:
    std::shared_ptr<const DefaultCollator> collator_;
};

}  // namespace vdr::style
