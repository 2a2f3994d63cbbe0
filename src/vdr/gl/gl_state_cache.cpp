/*
 * Keeps a copy of GL state so that repeated settings cost no GL call. The setters hand their value
 * to a GlState with a lambda that issues the call, which runs if the value differs or was marked
 * dirty. This works only while state changes go through the cache, or are recorded in it or
 * followed by a dirty mark. Dirty marking comes in two ranges: one spares the render target state,
 * the other includes it.
 */
#include <vdr/gl/gl_state_cache.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_enum.hpp>
#include <vdr/gl/gl_functions.hpp>

namespace vdr::gl {

GlStateCache::GlStateCache(const GlFunctions& gl_) : gl(gl_) {}

// Calls GL without consulting the cache, so it is meant to run inside a setter's lambda; a direct
// call would leave the cached flag stale.
void GlStateCache::capability(GLenum cap, bool enabled) {
    if (enabled)
        gl.glEnable(cap);
    else
        gl.glDisable(cap);
}

void GlStateCache::setActiveTexture(std::uint8_t unit) {
    // Units count from zero: unit 3 becomes GL_TEXTURE0 + 3.
    activeTexture.set(unit, [&](auto v) { gl.glActiveTexture(GL_TEXTURE0 + v); });
}

void GlStateCache::bindFramebuffer(GLuint name) {
    framebuffer.set(name, [&](auto v) { gl.bindFramebuffer(GL_FRAMEBUFFER, v); });
}

void GlStateCache::setViewport(const GlViewport& value) {
    viewport.set(value, [&](const auto& v) {
        gl.glViewport(v.x, v.y, static_cast<GLsizei>(v.width), static_cast<GLsizei>(v.height));
    });
}

void GlStateCache::setScissorTest(bool enabled) {
    scissorTest.set(enabled, [&](auto v) { capability(GL_SCISSOR_TEST, v); });
}

void GlStateCache::bindTexture(std::uint8_t unit, GLuint name) {
    // glBindTexture acts on the active unit, so the unit is selected first, even when the texture
    // turns out to be bound already. Binding name 7 to unit 2 twice issues at most two calls the
    // first time and none the second. An out-of-range unit throws from at() after the active unit
    // has changed.
    setActiveTexture(unit);
    texture.at(unit).set(name, [&](auto v) { gl.glBindTexture(GL_TEXTURE_2D, v); });
}

void GlStateCache::useProgram(GLuint name) {
    program.set(name, [&](auto v) { gl.glUseProgram(v); });
}

void GlStateCache::bindArrayBuffer(GLuint name) {
    arrayBuffer.set(name, [&](auto v) { gl.glBindBuffer(GL_ARRAY_BUFFER, v); });
}

void GlStateCache::bindVertexArray(GLuint name) {
    vertexArray.set(name, [&](auto v) { gl.glBindVertexArray(v); });
}

void GlStateCache::bindElementBuffer(GLuint name) {
    elementBuffer.set(name, [&](auto v) { gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, v); });
}

void GlStateCache::setPackAlignment(std::int32_t value) {
    // Sets the row alignment of pixels read back from GL: at 4, a row of 3 bytes takes up 4.
    packAlignment.set(value, [&](auto v) { gl.glPixelStorei(GL_PACK_ALIGNMENT, v); });
}

void GlStateCache::setUnpackAlignment(std::int32_t value) {
    // The same row rule for pixels uploaded to textures; GL keeps the two settings separately.
    unpackAlignment.set(value, [&](auto v) { gl.glPixelStorei(GL_UNPACK_ALIGNMENT, v); });
}

void GlStateCache::setStencilFunc(const GlStencilFunc& value) {
    // One GL call sets all three parts, so they are cached as one value and a new reference alone
    // reissues the whole call.
    stencilFunc.set(value, [&](const auto& v) { gl.glStencilFunc(toGL(v.func), v.ref, v.mask); });
}

void GlStateCache::setStencilMask(std::uint32_t mask) {
    // The mask also limits stencil clears, so a full clear needs all bits enabled first.
    stencilMask.set(mask, [&](auto v) { gl.glStencilMask(v); });
}

void GlStateCache::setStencilTest(bool enabled) {
    stencilTest.set(enabled, [&](auto v) { capability(GL_STENCIL_TEST, v); });
}

void GlStateCache::setStencilOps(const GlStencilOps& ops) {
    // The order is fixed by glStencilOp: stencil test failed, depth test failed, both passed.
    stencilOps.set(ops, [&](const auto& v) { gl.glStencilOp(toGL(v.fail), toGL(v.depthFail), toGL(v.pass)); });
}

void GlStateCache::setDepthRange(const GlDepthRange& range) {
    depthRange.set(range, [&](const auto& v) { gl.glDepthRangef(v.rangeNear, v.rangeFar); });
}

