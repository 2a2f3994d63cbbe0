#pragma once

#include <vdr/gfx/types.hpp>
#include <vdr/gl/lru.hpp>
#include <vdr/gl/types.hpp>

#include <cstdint>
#include <set>
#include <unordered_map>

namespace vdr::gl {

class GlContext;

struct GlTextureDescriptor {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    gfx::TexturePixelType format = gfx::TexturePixelType::RGBA;
    gfx::TextureChannelDataType type = gfx::TextureChannelDataType::UnsignedByte;

    std::uint32_t bytes() const;
    friend bool operator==(const GlTextureDescriptor&, const GlTextureDescriptor&) = default;
};

// Keeps released textures for the next request of the same size and format,
// deleting the least recently released first once the pool passes its budget.
// Render thread only.
class GlTexturePool {
public:
    GlTexturePool(GlContext& context, std::uint32_t budget);

    GLuint allocate(const GlTextureDescriptor& descriptor);
    // A name the pool never made is logged and skipped: releases run inside
    // sweeps that must not throw.
    void release(GLuint name) noexcept;
    // Deletes every free texture.
    void shrink();

    std::uint32_t bytes() const { return totalBytes; }
    std::size_t freeCount() const { return lru.size(); }

private:
    struct DescriptorHash {
        std::size_t operator()(const GlTextureDescriptor& d) const;
    };
    struct Entry {
        std::set<GLuint> free;
        std::set<GLuint> inUse;
    };

    void trim();
    void destroy(GLuint name);

    GlContext& context;
    const std::uint32_t budget;
    std::uint32_t totalBytes = 0;
    std::unordered_map<GlTextureDescriptor, Entry, DescriptorHash> entries;
    std::unordered_map<GLuint, GlTextureDescriptor> descriptors;
    // Free names, most recently released at the front.
    LRU<GLuint> lru;
};

}  // namespace vdr::gl
