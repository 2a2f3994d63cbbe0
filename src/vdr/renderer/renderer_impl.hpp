#pragma once

#include <vdr/gfx/context_observer.hpp>
#include <vdr/renderer/renderer.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vdr {

class PackedTextureAtlas;
class RenderTree;
class SharedDrawResources;
class ClippingMaskGeometry;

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
    void render(const RenderTree& tree, const std::shared_ptr<UpdateParameters>& parameters);

    void onPreCompileShader(int shaderID, int backendType, const std::string& defines) override;
    void onPostCompileShader(int shaderID, int backendType, const std::string& defines) override;
    void onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) override;

    std::unique_ptr<RenderTreeSource> scene;
    // Handed to every tile of a frame; replaced when a new style starts loading.
    std::shared_ptr<PackedTextureAtlas> atlas;
    // Made at the first frame: the shader registry and the constant geometry.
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
