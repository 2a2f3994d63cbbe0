/*
 * Backend-independent helpers that reach the backend through the context's own virtual factory and
 * the shader registry.
 */
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_buffer.hpp>
#include <vdr/gfx/uniform_property_set.hpp>

namespace vdr::gfx {

std::shared_ptr<CompiledShader> Context::findGroupShader(const ShaderRegistry& registry, const std::string& name) {
    const auto group = registry.findGroup(name);
    if (!group)
        return nullptr;
    return group->variantFor(*this, UniformPropertySet{}, "a_pos");
}

bool Context::storeUniformBuffer(std::shared_ptr<UniformBuffer>& buffer, const void* data, std::size_t size) {
    if (buffer) {
        // Writes into the existing object, so other holders of the pointer see the new bytes; the
        // size must fit in 32 bits.
        buffer->update(data, static_cast<std::uint32_t>(size));
        return false;
    }
    buffer = makeUniformBuffer(data, size);
    return true;
}

}  // namespace vdr::gfx
