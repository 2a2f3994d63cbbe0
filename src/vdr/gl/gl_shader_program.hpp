#pragma once

#include <vdr/gfx/compiled_shader.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gl/gl_object.hpp>
#include <vdr/gl/shader_group_descriptor.hpp>
#include <vdr/gl/types.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vdr::gfx {
class Context;
class ShaderBuildParameters;
}  // namespace vdr::gfx

namespace vdr::gl {

// One linked program of one shader variant: its active attributes by attribute id, its two sampler
// locations, and its uniform blocks bound to their fixed binding points.
class GlShaderProgram final : public gfx::CompiledShader {
public:
    static constexpr std::string_view kind = "GenericGLShader";

    // Compiles "#version 300 es", the defines, the extra defines, the stage prelude and the body of each
    // stage and links them; reports to the context's observer and throws on a compile or link failure.
    static std::shared_ptr<GlShaderProgram> create(gfx::Context& context, const gfx::ShaderBuildParameters& parameters,
                                                   std::string_view firstAttribute,
                                                   std::span<const ShaderUniformBlockEntry> uniformBlocks,
                                                   std::span<const ShaderTextureEntry> textures,
                                                   std::span<const ShaderAttributeEntry> attributes,
                                                   std::string_view vertexBody, std::string_view fragmentBody,
                                                   const std::string& extraDefines);

    GlShaderProgram(UniqueProgram program, gfx::VertexAttributeArray attributes,
                    std::array<GLenum, gfx::VertexAttributeArray::slotCount> attributeTypes,
                    std::array<std::optional<GLint>, 2> samplers);

    std::string_view kindName() const override { return kind; }
    // Empty for a texture id above 1 or a sampler the linker removed.
    std::optional<GLint> getSamplerLocation(std::size_t textureId) const;
    const gfx::VertexAttributeArray& getVertexAttributes() const { return vertexAttributes; }
    const gfx::VertexAttributeArray& getInstanceAttributes() const { return instanceAttributes; }
    // The GL type the linker reported for the attribute of a slot; 0 when absent.
    GLenum getAttributeGlType(std::size_t slot) const;
    GLuint getProgramName() const { return program.get(); }
    std::uint64_t getUniqueId() const { return uniqueId; }

private:
    std::uint64_t uniqueId;
    UniqueProgram program;
    gfx::VertexAttributeArray vertexAttributes;
    gfx::VertexAttributeArray instanceAttributes;
    std::array<GLenum, gfx::VertexAttributeArray::slotCount> attributeTypes;
    std::array<std::optional<GLint>, 2> samplerLocations;
};

}  // namespace vdr::gl
