#pragma once

#include <vdr/gfx/drawable.hpp>
#include <vdr/gl/gl_vertex_attribute_binding.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr::gfx {
class UploadPass;
class VertexBufferResource;
}  // namespace vdr::gfx

namespace vdr::gl {

class GlContext;
class GlShaderProgram;
class GlUniformBufferArray;

// A drawable segment with the vertex array it is drawn through, made at its
// first upload.
class GlSegment final : public gfx::DrawSegment {
public:
    GlSegment(gfx::DrawMode mode, const gfx::Segment& segment);
    ~GlSegment() override;

    const std::unique_ptr<GlVertexArrayRecord>& getVertexArray() const { return vertexArray; }
    void setVertexArray(std::unique_ptr<GlVertexArrayRecord> value);

private:
    std::unique_ptr<GlVertexArrayRecord> vertexArray;
};

// A drawable on OpenGL ES: its geometry in GL buffers and vertex arrays,
// re-uploaded only where something changed. Render thread only.
class GlDrawable final : public gfx::Drawable {
public:
    GlDrawable(GlContext& context, std::string name);
    ~GlDrawable() override;

    void draw(gfx::DrawFrame& frame) override;
    void updateVertexAttributes(std::shared_ptr<gfx::VertexAttributeArray> attributes, std::size_t vertexCount,
                                gfx::DrawMode mode, std::shared_ptr<gfx::IndexVector> indexes,
                                const gfx::Segment* segments, std::size_t segmentCount) override;
    void setVertices(std::vector<std::uint8_t>&& data, std::size_t count, gfx::AttributeDataType type) override;
    void setIndexData(std::shared_ptr<gfx::IndexVector> indexes, gfx::DrawSegmentList&& segments) override;
    const gfx::UniformBufferArray& getUniformBuffers() const override;
    gfx::UniformBufferArray& mutableUniformBuffers() override;

    // Sends what changed since the last upload: indices, attributes, vertex arrays, textures.
    void upload(gfx::UploadPass& pass);
    void setVertexAttributeIndex(std::int32_t value);

    std::size_t getVertexCount() const;
    const std::shared_ptr<gfx::IndexVector>& getIndexData() const;
    const gfx::DrawSegmentList& getSegments() const;
    const AttributeBindings& getAttributeBindings() const;

private:
    struct Impl;

    // The program, or null after logging that there is none.
    const GlShaderProgram* program() const;

    GlContext& context;
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr::gl
