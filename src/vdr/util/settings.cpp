#include <vdr/util/settings.hpp>

namespace vdr {

GlobalSettings& GlobalSettings::instance() {
    // Never destroyed: pool threads that outlive static destruction (the
    // logger's, say) still read it as they start.
    static GlobalSettings* const settings = new GlobalSettings();
    return *settings;
}

FeatureValue GlobalSettings::get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? FeatureValue() : it->second;
}

std::function<void()> makeThreadPrioritySetter(std::string key) {
    return
        [key = std::move(key)] { [[maybe_unused]] const FeatureValue priority = GlobalSettings::instance().get(key); };
}

}  // namespace vdr
