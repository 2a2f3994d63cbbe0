/*
 * Forwards comparisons and locale queries to one shared DefaultCollator, so copying a Collator
 * copies a pointer and not the collation state.
 */
#include <vdr/style/expression/collator.hpp>

#include <vdr/util/default_collator.hpp>

namespace vdr::style {

Collator::Collator(bool caseSensitive, bool diacriticSensitive, const std::optional<std::string>& locale)
    : collator_(std::make_shared<const DefaultCollator>(caseSensitive, diacriticSensitive, locale)) {}

int Collator::compare(const std::string& lhs, const std::string& rhs) const {
    return collator_->compare(lhs, rhs);
}

std::string Collator::resolvedLocale() const {
    return collator_->resolvedLocale();
}

bool operator==(const Collator& a, const Collator& b) {
    // Compares the collators pointed to, so two built separately can be equal.
    return *a.collator_ == *b.collator_;
}

}  // namespace vdr::style
