/*
 * Holds the defines common to all programs and chooses the source text for a backend. The
 * constructor fills the defines, renders them to text and hashes that text into the cache key, in
 * that order. Variants are made by copying, so they carry the finished text and key along.
 */
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/string_hash.hpp>

#include <stdexcept>

namespace vdr::gfx {

namespace {

// Vertex and fragment text are chosen separately: a user source with only vertex text still gets
// the default fragment text. The result refers into one of the two arrays, so it lives only as
// long as the parameters object.
const std::string& pickSource(const std::array<ShaderSource, ShaderBuildParameters::backendSlots>& user,
                              const std::array<ShaderSource, ShaderBuildParameters::backendSlots>& fallback,
                              BackendType backend, std::string ShaderSource::*text, const char* missing) {
    const auto slot = static_cast<std::size_t>(backend);
    if (slot < user.size()) {
        if (!(user[slot].*text).empty())
            return user[slot].*text;
        if (!(fallback[slot].*text).empty())
            return fallback[slot].*text;
    }
    throw std::runtime_error(missing);
}

}  // namespace

ShaderBuildParameters::ShaderBuildParameters(float pixelRatio, bool overdrawInspector_)
    : defines(2), overdrawInspector(overdrawInspector_) {
    defines.max_load_factor(1.0f);
    defines["DEVICE_PIXEL_RATIO"] = util::toString(static_cast<double>(pixelRatio), true);
    if (overdrawInspector)
        defines["OVERDRAW_INSPECTOR"] = "";
    // Needs every define in place, since this call fixes the text for good. The sum wraps at 32
    // bits: a hash of 0x70000000 gives 0x0e3779b9.
    cacheKey = static_cast<std::uint32_t>(util::stringHash32(getDefinesText()) + 0x9e3779b9u);
}

const std::string& ShaderBuildParameters::getDefinesText() const {
    // Empty text beside existing defines means it was not built yet. The constructor makes the
    // first call, so later ones only read.
    if (!definesText.empty() || defines.empty())
        return definesText;
    definesText.reserve(defines.size() * 32);
    for (const auto& [name, value] : defines) {
        definesText += "#define ";
        definesText += name;
        // A define without a value gets no trailing space: "#define OVERDRAW_INSPECTOR" and a
        // newline.
        if (!value.empty()) {
            definesText += ' ';
            definesText += value;
        }
        definesText += '\n';
    }
    return definesText;
}

const std::string& ShaderBuildParameters::getVertexSource(BackendType backend) const {
    return pickSource(userSources, defaultSources, backend, &ShaderSource::vertex,
                      "No vertex shader source provided for selected backend!");
}

const std::string& ShaderBuildParameters::getFragmentSource(BackendType backend) const {
    return pickSource(userSources, defaultSources, backend, &ShaderSource::fragment,
                      "No fragment shader source provided for selected backend!");
}

ShaderBuildParameters ShaderBuildParameters::withDefaultSource(const ShaderSource& source) const {
    ShaderBuildParameters copy(*this);
    const auto slot = static_cast<std::size_t>(source.backend);
    // A backend beyond the slots is ignored and the copy comes back unchanged. The cache key stays
    // the same either way, because it covers the defines and not the sources.
    if (slot < copy.defaultSources.size())
        copy.defaultSources[slot] = source;
    return copy;
}

ShaderBuildParameters ShaderBuildParameters::withShaderId(ShaderId id) const {
    ShaderBuildParameters copy(*this);
    copy.shaderId = id;
    return copy;
}

}  // namespace vdr::gfx
