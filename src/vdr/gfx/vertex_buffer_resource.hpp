#pragma once

namespace vdr::gfx {

// A backend's GPU copy of one vertex container; the backend subclasses it.
class VertexBufferResource {
public:
    virtual ~VertexBufferResource() = default;
};

// A backend's GPU copy of one index container.
class IndexBufferResource {
public:
    virtual ~IndexBufferResource() = default;
};

}  // namespace vdr::gfx
