#pragma once

#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gl/gl_object.hpp>
#include <vdr/gl/gl_state.hpp>
#include <vdr/gl/types.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace vdr::gl {

class GlVertexBufferResource;

// Where one attribute location reads its values.
struct AttributeBinding {
    gfx::AttributeDataType dataType = 0;
    std::uint32_t attributeOffset = 0;
    std::uint32_t vertexStride = 0;
    const GlVertexBufferResource* buffer = nullptr;
    std::uint32_t vertexOffset = 0;
    // The buffer's serial: a buffer made after another went may take its address.
    std::uint64_t bufferSerial = 0;

    friend bool operator==(const AttributeBinding&, const AttributeBinding&) = default;
};
using AttributeBindings = std::vector<std::optional<AttributeBinding>>;

// What GL holds for one location of a vertex array.
struct AttributeBindingRecord {
    std::optional<AttributeBinding> binding;
    bool dirty = true;
    std::uint32_t location = 0;
};

// A vertex array and what was last applied to it, so unchanged attributes cost no call.
struct GlVertexArrayRecord {
    UniqueVertexArray vertexArray;
    GlState<GLuint> elementBuffer{0};
    std::vector<AttributeBindingRecord> attributes;
};

struct GlVertexFormat {
    GLint components = 0;
    GLenum type = 0;
};

// The GL component count and type of an attribute data type code.
GlVertexFormat vertexFormat(gfx::AttributeDataType dataType);

}  // namespace vdr::gl
