/*
 * Holds the uniform blocks for a draw, one shared buffer per slot. Single-slot calls check the
 * slot against `slotCount` before indexing, so a slot out of range reads as null and stores
 * nothing. What depends on the backend goes through the context or the virtual `copy`.
 */
#include <vdr/gfx/uniform_buffer_array.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/uniform_buffer.hpp>

namespace vdr::gfx {

namespace {
// `get` and `set` return references, so the null result needs an object that outlives the call.
const std::shared_ptr<UniformBuffer> emptyBuffer;
}  // namespace

UniformBufferArray::UniformBufferArray(UniformBufferArray&& other) noexcept : buffers(std::move(other.buffers)) {}

UniformBufferArray& UniformBufferArray::operator=(UniformBufferArray&& other) noexcept {
    buffers = std::move(other.buffers);
    return *this;
}

const std::shared_ptr<UniformBuffer>& UniformBufferArray::get(std::size_t slot) const {
    return slot < slotCount ? buffers[slot] : emptyBuffer;
}

const std::shared_ptr<UniformBuffer>& UniformBufferArray::set(std::size_t slot, std::shared_ptr<UniformBuffer> buffer) {
    if (slot >= slotCount)
        return emptyBuffer;
    buffers[slot] = std::move(buffer);
    return buffers[slot];
}

void UniformBufferArray::createOrUpdate(std::size_t slot, const void* data, std::size_t size, Context& context,
                                        bool persistent) {
    if (slot >= slotCount)
        return;
    auto& buffer = buffers[slot];
    // Other holders of this pointer see an in-place update; after a replacement they keep the old
    // buffer.
    if (buffer && buffer->getSize() == size) {
        buffer->update(data, static_cast<std::uint32_t>(size));
        return;
    }
    buffer = context.makeUniformBuffer(data, size, persistent);
}

void UniformBufferArray::clear() {
    for (auto& buffer : buffers)
        buffer.reset();
}

void UniformBufferArray::copyFrom(const UniformBufferArray& other) {
    // A slot empty in `other` is emptied here too, so no earlier buffer survives.
    for (std::size_t slot = 0; slot < slotCount; ++slot)
        buffers[slot] = other.buffers[slot] ? std::shared_ptr<UniformBuffer>(copy(*other.buffers[slot])) : nullptr;
}

}  // namespace vdr::gfx
