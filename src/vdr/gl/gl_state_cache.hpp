/*
 * Keeps a CPU copy of GL pipeline state, one value per setting, and is the route through which
 * callers change that state. The small structs group values that are set together. Their defaulted
 * equality compares every field, so a change to a single one makes the whole value different. Code
 * that calls GL directly for one of these settings must mark the cache dirty afterwards, or the
 * cache goes on believing its old copy.
 */
#pragma once

#include <vdr/gfx/types.hpp>
#include <vdr/gl/gl_state.hpp>
#include <vdr/gl/types.hpp>

#include <array>
#include <cstdint>

namespace vdr::gl {

struct GlFunctions;

struct GlViewport {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const GlViewport&, const GlViewport&) = default;
};

// GL masks both sides before comparing: with mask 0x0F, a ref of 0x12 is compared as 0x02. The
// mask limits the comparison only, not what is written.
struct GlStencilFunc {
    gfx::CompareFunction func = gfx::CompareFunction::Always;
    std::int32_t ref = 0;
    std::uint32_t mask = 0xFFFFFFFF;
    friend bool operator==(const GlStencilFunc&, const GlStencilFunc&) = default;
};

struct GlStencilOps {
    gfx::StencilOpType fail = gfx::StencilOpType::Keep;
    gfx::StencilOpType depthFail = gfx::StencilOpType::Keep;
    gfx::StencilOpType pass = gfx::StencilOpType::Keep;
    friend bool operator==(const GlStencilOps&, const GlStencilOps&) = default;
};

// GL clamps both ends to 0..1 and accepts a near value above the far one, which reverses depth.
struct GlDepthRange {
    float rangeNear = 0;
    float rangeFar = 1;
    friend bool operator==(const GlDepthRange&, const GlDepthRange&) = default;
};

// The default gives src * 1 + dst * 0, so blending that is enabled with it simply overwrites the
// target.
struct GlBlendFunc {
    gfx::BlendFactor src = gfx::BlendFactor::One;
    gfx::BlendFactor dst = gfx::BlendFactor::Zero;
    friend bool operator==(const GlBlendFunc&, const GlBlendFunc&) = default;
};

using GlColor = std::array<float, 4>;
using GlColorMask = std::array<bool, 4>;

// What the context believes is bound in GL. Every value starts dirty, so its
// first set always reaches GL. Render thread only.
class GlStateCache {
public:
    // Valid units are 0 to 7. GlTexture::bind checks against this before it narrows the unit to 8
    // bits.
    static constexpr std::uint8_t textureUnits = 8;

    explicit GlStateCache(const GlFunctions& gl);

    void setActiveTexture(std::uint8_t unit);
    void bindFramebuffer(GLuint name);
    void setViewport(const GlViewport& viewport);
    void setScissorTest(bool enabled);
    // Makes the unit active first.
    void bindTexture(std::uint8_t unit, GLuint name);
    void useProgram(GLuint name);
    void bindArrayBuffer(GLuint name);
    void bindVertexArray(GLuint name);
    // The element buffer of vertex array 0.
    void bindElementBuffer(GLuint name);
    void setPackAlignment(std::int32_t value);
    void setUnpackAlignment(std::int32_t value);
    void setStencilFunc(const GlStencilFunc& value);
    void setStencilMask(std::uint32_t mask);
    void setStencilTest(bool enabled);
    void setStencilOps(const GlStencilOps& ops);
    void setDepthRange(const GlDepthRange& range);
    void setDepthMask(bool mask);
    void setDepthTest(bool enabled);
    void setDepthFunc(gfx::CompareFunction func);
    void setBlend(bool enabled);
    void setBlendEquation(gfx::BlendEquation equation);
    void setBlendFunc(const GlBlendFunc& func);
    void setBlendColor(const GlColor& color);
    void setColorMask(const GlColorMask& mask);
    void setClearDepth(float depth);
    void setClearColor(const GlColor& color);
    void setClearStencil(std::int32_t value);
    void setLineWidth(float width);
    void bindRenderbuffer(GLuint name);
    void setCullFace(bool enabled);
    void setCullFaceSide(gfx::CullFaceSideType side);
    void setFrontFace(gfx::CullFaceWindingType winding);

    // Everything but the framebuffer, viewport, scissor test and renderbuffer,
    // which their users re-record or set themselves.
    void markDirty();
    // Everything, after GL was changed behind the cache's back.
    void markAllDirty();

    GlState<std::uint8_t> activeTexture{0};
    GlState<GLuint> framebuffer{0};
    // GL starts with a viewport of the window's size, not 0 x 0, so this value says nothing about
    // GL until the first set.
    GlState<GlViewport> viewport;
    GlState<bool> scissorTest{false};
    // GL keeps a separate binding for each unit, so one texture name may stand in several slots at
    // once.
    std::array<GlState<GLuint>, textureUnits> texture;
    GlState<GLuint> program{0};
    GlState<GLuint> arrayBuffer{0};
    GlState<GLuint> vertexArray{0};
    // In GL this binding belongs to the bound vertex array rather than to the context, so the
    // value does not hold while another array is bound.
    GlState<GLuint> elementBuffer{0};
    GlState<std::int32_t> packAlignment{4};
    GlState<std::int32_t> unpackAlignment{4};
    GlState<GlStencilFunc> stencilFunc;
    // Limits which stencil bits are written, unlike the mask in GlStencilFunc. glClear obeys it
    // too, as it does the depth and color masks, so a full clear needs all of them open.
    GlState<std::uint32_t> stencilMask{0xFFFFFFFF};
    GlState<bool> stencilTest{false};
    GlState<GlStencilOps> stencilOps;
    GlState<GlDepthRange> depthRange;
    GlState<bool> depthMask{true};
    GlState<bool> depthTest{false};
    GlState<gfx::CompareFunction> depthFunc{gfx::CompareFunction::Less};
    // GL's own default is disabled. Because the value starts dirty, a first setBlend(true) still
    // reaches GL although it equals this one.
    GlState<bool> blend{true};
    GlState<gfx::BlendEquation> blendEquation{gfx::BlendEquation::Add};
    GlState<GlBlendFunc> blendFunc;
    GlState<GlColor> blendColor{{0, 0, 0, 0}};
    GlState<GlColorMask> colorMask{{true, true, true, true}};
    GlState<float> clearDepth{1};
    GlState<GlColor> clearColor{{0, 0, 0, 0}};
    GlState<std::int32_t> clearStencil{0};
    GlState<float> lineWidth{1};
    GlState<GLuint> renderbuffer{0};
    GlState<bool> cullFace{false};
    GlState<gfx::CullFaceSideType> cullFaceSide{gfx::CullFaceSideType::Back};
    GlState<gfx::CullFaceWindingType> frontFace{gfx::CullFaceWindingType::CounterClockwise};

private:
    void capability(GLenum cap, bool enabled);

    // Held by reference, so the function table must outlive the cache.
    const GlFunctions& gl;
};

}  // namespace vdr::gl
