/*
 * Offers callbacks with empty bodies, so an observer overrides just the events it needs and a
 * plain instance ignores them all.
 */
#pragma once

#include <string>

namespace vdr::gfx {

// How a context reports shader compilation.
class ContextObserver {
public:
    virtual void onPreCompileShader(int shaderID, int backendType, const std::string& defines) {}
    virtual void onPostCompileShader(int shaderID, int backendType, const std::string& defines) {}
    virtual void onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) {}
    virtual ~ContextObserver() = default;
};

}  // namespace vdr::gfx
