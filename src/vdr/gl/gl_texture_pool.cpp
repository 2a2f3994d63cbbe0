/*
 * Recycles GL textures by exact descriptor. A name is in use or free within its descriptor's
 * entry, and the free ones are also in the LRU list, the sole source of names to delete.
 * Allocation prefers a free match and otherwise creates a texture; release moves the name back to
 * the free side. Both creation and release then trim the pool towards its budget.
 */
#include <vdr/gl/gl_texture_pool.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_enum.hpp>
#include <vdr/util/logging.hpp>

#include <string>

namespace vdr::gl {

// A 256 x 256 RGBA HalfFloat texture counts 256 * 256 * 4 * 2 = 524288 bytes. Adding and
// subtracting both use this, so the totals stay balanced.
std::uint32_t GlTextureDescriptor::bytes() const {
    const std::uint32_t channels = format == gfx::TexturePixelType::RGBA ? 4
                                   : static_cast<unsigned>(format) <= 4  ? 1
                                                                         : 0;
    std::uint32_t channelBytes = 1;
    if (type == gfx::TextureChannelDataType::HalfFloat)
        channelBytes = 2;
    else if (type == gfx::TextureChannelDataType::Float)
        channelBytes = 4;
    return width * height * channels * channelBytes;
}

// Covers the same four fields as the equality, so equal descriptors hash alike. Multiplying
// between fields makes their order matter: 256 x 512 and 512 x 256 get different seeds.
std::size_t GlTexturePool::DescriptorHash::operator()(const GlTextureDescriptor& d) const {
    std::size_t seed = d.width;
    seed = seed * 1000003u ^ d.height;
    seed = seed * 1000003u ^ static_cast<std::size_t>(d.format);
    seed = seed * 1000003u ^ static_cast<std::size_t>(d.type);
    return seed;
}

GlTexturePool::GlTexturePool(GlContext& context_, std::uint32_t budget_) : context(context_), budget(budget_) {}

GLuint GlTexturePool::allocate(const GlTextureDescriptor& descriptor) {
    auto& stats = context.renderingStats();
    stats.textures++;
    if (auto it = entries.find(descriptor); it != entries.end() && !it->second.free.empty()) {
        // The set is ordered, so the lowest free name is reused, with its old pixels and
        // parameters still in it.
        const GLuint name = *it->second.free.begin();
        it->second.free.erase(it->second.free.begin());
        it->second.inUse.insert(name);
        // A name in use must leave the list, or trim could delete a texture that is being drawn
        // with.
        lru.remove(name);
        return name;
    }
    const auto& gl = context.functions();
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    // glTexImage2D acts on the bound texture. Going through the cache keeps its record right; the
    // new texture stays bound on unit 0.
    context.state().bindTexture(0, name);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat(descriptor.format, descriptor.type)),
                    static_cast<GLsizei>(descriptor.width), static_cast<GLsizei>(descriptor.height), 0,
                    toGL(descriptor.format), toGL(descriptor.type), nullptr);
    stats.totalTextures++;
    descriptors[name] = descriptor;
    entries[descriptor].inUse.insert(name);
    totalBytes += descriptor.bytes();
    stats.textureMemory += descriptor.bytes();
    trim();
    return name;
}

void GlTexturePool::release(GLuint name) noexcept {
    const auto found = descriptors.find(name);
    if (found == descriptors.end()) {
        logMessage(LogSeverity::Warning, LogEvent::OpenGL,
                   "Texture pool asked to release texture " + std::to_string(name) + " it does not hold");
        return;
    }
    // The entry still exists here, because destroy erases one only when both of its sets are
    // empty.
    auto& entry = entries[found->second];
    entry.inUse.erase(name);
    entry.free.insert(name);
    lru.touch(name);
    // May delete the texture just released, if it is the only free one and the pool is over
    // budget.
    trim();
}

void GlTexturePool::shrink() {
    while (!lru.empty())
        destroy(lru.evict());
}

// Textures in use are not in the list, so the total can stay above the budget. With a budget of
// 100, 90 bytes in use and 30 free, the free ones go and 90 remain.
void GlTexturePool::trim() {
    while (budget < totalBytes && !lru.empty())
        destroy(lru.evict());
}

void GlTexturePool::destroy(GLuint name) {
    const auto found = descriptors.find(name);
    if (found == descriptors.end())
        return;
    // Copied because erasing the map element would destroy the descriptor, which is needed for the
    // entry lookup and the byte count.
    const GlTextureDescriptor descriptor = found->second;
    descriptors.erase(found);
    lru.remove(name);
    if (auto it = entries.find(descriptor); it != entries.end()) {
        it->second.free.erase(name);
        if (it->second.free.empty() && it->second.inUse.empty())
            entries.erase(it);
    }
    totalBytes -= descriptor.bytes();
    auto& stats = context.renderingStats();
    stats.textureMemory -= descriptor.bytes();
    context.functions().glDeleteTextures(1, &name);
    stats.totalTextures--;
}

}  // namespace vdr::gl
