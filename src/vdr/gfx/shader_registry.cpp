/*
 * Maps names to shader groups under a shared mutex, shared for lookups and exclusive for changes.
 * The embedded group is not searched here, so its programs are not found by these names.
 */
#include <vdr/gfx/shader_registry.hpp>

#include <mutex>

namespace vdr::gfx {

ShaderRegistry::ShaderRegistry() {
    groups.max_load_factor(1.0f);
}

ShaderRegistry::~ShaderRegistry() = default;

bool ShaderRegistry::containsGroup(const std::string& name) const {
    std::shared_lock guard(lock);
    return groups.find(name) != groups.end();
}

std::shared_ptr<ShaderGroup> ShaderRegistry::findGroup(const std::string& name) const {
    std::shared_lock guard(lock);
    const auto it = groups.find(name);
    // The copy keeps the group alive for the caller even if it is replaced afterwards.
    return it == groups.end() ? nullptr : it->second;
}

bool ShaderRegistry::replaceGroup(std::shared_ptr<ShaderGroup> group, const std::string& name) {
    std::unique_lock guard(lock);
    const auto it = groups.find(name);
    if (it == groups.end())
        return false;
    it->second = std::move(group);
    return true;
}

bool ShaderRegistry::addGroup(std::shared_ptr<ShaderGroup> group, const std::string& name) {
    std::unique_lock guard(lock);
    // Check and insertion are one step under the lock, so of two threads adding the same name
    // exactly one gets true.
    return groups.try_emplace(name, std::move(group)).second;
}

}  // namespace vdr::gfx
