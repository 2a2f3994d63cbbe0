/*
 * Chooses a collation function by the two flags fixed at construction; when diacritics are
 * ignored, one function serves both cases and receives the case flag as an argument.
 */
#include <vdr/util/default_collator.hpp>

#include <vdr/util/collation.hpp>

namespace vdr {

DefaultCollator::DefaultCollator(bool caseSensitive, bool diacriticSensitive, const std::optional<std::string>&)
    : caseSensitive_(caseSensitive), diacriticSensitive_(diacriticSensitive) {}

int DefaultCollator::compare(std::string_view a, std::string_view b) const {
    if (diacriticSensitive_) {
        return caseSensitive_ ? util::collateCaseSensitive(a, b) : util::collateIgnoringCase(a, b);
    }
    return util::collateUnaccented(a, b, caseSensitive_);
}

}  // namespace vdr
