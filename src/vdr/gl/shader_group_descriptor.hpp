#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vdr::gl {

// A uniform block a program binds to a fixed binding point (the id equals the binding).
struct ShaderUniformBlockEntry {
    std::string_view name;
    std::int32_t id;
    std::int32_t binding;
};

// A sampler uniform and the drawable texture slot (0 or 1) it reads.
struct ShaderTextureEntry {
    std::string_view name;
    std::int32_t id;
};

// A vertex attribute; its position in the table is its location, the id its slot in a drawable's attribute array.
struct ShaderAttributeEntry {
    std::string_view name;
    std::int32_t id;
};

// A uniform block and its std140 size in bytes.
struct ShaderUniformBlockLayout {
    std::string_view name;
    std::uint32_t size;
};

// The constants that tell one built-in shader group from another; the GLSL bodies are assembled after the
// version line, the defines and the stage prelude.
struct ShaderGroupDescriptor {
    std::string_view name;
    std::int32_t shaderId;
    std::string_view firstAttribute;
    std::string_view vertexSource;
    std::string_view fragmentSource;
    std::span<const ShaderUniformBlockEntry> uniformBlocks;
    std::span<const ShaderTextureEntry> textures;
    std::span<const ShaderAttributeEntry> attributes;
    // The attributes whose properties a variant may pass as uniforms instead.
    std::span<const ShaderAttributeEntry> uniformProperties;
};

}  // namespace vdr::gl
