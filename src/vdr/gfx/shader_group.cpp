/*
 * Guards a map from variant name to compiled shader with a shared mutex: lookups share it, changes
 * hold it alone. The overloads without a name take it from the shader and forward to the named
 * ones, which do the locking.
 */
#include <vdr/gfx/compiled_shader.hpp>
#include <vdr/gfx/shader_group.hpp>

#include <mutex>

namespace vdr::gfx {

ShaderGroup::ShaderGroup() {
    variants.max_load_factor(0.8f);
}

ShaderGroup::~ShaderGroup() = default;

bool ShaderGroup::containsVariant(const std::string& name) const {
    std::shared_lock guard(lock);
    return variants.find(name) != variants.end();
}

std::shared_ptr<CompiledShader> ShaderGroup::findVariant(const std::string& name) const {
    std::shared_lock guard(lock);
    const auto it = variants.find(name);
    // The pointer is copied under the lock, so the caller's shader outlives a later replacement.
    return it == variants.end() ? nullptr : it->second;
}

bool ShaderGroup::replaceVariant(std::shared_ptr<CompiledShader> shader) {
    // Copied before the shader is moved away; the shader must not be null.
    const std::string name(shader->kindName());
    return replaceVariant(std::move(shader), name);
}

bool ShaderGroup::replaceVariant(std::shared_ptr<CompiledShader> shader, const std::string& name) {
    std::unique_lock guard(lock);
    const auto it = variants.find(name);
    if (it == variants.end())
        return false;
    it->second = std::move(shader);
    return true;
}

bool ShaderGroup::addVariant(std::shared_ptr<CompiledShader> shader) {
    const std::string name(shader->kindName());
    return addVariant(std::move(shader), name);
}

bool ShaderGroup::addVariant(std::shared_ptr<CompiledShader> shader, const std::string& name) {
    std::unique_lock guard(lock);
    // When the name is taken, the first shader stays.
    return variants.try_emplace(name, std::move(shader)).second;
}

std::shared_ptr<CompiledShader> ShaderGroup::variantFor(Context&, const UniformPropertySet&, std::string_view) {
    return nullptr;
}

}  // namespace vdr::gfx
