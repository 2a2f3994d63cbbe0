#pragma once

#include <vdr/gfx/shader_id.hpp>
#include <vdr/gfx/shader_source.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace vdr::gfx {

// The renderer-wide defines every program is compiled with, their cache key, the shader id and the
// per-backend sources. A value: variants of it are copies.
class ShaderBuildParameters {
public:
    static constexpr std::size_t backendSlots = 4;

    ShaderBuildParameters(float pixelRatio, bool overdrawInspector);

    // The defines as preprocessor lines, built on first use.
    const std::string& getDefinesText() const;
    // The user source of the backend when it has the text, else the default one; throws when neither has.
    const std::string& getVertexSource(BackendType backend) const;
    const std::string& getFragmentSource(BackendType backend) const;

    ShaderBuildParameters withDefaultSource(const ShaderSource& source) const;
    ShaderBuildParameters withShaderId(ShaderId id) const;

    const std::unordered_map<std::string, std::string>& getDefines() const { return defines; }
    bool getOverdrawInspector() const { return overdrawInspector; }

    std::uint64_t cacheKey = 0;
    ShaderId shaderId = ShaderId::None;

private:
    std::unordered_map<std::string, std::string> defines;
    mutable std::string definesText;
    std::array<ShaderSource, backendSlots> defaultSources;
    std::array<ShaderSource, backendSlots> userSources;
    bool overdrawInspector;
};

}  // namespace vdr::gfx
