#pragma once

#include <vdr/gfx/render_statistics.hpp>
#include <vdr/gfx/types.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vdr::gfx {

class CommandRecorder;
class CompiledShader;
class DrawableBuilder;
class Texture2D;
class UniformBuffer;
class UniformBufferArray;
class VertexAttributeArray;
class ShaderRegistry;
class ContextObserver;
class OffscreenSurface;
struct ColorMode;
struct DepthMode;

// Makes every graphics object, brackets frames and frees objects lazily.
// Render thread only, with the host's graphics context current.
class Context {
public:
    virtual ~Context() = default;
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Null restores the observer that ignores everything.
    virtual void attachObserver(ContextObserver* observer) = 0;
    virtual void startFrame() = 0;
    virtual void finishFrame() = 0;
    virtual void deleteAbandonedObjects() = 0;
    virtual void releaseMemory() = 0;
    virtual std::unique_ptr<OffscreenSurface> makeOffscreenSurface(std::uint32_t width, std::uint32_t height,
                                                                   TextureChannelDataType type) = 0;
    virtual std::unique_ptr<CommandRecorder> makeCommandRecorder() = 0;
    // Returns the number of stencil clears so far.
    virtual std::int32_t clearStencil(std::int32_t value) = 0;
    // For code that changed graphics state behind the context's back.
    virtual void markStateDirty() = 0;
    // The widest and tallest texture the driver takes, in pixels; 0 when unknown.
    virtual std::uint32_t maxTextureSize() const = 0;
    // Eleven empty slots of the backend's kind of attribute.
    virtual std::shared_ptr<VertexAttributeArray> makeVertexAttributeArray() const = 0;
    virtual std::unique_ptr<DrawableBuilder> makeDrawableBuilder(std::string name) = 0;
    // A block holding a copy of `size` bytes of `data` (zeros when null).
    virtual std::shared_ptr<UniformBuffer> makeUniformBuffer(const void* data, std::size_t size,
                                                             bool persistent = false) = 0;
    // Five empty slots.
    virtual std::unique_ptr<UniformBufferArray> makeUniformBufferArray() = 0;
    virtual std::shared_ptr<Texture2D> makeTexture() = 0;
    virtual void restoreDefaultState(const DepthMode& depth, const ColorMode& color) = 0;
    // The group's variant with every data-driven property from attributes and "a_pos" at location 0;
    // empty when the registry has no such group.
    virtual std::shared_ptr<CompiledShader> findGroupShader(const ShaderRegistry& registry, const std::string& name);
    // Updates the buffer in place and returns false, or, when the slot is empty, fills it and returns true.
    bool storeUniformBuffer(std::shared_ptr<UniformBuffer>& buffer, const void* data, std::size_t size);
    // The frame-wide blocks; slot i is bound to binding point i.
    virtual UniformBufferArray& frameUniformBuffers() = 0;
    virtual const UniformBufferArray& frameUniformBuffers() const = 0;
    virtual void bindFrameUniformBuffers() = 0;
    virtual void unbindFrameUniformBuffers() = 0;

    RenderStatistics& renderingStats() { return stats; }
    const RenderStatistics& renderingStats() const { return stats; }

protected:
    RenderStatistics stats;
};

}  // namespace vdr::gfx
