/*
 * Builds the clipping-mask program from the caller's build parameters plus its own shader bodies,
 * and adds it to the shader registry's embedded group. Registration goes through `create`, so the
 * backend check comes before construction.
 */
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gl/clipping_mask_program.hpp>

#include <stdexcept>
#include <string>

namespace vdr::gl {

namespace {

gfx::BackendType processBackend() {
    static const gfx::BackendType backend = gfx::BackendType::OpenGL;
    return backend;
}

}  // namespace

std::shared_ptr<ClippingMaskProgram> ClippingMaskProgram::create(const gfx::ShaderBuildParameters& parameters) {
    if (processBackend() != gfx::BackendType::OpenGL)
        throw std::runtime_error("Unsupported rendering backend!");
    return std::make_shared<ClippingMaskProgram>(parameters);
}

// Nothing is compiled here and `instances` starts empty. The bodies are copied into strings
// because `ShaderSource` owns its text.
ClippingMaskProgram::ClippingMaskProgram(const gfx::ShaderBuildParameters& parameters_)
    : parameters(parameters_.withDefaultSource(
          {gfx::BackendType::OpenGL, std::string(vertexBody), std::string(fragmentBody)})) {}

ClippingMaskProgram::~ClippingMaskProgram() = default;

void registerClippingMaskProgram(gfx::ShaderRegistry& registry, const gfx::ShaderBuildParameters& parameters) {
    auto program = ClippingMaskProgram::create(parameters);
    // A refused variant throws, so the caller cannot carry on believing this program was
    // registered.
    if (!registry.embeddedGroup().addVariant(program))
        throw std::runtime_error("Failed to register " + std::string(ClippingMaskProgram::kind) +
                                 " with shader registry!");
}

}  // namespace vdr::gl
