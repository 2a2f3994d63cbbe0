#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vdr::gfx {

class Context;
class UniformBuffer;

// Five uniform blocks by binding slot: slot i is binding point i. Layer groups,
// drawables and the context's frame blocks each own one. Render thread only.
class UniformBufferArray {
public:
    static constexpr std::size_t slotCount = 5;

    UniformBufferArray() = default;
    UniformBufferArray(UniformBufferArray&& other) noexcept;
    UniformBufferArray& operator=(UniformBufferArray&& other) noexcept;
    UniformBufferArray(const UniformBufferArray&) = delete;
    UniformBufferArray& operator=(const UniformBufferArray&) = delete;
    virtual ~UniformBufferArray() = default;

    // The slot's buffer, or the shared empty pointer beyond slot 4.
    const std::shared_ptr<UniformBuffer>& get(std::size_t slot) const;
    // Stores into slots 0 to 4 and returns the slot; beyond them nothing is stored.
    virtual const std::shared_ptr<UniformBuffer>& set(std::size_t slot, std::shared_ptr<UniformBuffer> buffer);
    // Updates the slot's buffer in place while its size matches; otherwise asks the context for a new one.
    virtual void createOrUpdate(std::size_t slot, const void* data, std::size_t size, Context& context,
                                bool persistent = false);
    template <typename Block>
    void createOrUpdate(std::size_t slot, const Block& block, Context& context, bool persistent = false) {
        createOrUpdate(slot, &block, sizeof(Block), context, persistent);
    }
    // Binds every present buffer to its slot for a draw.
    virtual void bind() = 0;
    // Empties every slot.
    void clear();
    // A new buffer of the backend's kind holding a copy of the given one.
    virtual std::unique_ptr<UniformBuffer> copy(const UniformBuffer& buffer) = 0;
    // Every present slot of `other` copied through `copy` into this array's slot.
    void copyFrom(const UniformBufferArray& other);

private:
    std::array<std::shared_ptr<UniformBuffer>, slotCount> buffers;
};

}  // namespace vdr::gfx
