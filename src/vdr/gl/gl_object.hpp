/*
 * Ties a GL name to a C++ object's lifetime, with the kind as a template argument so that owners
 * of different kinds are distinct, incompatible types. Ownership rests on a flag, not on the
 * name's value, and both the destructor and move assignment give the name up through release().
 */
#pragma once

#include <vdr/gl/types.hpp>

#include <cstdint>
#include <utility>

namespace vdr::gl {

enum class GlObjectKind : std::uint8_t {
    Program,
    Shader,
    Buffer,
    Texture,
    VertexArray,
    Framebuffer,
    Renderbuffer,
};

class GlContext;

// Owns one GL name. Destroying it queues the name on its context for deletion
// in the next sweep; it never calls GL itself.
template <GlObjectKind Kind>
class GlObject {
public:
    GlObject() = default;
    GlObject(GlContext& context_, GLuint name_) : context(&context_), name(name_), owned(true) {}
    // The source keeps its context and name and loses only the flag, so get() on a moved-from
    // object still returns the old name; isOwned() tells the two apart.
    GlObject(GlObject&& other) noexcept
        : context(other.context), name(other.name), owned(std::exchange(other.owned, false)) {}
    GlObject& operator=(GlObject&& other) noexcept {
        // Without this check a self-move would release the name the object goes on holding.
        if (this != &other) {
            release();
            context = other.context;
            name = other.name;
            owned = std::exchange(other.owned, false);
        }
        return *this;
    }
    GlObject(const GlObject&) = delete;
    GlObject& operator=(const GlObject&) = delete;
    ~GlObject() { release(); }

    GLuint get() const { return name; }
    bool isOwned() const { return owned; }

    void release();

private:
    GlContext* context = nullptr;
    GLuint name = 0;
    bool owned = false;
};

using UniqueProgram = GlObject<GlObjectKind::Program>;
using UniqueShader = GlObject<GlObjectKind::Shader>;
using UniqueBuffer = GlObject<GlObjectKind::Buffer>;
using UniqueTexture = GlObject<GlObjectKind::Texture>;
using UniqueVertexArray = GlObject<GlObjectKind::VertexArray>;
using UniqueFramebuffer = GlObject<GlObjectKind::Framebuffer>;
using UniqueRenderbuffer = GlObject<GlObjectKind::Renderbuffer>;

}  // namespace vdr::gl
