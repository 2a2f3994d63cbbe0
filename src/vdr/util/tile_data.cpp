/*
 * Supplies the default answers for features that keep no values or properties of their own to
 * point at.
 */
#include <vdr/util/tile_data.hpp>

namespace vdr {

const PropertyMap& emptyPropertyMap() {
    static const PropertyMap empty;
    return empty;
}

const FeatureValue* TileDataFeature::findValue(const std::string& key) const {
    thread_local std::optional<FeatureValue> lastValue;
    lastValue = getValue(key);
    return lastValue ? &*lastValue : nullptr;
}

}  // namespace vdr
