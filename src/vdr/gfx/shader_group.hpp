#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vdr::gfx {

class CompiledShader;
class Context;
class UniformPropertySet;

// The compiled variants of one shader kind under their variant names. Readable from any thread.
class ShaderGroup {
public:
    ShaderGroup();
    virtual ~ShaderGroup();
    ShaderGroup(const ShaderGroup&) = delete;
    ShaderGroup& operator=(const ShaderGroup&) = delete;

    virtual bool containsVariant(const std::string& name) const;
    virtual std::shared_ptr<CompiledShader> findVariant(const std::string& name) const;
    // Both replace only an existing variant: false, and nothing stored, when the name is absent.
    virtual bool replaceVariant(std::shared_ptr<CompiledShader> shader);
    virtual bool replaceVariant(std::shared_ptr<CompiledShader> shader, const std::string& name);
    // Both store only under a free name: false, and the map unchanged, when it is taken.
    virtual bool addVariant(std::shared_ptr<CompiledShader> shader);
    virtual bool addVariant(std::shared_ptr<CompiledShader> shader, const std::string& name);
    // The variant with these properties as uniforms; backend groups build it on demand, the base has none.
    virtual std::shared_ptr<CompiledShader> variantFor(Context& context, const UniformPropertySet& uniformProperties,
                                                       std::string_view firstAttribute);

private:
    std::unordered_map<std::string, std::shared_ptr<CompiledShader>> variants;
    mutable std::shared_mutex lock;
};

}  // namespace vdr::gfx
