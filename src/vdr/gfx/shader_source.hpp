#pragma once

#include <vdr/gfx/types.hpp>

#include <string>

namespace vdr::gfx {

// The GLSL bodies of one program for one backend; an empty text means none.
struct ShaderSource {
    BackendType backend = BackendType::None;
    std::string vertex;
    std::string fragment;
};

}  // namespace vdr::gfx
