#pragma once

#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gl/shader_group_descriptor.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vdr::gfx {
class ShaderRegistry;
}  // namespace vdr::gfx

namespace vdr::gl {

class GlShaderProgram;

// One built-in shader: compiles a program per set of data-driven properties sent as uniforms, once
// per renderer, and caches it under the shader name and a key of the property ids and the defines.
class GlShaderGroup final : public gfx::ShaderGroup {
public:
    GlShaderGroup(const ShaderGroupDescriptor& descriptor, const gfx::ShaderBuildParameters& parameters);

    // Never empty: a compile, link or registration failure throws.
    std::shared_ptr<gfx::CompiledShader> variantFor(gfx::Context& context,
                                                    const gfx::UniformPropertySet& uniformProperties,
                                                    std::string_view firstAttribute) override;

    // The shader name, "#" and the key in lowercase hexadecimal.
    static std::string variantName(std::string_view shaderName, std::uint32_t key);
    // The key of a set of property ids under renderer defines with this cache key.
    static std::uint32_t variantKey(const gfx::UniformPropertySet& uniformProperties, std::uint64_t cacheKey);
    // The "HAS_UNIFORM_u_" lines of the property names.
    static std::string uniformDefines(const gfx::UniformPropertySet& uniformProperties);

    std::shared_ptr<GlShaderProgram> findProgram(const std::string& name) const;
    const ShaderGroupDescriptor& getDescriptor() const { return descriptor; }
    const gfx::ShaderBuildParameters& getParameters() const { return parameters; }

private:
    const ShaderGroupDescriptor& descriptor;
    const gfx::ShaderBuildParameters parameters;
};

// Adds the 29 built-in groups to the registry in their registration order; throws
// "Failed to register <name> with shader registry!" when a name is taken.
void registerBuiltinShaderGroups(gfx::ShaderRegistry& registry, const gfx::ShaderBuildParameters& parameters);

}  // namespace vdr::gl
