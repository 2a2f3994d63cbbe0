#pragma once

#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gl/types.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vdr::gl {

// A vertex attribute that knows the GL type of the program attribute it feeds
// and keeps the byte image of its values in that type.
class GlVertexAttribute final : public gfx::VertexAttribute {
public:
    GlVertexAttribute(std::int32_t index, gfx::AttributeDataType dataType, std::size_t count);
    explicit GlVertexAttribute(const gfx::VertexAttribute& other);

    GLenum getGLType() const { return glType; }
    void setGLType(GLenum type) { glType = type; }
    virtual std::int32_t getStride() const { return strideOf(glType); }
    // Bytes of one element in a vertex buffer; three-component vectors take 16.
    static std::int32_t strideOf(GLenum type);
    // Writes the element as the GL type; false, leaving the bytes as they were, when it does not convert.
    static bool convertElement(GLenum type, const gfx::VertexAttributeValue& element, std::uint8_t* out);
    // Every element of any attribute converted to the type, unconvertible ones as zeros.
    static void convertAll(const gfx::VertexAttribute& attribute, GLenum type, std::vector<std::uint8_t>& out);

    // The byte image for the type, rebuilt unless reuse is allowed and the values did not change since
    // `lastUpdate` (a shared view by its vector's time, others by their dirty mark).
    const std::vector<std::uint8_t>& getRaw(GLenum type, std::optional<double> lastUpdate, bool reuse);

private:
    GLenum glType = 0;
    std::vector<std::uint8_t> raw;
};

// Vertex attribute arrays whose attributes are GL ones.
class GlVertexAttributeArray final : public gfx::VertexAttributeArray {
public:
    std::unique_ptr<gfx::VertexAttribute> makeAttribute(std::int32_t index, gfx::AttributeDataType dataType,
                                                        std::size_t count) const override;
    std::unique_ptr<gfx::VertexAttribute> copyAttribute(const gfx::VertexAttribute& attribute) const override;
};

}  // namespace vdr::gl
