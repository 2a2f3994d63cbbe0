#pragma once

#include <vdr/gfx/compiled_shader.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gl/gl_object.hpp>
#include <vdr/gl/types.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

namespace vdr::gfx {
class ShaderRegistry;
}  // namespace vdr::gfx

namespace vdr::gl {

// One compiled instance of the clipping-mask program.
struct ClippingMaskProgramInstance {
    UniqueProgram program;
    GLint positionLocation = -1;
    GLint matrixLocation = -1;
};

// Writes tile clipping masks into the stencil buffer; the one program outside the shader groups. It
// keeps the renderer's parameters with its own two bodies; the mask drawing compiles its instances.
class ClippingMaskProgram final : public gfx::CompiledShader {
public:
    static constexpr std::string_view kind = "ClippingMaskProgram";
    static constexpr std::string_view vertexBody =
        "layout (location = 0) in vec2 a_pos;\n"
        "uniform mat4 u_matrix;\n"
        "void main() {\n"
        "    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);\n"
        "}\n";
    static constexpr std::string_view fragmentBody =
        "void main() {\n"
        "    fragColor = vec4(1.0, 1.0, 1.0, 1.0);\n"
        "}\n";

    // Throws "Unsupported rendering backend!" unless the process renders with OpenGL.
    static std::shared_ptr<ClippingMaskProgram> create(const gfx::ShaderBuildParameters& parameters);

    explicit ClippingMaskProgram(const gfx::ShaderBuildParameters& parameters);
    ~ClippingMaskProgram() override;

    std::string_view kindName() const override { return kind; }
    const gfx::ShaderBuildParameters& getParameters() const { return parameters; }
    std::map<std::uint8_t, std::unique_ptr<ClippingMaskProgramInstance>>& getInstances() { return instances; }

private:
    const gfx::ShaderBuildParameters parameters;
    std::map<std::uint8_t, std::unique_ptr<ClippingMaskProgramInstance>> instances;
};

// Puts the program into the registry's own group; throws
// "Failed to register ClippingMaskProgram with shader registry!" when one is there already.
void registerClippingMaskProgram(gfx::ShaderRegistry& registry, const gfx::ShaderBuildParameters& parameters);

}  // namespace vdr::gl
