/*
 * Turns a set of uniform properties into a compiled program and reuses it on later requests. The
 * property ids and the renderer's cache key are hashed into a variant name; a lookup under that
 * name comes first, and a miss compiles with defines made from the same property set. The built-in
 * groups are registered from a static table of descriptors.
 */
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_property_set.hpp>
#include <vdr/gl/generated/shader_sources.hpp>
#include <vdr/gl/gl_shader_group.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/util/string_hash.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdio>
#include <stdexcept>

namespace vdr::gl {

namespace {

// Bytes are taken lowest first by shifting, so the hash doesn't depend on the machine's byte
// order: 0x0102 is hashed as 02 01 and six zero bytes.
std::uint32_t hashOf(std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return util::stringHash32(std::string_view(bytes, sizeof bytes));
}

}  // namespace

// The descriptor is held by reference and must outlive the group, while the parameters are a copy
// carrying this shader's id.
GlShaderGroup::GlShaderGroup(const ShaderGroupDescriptor& descriptor_, const gfx::ShaderBuildParameters& parameters_)
    : descriptor(descriptor_), parameters(parameters_.withShaderId(static_cast<gfx::ShaderId>(descriptor_.shaderId))) {}

std::uint32_t GlShaderGroup::variantKey(const gfx::UniformPropertySet& uniformProperties, std::uint64_t cacheKey) {
    // Product and sum, so the order the properties came in does not matter.
    std::uint32_t product = 1;
    std::uint32_t sum = 0;
    for (const std::int32_t id : uniformProperties.getIds()) {
        const auto value = static_cast<std::uint32_t>(id);
        // The added 435 keeps id 0 from zeroing the product. Ids 1 and 2 give factors 870 and
        // 1305, product 1135350 and sum 3, so the XOR below is 1135349 in either order. An empty
        // set gives 1, and overflow wraps as unsigned arithmetic.
        product *= value * 435u + 435u;
        sum += value;
    }
    const std::uint32_t value = sum ^ product;
    return hashCombine(hashCombine(0, hashOf(value)), hashOf(cacheKey));
}

std::string GlShaderGroup::variantName(std::string_view shaderName, std::uint32_t key) {
    // Room for the eight digits of a 32-bit key and the terminator. The key isn't padded: 0x2a
    // gives "#2a".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%x", key);
    std::string name(shaderName);
    name += '#';
    name += hex;
    return name;
}

std::string GlShaderGroup::uniformDefines(const gfx::UniformPropertySet& uniformProperties) {
    std::string defines;
    defines.reserve(uniformProperties.getNames().size() * 48);
    for (std::string_view name : uniformProperties.getNames()) {
        // A property named "a_color" yields HAS_UNIFORM_u_color; a name without the prefix is used
        // whole.
        if (name.size() >= 2 && name[0] == 'a' && name[1] == '_')
            name.remove_prefix(2);
        defines += "#define HAS_UNIFORM_u_";
        defines += name;
        defines += '\n';
    }
    return defines;
}

std::shared_ptr<GlShaderProgram> GlShaderGroup::findProgram(const std::string& name) const {
    auto shader = findVariant(name);
    // The kind check is what makes the cast below valid; a variant of another kind counts as not
    // found.
    if (!shader || shader->kindName() != GlShaderProgram::kind)
        return nullptr;
    return std::static_pointer_cast<GlShaderProgram>(shader);
}

std::shared_ptr<gfx::CompiledShader> GlShaderGroup::variantFor(gfx::Context& context,
                                                               const gfx::UniformPropertySet& uniformProperties,
                                                               std::string_view firstAttribute) {
    const std::string name = variantName(descriptor.name, variantKey(uniformProperties, parameters.cacheKey));
    if (auto program = findProgram(name))
        return program;
    auto program = GlShaderProgram::create(context, parameters, firstAttribute, descriptor.uniformBlocks,
                                           descriptor.textures, descriptor.attributes, descriptor.vertexSource,
                                           descriptor.fragmentSource, uniformDefines(uniformProperties));
    // On refusal the throw drops the last reference to the new program, which queues its GL name
    // for deletion.
    if (!addVariant(program, name))
        throw std::runtime_error("Failed to register " + name + " with shader group!");
    return program;
}

void registerBuiltinShaderGroups(gfx::ShaderRegistry& registry, const gfx::ShaderBuildParameters& parameters) {
    for (const auto& descriptor : shaders::shaderGroups) {
        const std::string name(descriptor.name);
        // A throw partway leaves the groups added so far in the registry.
        if (!registry.addGroup(std::make_shared<GlShaderGroup>(descriptor, parameters), name))
            throw std::runtime_error("Failed to register " + name + " with shader registry!");
    }
}

}  // namespace vdr::gl
