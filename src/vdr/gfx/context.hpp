#pragma once

#include <vdr/gfx/render_statistics.hpp>
#include <vdr/gfx/types.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vdr::gfx {

class CommandRecorder;
class CompiledShader;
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
    virtual void restoreDefaultState(const DepthMode& depth, const ColorMode& color) = 0;
    // The group's variant with every data-driven property from attributes and "a_pos" at location 0;
    // empty when the registry has no such group.
    virtual std::shared_ptr<CompiledShader> findGroupShader(const ShaderRegistry& registry, const std::string& name);

    RenderStatistics& renderingStats() { return stats; }
    const RenderStatistics& renderingStats() const { return stats; }

protected:
    RenderStatistics stats;
};

}  // namespace vdr::gfx
