#pragma once

#include <vdr/gfx/vertex_buffer_resource.hpp>
#include <vdr/gl/gl_object.hpp>

#include <cstdint>

namespace vdr::gl {

class GlContext;

// A GL vertex buffer. Dying, it takes itself out of the statistics and queues
// its name; the `buffers` count drops when the sweep deletes the name.
class GlVertexBufferResource final : public gfx::VertexBufferResource {
public:
    GlVertexBufferResource(GlContext& context, UniqueBuffer buffer, std::uint32_t size, double uploadTime);
    ~GlVertexBufferResource() override;

    GLuint name() const { return buffer.get(); }
    // Unique among every vertex buffer the program makes.
    std::uint64_t serial() const { return serialNumber; }
    std::uint32_t getSize() const { return size; }
    double getUploadTime() const { return uploadTime; }
    void setUploadTime(double value) { uploadTime = value; }

private:
    GlContext& context;
    UniqueBuffer buffer;
    std::uint32_t size;
    double uploadTime;
    std::uint64_t serialNumber;
};

// A GL index buffer, with the same bookkeeping.
class GlIndexBufferResource final : public gfx::IndexBufferResource {
public:
    GlIndexBufferResource(GlContext& context, UniqueBuffer buffer, std::uint32_t size);
    ~GlIndexBufferResource() override;

    GLuint name() const { return buffer.get(); }
    std::uint32_t getSize() const { return size; }

private:
    GlContext& context;
    UniqueBuffer buffer;
    std::uint32_t size;
};

}  // namespace vdr::gl
