/*
 * Binds each held uniform block to the GL uniform binding point numbered like its slot, reading
 * the block's buffer name, offset and size again on each bind.
 */
#include <vdr/gl/gl_uniform_buffer_array.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_uniform_buffer.hpp>

namespace vdr::gl {

GlUniformBufferArray::GlUniformBufferArray(GlContext& context_) : context(context_) {}

void GlUniformBufferArray::bind() {
    const auto& gl = context.functions();
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        const auto& buffer = get(slot);
        if (!buffer)
            continue;
        // The downcast is unchecked, so whatever is stored in a slot must be a GlUniformBuffer;
        // copy relies on the same rule.
        const auto& block = static_cast<const GlUniformBuffer&>(*buffer);
        gl.glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(slot), block.bindingName(),
                             static_cast<GLintptr>(block.bindingOffset()), static_cast<GLsizeiptr>(block.getSize()));
    }
}

void GlUniformBufferArray::unbind() {
    const auto& gl = context.functions();
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        // Binding buffer 0 clears the binding point.
        if (get(slot))
            gl.glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(slot), 0);
    }
}

std::unique_ptr<gfx::UniformBuffer> GlUniformBufferArray::copy(const gfx::UniformBuffer& buffer) {
    return static_cast<const GlUniformBuffer&>(buffer).copy();
}

}  // namespace vdr::gl