void GlStateCache::setDepthMask(bool mask) {
    // Depth clears obey this mask too; with it off, clearing leaves the depth buffer unchanged.
    depthMask.set(mask, [&](auto v) { gl.glDepthMask(v ? GL_TRUE : GL_FALSE); });
}

void GlStateCache::setDepthTest(bool enabled) {
    // Disabling the test also stops depth writes from draws, whatever the depth mask says.
    depthTest.set(enabled, [&](auto v) { capability(GL_DEPTH_TEST, v); });
}

void GlStateCache::setDepthFunc(gfx::CompareFunction func) {
    depthFunc.set(func, [&](auto v) { gl.glDepthFunc(toGL(v)); });
}

void GlStateCache::setBlend(bool enabled) {
    blend.set(enabled, [&](auto v) { capability(GL_BLEND, v); });
}

void GlStateCache::setBlendEquation(gfx::BlendEquation equation) {
    blendEquation.set(equation, [&](auto v) { gl.glBlendEquation(toGL(v)); });
}

void GlStateCache::setBlendFunc(const GlBlendFunc& func) {
    // One pair of factors serves both colour and alpha.
    blendFunc.set(func, [&](const auto& v) { gl.glBlendFunc(toGL(v.src), toGL(v.dst)); });
}

void GlStateCache::setBlendColor(const GlColor& color) {
    // Has an effect only with blend factors that refer to the constant colour.
    blendColor.set(color, [&](const auto& v) { gl.glBlendColor(v[0], v[1], v[2], v[3]); });
}

void GlStateCache::setColorMask(const GlColorMask& mask) {
    // Applies to colour clears as well as draws.
    colorMask.set(mask, [&](const auto& v) { gl.glColorMask(v[0], v[1], v[2], v[3]); });
}

void GlStateCache::setClearDepth(float depth) {
    // Clear values are merely stored by GL and used by the next clear, so they must be set before
    // it.
    clearDepth.set(depth, [&](auto v) { gl.glClearDepthf(v); });
}

void GlStateCache::setClearColor(const GlColor& color) {
    clearColor.set(color, [&](const auto& v) { gl.glClearColor(v[0], v[1], v[2], v[3]); });
}

void GlStateCache::setClearStencil(std::int32_t value) {
    clearStencil.set(value, [&](auto v) { gl.glClearStencil(v); });
}

void GlStateCache::setLineWidth(float width) {
    lineWidth.set(width, [&](auto v) { gl.glLineWidth(v); });
}

void GlStateCache::bindRenderbuffer(GLuint name) {
    renderbuffer.set(name, [&](auto v) { gl.glBindRenderbuffer(GL_RENDERBUFFER, v); });
}

void GlStateCache::setCullFace(bool enabled) {
    cullFace.set(enabled, [&](auto v) { capability(GL_CULL_FACE, v); });
}

void GlStateCache::setCullFaceSide(gfx::CullFaceSideType side) {
    // The side matters only while face culling is enabled, and which side a triangle shows depends
    // on the winding set by setFrontFace().
    cullFaceSide.set(side, [&](auto v) { gl.glCullFace(toGL(v)); });
}

void GlStateCache::setFrontFace(gfx::CullFaceWindingType winding) {
    frontFace.set(winding, [&](auto v) { gl.glFrontFace(toGL(v)); });
}

// For use after other code may have changed GL state. Cached values stay readable, but the next
// set of each marked item issues its call even for an equal value. Framebuffer, viewport, scissor
// test and renderbuffer are left alone, so bindings recorded for them survive. A newly added state
// must be marked here or in markAllDirty(), or a needed call could be skipped.
void GlStateCache::markDirty() {
    activeTexture.setDirty();
    for (auto& unit : texture)
        unit.setDirty();
    program.setDirty();
    arrayBuffer.setDirty();
    vertexArray.setDirty();
    elementBuffer.setDirty();
    packAlignment.setDirty();
    unpackAlignment.setDirty();
    stencilFunc.setDirty();
    stencilMask.setDirty();
    stencilTest.setDirty();
    stencilOps.setDirty();
    depthRange.setDirty();
    depthMask.setDirty();
    depthTest.setDirty();
    depthFunc.setDirty();
    blend.setDirty();
    blendEquation.setDirty();
    blendFunc.setDirty();
    blendColor.setDirty();
    colorMask.setDirty();
    clearDepth.setDirty();
    clearColor.setDirty();
    clearStencil.setDirty();
    lineWidth.setDirty();
    cullFace.setDirty();
    cullFaceSide.setDirty();
    frontFace.setDirty();
}

// Also discards trust in the four items markDirty() spares. Record host bindings after this call,
// not before, since it marks recorded values dirty again.
void GlStateCache::markAllDirty() {
    markDirty();
    framebuffer.setDirty();
    viewport.setDirty();
    scissorTest.setDirty();
    renderbuffer.setDirty();
}

}  // namespace vdr::gl
