#pragma once

#include <vdr/gl/gl_uniform_buffer.hpp>

#include <cstring>
#include <memory>
#include <vector>

namespace vdr::test {

// The floats a block holds, read back from what the GL buffer was given.
inline std::vector<float> floatsOf(const std::shared_ptr<gfx::UniformBuffer>& buffer) {
    if (!buffer)
        return {};
    const auto& bytes = static_cast<const gl::GlUniformBuffer&>(*buffer).contents();
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The block a buffer holds as its C++ type; zeros when it holds less.
template <typename Block>
Block blockOf(const std::shared_ptr<gfx::UniformBuffer>& buffer) {
    Block block{};
    if (buffer) {
        const auto& bytes = static_cast<const gl::GlUniformBuffer&>(*buffer).contents();
        if (bytes.size() >= sizeof(Block))
            std::memcpy(&block, bytes.data(), sizeof(Block));
    }
    return block;
}

}  // namespace vdr::test
