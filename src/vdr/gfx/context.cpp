#include <vdr/gfx/context.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_property_set.hpp>

namespace vdr::gfx {

std::shared_ptr<CompiledShader> Context::findGroupShader(const ShaderRegistry& registry, const std::string& name) {
    const auto group = registry.findGroup(name);
    if (!group)
        return nullptr;
    return group->variantFor(*this, UniformPropertySet{}, "a_pos");
}

}  // namespace vdr::gfx
