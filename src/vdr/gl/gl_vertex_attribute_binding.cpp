#include <vdr/gl/gl_vertex_attribute_binding.hpp>

#include <vdr/gl/enums.hpp>

namespace vdr::gl {

GlVertexFormat vertexFormat(gfx::AttributeDataType code) {
    // Groups of four (one to four components), with the 16-byte type alone at 16.
    if (code < 16) {
        static constexpr GLenum types[] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT};
        return {code % 4 + 1, types[code / 4]};
    }
    if (code == 16 || code > 28)
        return {0, GL_FLOAT};
    static constexpr GLenum types[] = {GL_INT, GL_UNSIGNED_INT, GL_FLOAT};
    const int index = code - 17;
    return {index % 4 + 1, types[index / 4]};
}

}  // namespace vdr::gl
