#pragma once

#include <vdr/gfx/context.hpp>
#include <vdr/gl/gl_functions.hpp>
#include <vdr/gl/gl_object.hpp>
#include <vdr/gl/gl_state_cache.hpp>
#include <vdr/gl/types.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdr::gfx {
struct CullFaceMode;
struct DrawMode;
struct StencilMode;
}  // namespace vdr::gfx

namespace vdr::gl {

class GlFence;
class GlIndexBufferResource;
class GlRendererBackend;
struct GlVertexArrayRecord;
struct AttributeBinding;
class GlTexturePool;
class GlUniformBufferAllocator;
class GlUniformBufferArray;

// The graphics context on OpenGL ES 3.0: every GL call goes through its
// function table and every state change through its cache. Render thread
// only, with the host's GL context current.
class GlContext final : public gfx::Context {
public:
    static constexpr std::uint32_t texturePoolBudget = 16 * 1024 * 1024;

    GlContext(GlRendererBackend& backend, const GlFunctions& functions);
    ~GlContext() override;

    // gfx::Context
    void attachObserver(gfx::ContextObserver* observer) override;
    void startFrame() override;
    void finishFrame() override;
    void deleteAbandonedObjects() override;
    void releaseMemory() override;
    std::unique_ptr<gfx::OffscreenSurface> makeOffscreenSurface(std::uint32_t width, std::uint32_t height,
                                                                gfx::TextureChannelDataType type) override;
    std::unique_ptr<gfx::CommandRecorder> makeCommandRecorder() override;
    std::int32_t clearStencil(std::int32_t value) override;
    void markStateDirty() override;
    std::uint32_t maxTextureSize() const override { return maxTextureSize_; }
    std::shared_ptr<gfx::VertexAttributeArray> makeVertexAttributeArray() const override;
    std::unique_ptr<gfx::DrawableBuilder> makeDrawableBuilder(std::string name) override;
    std::shared_ptr<gfx::UniformBuffer> makeUniformBuffer(const void* data, std::size_t size,
                                                          bool persistent = false) override;
    std::unique_ptr<gfx::UniformBufferArray> makeUniformBufferArray() override;
    std::shared_ptr<gfx::Texture2D> makeTexture() override;
    gfx::UniformBufferArray& frameUniformBuffers() override;
    const gfx::UniformBufferArray& frameUniformBuffers() const override;
    void bindFrameUniformBuffers() override;
    void unbindFrameUniformBuffers() override;
    void restoreDefaultState(const gfx::DepthMode& depth, const gfx::ColorMode& color) override;

    const GlFunctions& functions() const { return gl; }
    GlStateCache& state() { return cache; }
    GlRendererBackend& getBackend() { return backend; }
    gfx::ContextObserver& getObserver() { return *observer; }
    GlTexturePool& texturePool() { return *pool; }
    GlUniformBufferAllocator& uniformBufferAllocator() { return *allocator; }
    const std::shared_ptr<GlFence>& currentFrameFence() const { return frameFence; }
    std::int32_t getMaxVertexAttributes() const { return maxVertexAttributes; }

    // Looks up the debug-output functions when the implementation offers them.
    void initializeExtensions(const GlProcLookup& lookup);
    void enableDebugOutput();
    bool hasDebugOutput() const;
    // The renderer text of the first context in this process; empty before.
    static std::string gpuIdentifier();
    static void debugMessageCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                     const GLchar* message, const void* userParam);

    void clear(std::optional<std::array<float, 4>> color, std::optional<float> depth,
               std::optional<std::int32_t> stencil);
    void applyDepthMode(const gfx::DepthMode& mode);
    void applyStencilMode(const gfx::StencilMode& mode);
    void applyColorMode(const gfx::ColorMode& mode);
    void applyCullFaceMode(const gfx::CullFaceMode& mode);
    void drawElements(const gfx::DrawMode& mode, std::size_t indexOffset, std::size_t indexCount);

    // Both throw, after logging the compiler's or linker's log, when GL refuses the source.
    void compileShader(UniqueShader& shader, GLenum type, const std::string& source);
    // The source given to GL in pieces, in order.
    void compileShader(UniqueShader& shader, GLenum type, std::span<const std::string_view> pieces);
    void createProgram(UniqueProgram& program, GLuint vertexShader, GLuint fragmentShader,
                       const char* location0Attribute);
    std::optional<GLint> attributeLocation(GLuint program, const char* name) const;
    UniqueRenderbuffer makeRenderbuffer(gfx::RenderbufferPixelType format, std::uint32_t width, std::uint32_t height);

    // Drains glGetError; empty when there was no error.
    std::string checkError();
    // Throws one of the "Couldn't create framebuffer: " errors when incomplete.
    void checkFramebuffer();
    UniqueFramebuffer createFramebuffer(GLuint texture);
    // Bytes of the bound framebuffer, 4 a pixel for RGBA (format 0), else 1.
    std::unique_ptr<std::uint8_t[]> readFramebuffer(std::uint32_t width, std::uint32_t height, std::uint8_t format,
                                                    bool flip);

    void queueAbandonedName(GlObjectKind kind, GLuint name);

    // A new vertex array with nothing applied to it yet.
    std::unique_ptr<GlVertexArrayRecord> makeVertexArray();

    // Applies the bindings to the record's vertex array; locations whose binding did not change cost no call.
    void bindVertexAttributes(GlVertexArrayRecord& record, const GlIndexBufferResource* indexBuffer,
                              const std::vector<std::optional<AttributeBinding>>& bindings);

private:
    const GlFunctions gl;
    std::int32_t maxVertexAttributes = 0;
    std::uint32_t maxTextureSize_ = 0;
    gfx::ContextObserver* observer;
    GlRendererBackend& backend;
    bool cleanupOnDestroy = true;
    struct DebugFunctions {
        GlProc control = nullptr;
        GlProc callback = nullptr;
    };
    std::optional<DebugFunctions> debugging;
    std::shared_ptr<GlFence> frameFence;
    std::unique_ptr<GlUniformBufferAllocator> allocator;
    std::unique_ptr<GlUniformBufferArray> frameBuffers;
    std::int32_t frameCounter = 0;
    GlStateCache cache;
    std::array<std::vector<GLuint>, 7> abandoned;
    std::unique_ptr<GlTexturePool> pool;
};

template <GlObjectKind Kind>
void GlObject<Kind>::release() {
    if (owned && context && (Kind != GlObjectKind::VertexArray || name != 0))
        context->queueAbandonedName(Kind, name);
    owned = false;
}

}  // namespace vdr::gl
