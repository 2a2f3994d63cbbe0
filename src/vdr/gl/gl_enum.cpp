/*
 * Translates the engine's own enumerations into the values OpenGL ES expects. Where GL numbers a
 * group consecutively, some overloads add the code to the first GL value; the others index a small
 * table through lookup. Both ways depend on the numeric order of the gfx enumerators, so
 * reordering or inserting one there silently changes the result here. The functions keep no state
 * and make no GL calls, and internalFormat builds on the pixel format overload.
 */
#include <vdr/gl/gl_enum.hpp>

#include <vdr/gl/enums.hpp>

#include <array>
#include <cstddef>

namespace vdr::gl {

namespace {

// Uses the enumerator's number as the table index, so entry i has to be the GL value for code i. A
// new enumerator needs a new entry at the same position.
template <std::size_t N, typename E>
GLenum lookup(const std::array<GLenum, N>& table, E value) {
    // Converting to an unsigned type turns a negative code into a very large one, so the single
    // upper bound check rejects both ends.
    const auto index = static_cast<std::size_t>(value);
    return index < N ? table[index] : GLenum(GL_INVALID_ENUM);
}

}  // namespace

GLenum toGL(gfx::CompareFunction value) {
    // GL numbers the eight comparisons consecutively from GL_NEVER (0x0200) to GL_ALWAYS (0x0207).
    // Code 3, for example, gives 0x0203, which is GL_LEQUAL; code 8 is rejected.
    const auto code = static_cast<unsigned>(value);
    return code <= 7 ? GLenum(GL_NEVER + code) : GLenum(GL_INVALID_ENUM);
}

GLenum toGL(gfx::StencilOpType value) {
    // The GL values for these operations are scattered, so they cannot be computed from the code.
    // Code 0 is GL_ZERO and code 1 GL_KEEP, so a zero-initialised value clears the stencil rather
    // than keeping it.
    static constexpr std::array<GLenum, 8> table{GL_ZERO, GL_KEEP,   GL_REPLACE,   GL_INCR,
                                                 GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return lookup(table, value);
}

GLenum toGL(gfx::BlendEquation value) {
    // GL leaves a gap between GL_FUNC_ADD (0x8006) and GL_FUNC_SUBTRACT (0x800A), which rules out
    // a plain offset.
    static constexpr std::array<GLenum, 3> table{GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT};
    return lookup(table, value);
}

GLenum toGL(gfx::BlendFactor value) {
    // The factors fall into three consecutive runs of GL values, each with its own base. The tests
    // must stay in ascending order, because each one relies on the smaller codes having already
    // returned.
    const auto code = static_cast<unsigned>(value);
    if (code <= 1)
        return code;  // GL_ZERO, GL_ONE
    // Codes 2 to 10 cover GL_SRC_COLOR (0x0300) to GL_SRC_ALPHA_SATURATE (0x0308). Code 5 gives
    // 0x0300 + 3, which is GL_ONE_MINUS_SRC_ALPHA.
    if (code <= 10)
        return GL_SRC_COLOR + (code - 2);
    // Codes 11 to 14 cover the four constant colour and constant alpha factors, from 0x8001 to
    // 0x8004. These take their value from glBlendColor.
    if (code <= 14)
        return GL_CONSTANT_COLOR + (code - 11);
    return GL_INVALID_ENUM;
}

GLenum toGL(gfx::CullFaceSideType value) {
    // GL_FRONT and GL_BACK are neighbours, but GL_FRONT_AND_BACK is not the next value after them,
    // hence the table.
    static constexpr std::array<GLenum, 3> table{GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};
    return lookup(table, value);
}

GLenum toGL(gfx::CullFaceWindingType value) {
    static constexpr std::array<GLenum, 2> table{GL_CW, GL_CCW};
    return lookup(table, value);
}

GLenum toGL(gfx::PrimitiveType value) {
    // GL_POINTS is 0 and the seven primitive modes follow in order up to GL_TRIANGLE_FAN at 6, so
    // code 4 gives GL_TRIANGLES.
    const auto code = static_cast<unsigned>(value);
    return code <= 6 ? GLenum(GL_POINTS + code) : GLenum(GL_INVALID_ENUM);
}

GLenum toGL(gfx::BufferUsageType value) {
    // The GL usage values lie four apart (0x88E0, 0x88E4, 0x88E8), so adding the code to the first
    // would miss the second and third.
    static constexpr std::array<GLenum, 3> table{GL_STREAM_DRAW, GL_STATIC_DRAW, GL_DYNAMIC_DRAW};
    return lookup(table, value);
}

GLenum toGL(gfx::TexturePixelType value) {
    // These are unsized formats, the kind glTexImage2D takes as its format argument.
    // internalFormat reuses them for byte data.
    static constexpr std::array<GLenum, 5> table{GL_RGBA, GL_ALPHA, GL_STENCIL_INDEX, GL_DEPTH_COMPONENT, GL_LUMINANCE};
    return lookup(table, value);
}

GLenum toGL(gfx::TextureChannelDataType value) {
    static constexpr std::array<GLenum, 3> table{GL_UNSIGNED_BYTE, GL_HALF_FLOAT, GL_FLOAT};
    return lookup(table, value);
}

GLenum toGL(gfx::RenderbufferPixelType value) {
    // Unlike the texture formats above, these are sized, because glRenderbufferStorage does not
    // accept an unsized format such as GL_RGBA.
    static constexpr std::array<GLenum, 3> table{GL_RGBA8, GL_DEPTH_COMPONENT16, GL_DEPTH24_STENCIL8};
    return lookup(table, value);
}

// Picks the internal format that goes with a pixel format and a channel type. The two have to
// match, since GL accepts only certain combinations: RGBA bytes give GL_RGBA, RGBA half floats
// GL_RGBA16F, and alpha with floats gives GL_INVALID_ENUM.
GLenum internalFormat(gfx::TexturePixelType format, gfx::TextureChannelDataType type) {
    switch (type) {
        case gfx::TextureChannelDataType::UnsignedByte:
            // For byte data the unsized format doubles as the internal format.
            return toGL(format);
        case gfx::TextureChannelDataType::HalfFloat:
            // Floating-point storage must be asked for with a sized format, as GL_RGBA alone does
            // not go with GL_HALF_FLOAT or GL_FLOAT in core ES 3.0. RGBA is the one layout mapped
            // for either type.
            return format == gfx::TexturePixelType::RGBA ? GLenum(GL_RGBA16F) : GLenum(GL_INVALID_ENUM);
        case gfx::TextureChannelDataType::Float:
            return format == gfx::TexturePixelType::RGBA ? GLenum(GL_RGBA32F) : GLenum(GL_INVALID_ENUM);
    }
    // Reached only when type holds a number that matches none of the three enumerators.
    return GL_INVALID_ENUM;
}

}  // namespace vdr::gl
