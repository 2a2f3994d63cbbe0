/*
 * Gives each uniform block one of two homes, chosen by size at construction and kept for life. A
 * block the allocator can hold keeps a CPU shadow of its contents and moves to a new range when
 * they change. A larger one owns a GL buffer that is updated in place. Binding asks for a name and
 * offset each time, because both can change after an update or when the allocator moves the block.
 */
#include <vdr/gl/gl_uniform_buffer.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/util/logging.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace vdr::gl {

GlUniformBuffer::GlUniformBuffer(GlContext& context_, const void* contents, std::uint32_t size_,
                                 GlUniformBufferAllocator& allocator_)
    : gfx::UniformBuffer(size_),
      context(context_),
      subAllocated(allocator_.maxAllocationSize() >= size_),
      allocator(allocator_) {
    count();
    if (subAllocated) {
        // The copy always spans the whole block, so a shorter update keeps the rest.
        handle.shadow.assign(size, 0);
        if (contents)
            std::memcpy(handle.shadow.data(), contents, size);
        // The result is not needed: if no range could be mapped, the handle stays unallocated and
        // the next update tries again from the shadow.
        allocator.allocate(handle.shadow.data(), size, handle);
        return;
    }
    const auto& gl = context.functions();
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, name);
    // Null contents leave this buffer's data undefined, while a sub-allocated block starts as
    // zeros.
    gl.glBufferData(GL_UNIFORM_BUFFER, size, contents, GL_DYNAMIC_DRAW);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

GlUniformBuffer::GlUniformBuffer(CopyTag, const GlUniformBuffer& source)
    : gfx::UniformBuffer(source.size),
      context(source.context),
      subAllocated(source.subAllocated),
      allocator(source.allocator) {
    count();
    if (subAllocated) {
        // Only the shadow is copied. Copying page and record too would leave two handles naming
        // one record.
        handle.shadow = source.handle.shadow;
        allocator.allocate(handle.shadow.data(), size, handle);
        return;
    }
    const auto& gl = context.functions();
    gl.glGenBuffers(1, &name);
    // The copy targets let GL copy between the buffers without reading back to the CPU and leave
    // the uniform buffer binding alone.
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    gl.glBufferData(GL_COPY_WRITE_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
    gl.glBindBuffer(GL_COPY_READ_BUFFER, source.name);
    gl.glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, size);
    gl.glBindBuffer(GL_COPY_READ_BUFFER, 0);
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

GlUniformBuffer::~GlUniformBuffer() {
    auto& stats = context.renderingStats();
    stats.uniformBuffers--;
    stats.uniformBufferMemory -= size;
    // The name is 0 for a sub-allocated block. For one with its own buffer the handle was never
    // allocated, so the release below does nothing.
    if (name)
        context.functions().glDeleteBuffers(1, &name);
    allocator.release(handle);
}

void GlUniformBuffer::count() {
    auto& stats = context.renderingStats();
    stats.uniformBuffers++;
    stats.uniformBufferMemory += size;
}

std::unique_ptr<GlUniformBuffer> GlUniformBuffer::copy() const {
    return std::make_unique<GlUniformBuffer>(CopyTag{}, *this);
}

// A shorter update changes only the front of the block. Sending 16 bytes to a sub-allocated block
// of 64 compares and replaces the first 16 in the shadow, then writes all 64 to a new range.
void GlUniformBuffer::update(const void* contents, std::uint32_t length) {
    if (length > size || (subAllocated && handle.shadow.size() < length)) {
        logMessage(LogSeverity::Error, LogEvent::General,
                   "Mismatched size given to UBO update, expected max " + std::to_string(size) + ", got " +
                       std::to_string(length));
        return;
    }
    if (subAllocated) {
        // A block whose map failed has no range yet: the same contents still need one.
        const bool same = length == 0 || std::memcmp(handle.shadow.data(), contents, length) == 0;
        if (same && handle.isAllocated())
            return;
        // Must come before allocate, which overwrites the handle: released afterwards, it would
        // give up the new range. The old bytes stay untouched for draws already issued.
        allocator.release(handle);
        std::memcpy(handle.shadow.data(), contents, length);
        allocator.allocate(handle.shadow.data(), size, handle);
    } else {
        const auto& gl = context.functions();
        gl.glBindBuffer(GL_UNIFORM_BUFFER, name);
        // This path compares nothing, so equal contents are sent and counted again.
        gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, length, contents);
        gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }
    auto& stats = context.renderingStats();
    stats.uniformBufferUpdates++;
    stats.uniformBufferUpdateBytes += length;
}

GLuint GlUniformBuffer::bindingName() const {
    if (!subAllocated)
        return name;
    return handle.isAllocated() ? allocator.bufferName(handle.page) : 0;
}

std::uint32_t GlUniformBuffer::bindingOffset() const {
    // Read the offset just before binding and do not keep it, since defragment can move the block
    // to another page.
    const auto* record = allocator.allocation(handle);
    return subAllocated && record ? record->offset : 0;
}

}  // namespace vdr::gl
