#pragma once

#include <vdr/gfx/uniform_buffer_array.hpp>

#include <memory>

namespace vdr::gl {

class GlContext;

// Uniform blocks bound by slot with glBindBufferRange; slots left empty keep
// whatever an outer array bound there. Render thread only.
class GlUniformBufferArray final : public gfx::UniformBufferArray {
public:
    explicit GlUniformBufferArray(GlContext& context);

    void bind() override;
    // Unbinds only the slots this array holds.
    void unbind();
    std::unique_ptr<gfx::UniformBuffer> copy(const gfx::UniformBuffer& buffer) override;

private:
    GlContext& context;
};

}  // namespace vdr::gl
