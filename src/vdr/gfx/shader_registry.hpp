#pragma once

#include <vdr/gfx/shader_group.hpp>

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace vdr::gfx {

// One shader group per shader kind, by name, plus a group of its own for stand-alone programs.
// Readable from any thread; its lock and the embedded group's are never held together.
class ShaderRegistry {
public:
    ShaderRegistry();
    virtual ~ShaderRegistry();
    ShaderRegistry(const ShaderRegistry&) = delete;
    ShaderRegistry& operator=(const ShaderRegistry&) = delete;

    virtual bool containsGroup(const std::string& name) const;
    virtual std::shared_ptr<ShaderGroup> findGroup(const std::string& name) const;
    // Only an existing group is replaced: false, and nothing stored, when the name is absent.
    virtual bool replaceGroup(std::shared_ptr<ShaderGroup> group, const std::string& name);
    // Only a free name is taken: false, and the map unchanged, when it is taken.
    virtual bool addGroup(std::shared_ptr<ShaderGroup> group, const std::string& name);

    ShaderGroup& embeddedGroup() { return embedded; }
    const ShaderGroup& embeddedGroup() const { return embedded; }

private:
    ShaderGroup embedded;
    std::unordered_map<std::string, std::shared_ptr<ShaderGroup>> groups;
    mutable std::shared_mutex lock;
};

}  // namespace vdr::gfx
