#pragma once

#include <string_view>

namespace vdr::gfx {

// What shader groups and the registry hold: a program of some backend kind.
class CompiledShader {
public:
    virtual ~CompiledShader() = default;
    virtual std::string_view kindName() const = 0;
};

}  // namespace vdr::gfx
