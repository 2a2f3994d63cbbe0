#pragma once

#include <vdr/gfx/context_observer.hpp>
#include <vdr/renderer/renderer.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vdr {

class ClippingMaskGeometry;
class RenderTree;
class SharedDrawResources;

class Renderer::Impl final : public gfx::ContextObserver {
public:
    enum class RenderState : std::uint32_t {
        Never = 0,
        Partial = 1,
        Fully = 2,
    };

    Impl(gfx::RendererBackend& backend, float pixelRatio, std::unique_ptr<RenderTreeSource> scene);
    ~Impl() override;

    void setObserver(RendererObserver* observer);
    // The frame passes over one tree.
    void render(const RenderTree& tree, const UpdateParameters& parameters);

    void onPreCompileShader(int shaderID, int backendType, const std::string& defines) override;
    void onPostCompileShader(int shaderID, int backendType, const std::string& defines) override;
    void onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) override;

    std::unique_ptr<RenderTreeSource> scene;
    // Made at the first frame; the clipping masks draw its tile square.
    std::unique_ptr<SharedDrawResources> staticData;
    std::unique_ptr<ClippingMaskGeometry> clippingMasks;
    gfx::RendererBackend& backend;
    RendererObserver* observer;
    const float pixelRatio;
    bool lastStyleLoaded = false;
    RenderState renderState = RenderState::Never;
    std::uint64_t frameCount = 0;
};

}  // namespace vdr
