/*
 * Converts attribute values into the bytes a vertex buffer holds for a given GL type. strideOf
 * sets the room per element, convertElement fills it for one value, and convertAll runs both over
 * an attribute into the caller's vector. getRaw keeps such an image inside the attribute and
 * converts again only when it cannot be reused. The array class at the end makes its elements of
 * this attribute type.
 */
#include <vdr/gl/gl_vertex_attribute.hpp>

#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/gl/enums.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace vdr::gl {

namespace {

template <typename T, std::size_t N>
void put(std::uint8_t* out, const std::array<T, N>& values) {
    std::memcpy(out, values.data(), sizeof(T) * N);
}

// Float to integer drops the fraction, so 2.7 becomes 2 and -2.7 becomes -2.
template <typename To, typename From, std::size_t N>
std::array<To, N> cast(const std::array<From, N>& values) {
    std::array<To, N> result{};
    for (std::size_t i = 0; i < N; ++i)
        result[i] = static_cast<To>(values[i]);
    return result;
}

}  // namespace

GlVertexAttribute::GlVertexAttribute(std::int32_t index, gfx::AttributeDataType dataType, std::size_t count)
    : gfx::VertexAttribute(index, dataType, count) {}

// Takes over the GL type only if the source is a GL attribute; otherwise it stays 0, which has
// stride 0. The byte image is not copied, so getRaw builds it anew.
GlVertexAttribute::GlVertexAttribute(const gfx::VertexAttribute& other) : gfx::VertexAttribute(other) {
    if (const auto* gl = dynamic_cast<const GlVertexAttribute*>(&other))
        glType = gl->glType;
}

std::int32_t GlVertexAttribute::strideOf(GLenum type) {
    switch (type) {
        case GL_INT:
        case GL_UNSIGNED_INT:
        case GL_FLOAT:
            return 4;
        case GL_FLOAT_VEC2:
        case GL_INT_VEC2:
            return 8;
        case GL_FLOAT_VEC3:
        case GL_FLOAT_VEC4:
        case GL_INT_VEC3:
        case GL_INT_VEC4:
        case GL_FLOAT_MAT2:
            return 16;
        default:
            // Stride 0 marks a type with no conversion: convertAll then gives no bytes, and
            // uploadVertexAttributes leaves the attribute unbound.
            return 0;
    }
}

// Picks the conversion by target type and by the one alternative the value holds. The output needs
// room for strideOf(type) bytes, though a three-component vector writes only the first 12 of its
// 16.
bool GlVertexAttribute::convertElement(GLenum type, const gfx::VertexAttributeValue& element, std::uint8_t* out) {
    const auto* i1 = std::get_if<std::int32_t>(&element);
    const auto* u4 = std::get_if<std::array<std::uint16_t, 4>>(&element);
    const auto* i2 = std::get_if<std::array<std::int32_t, 2>>(&element);
    const auto* i3 = std::get_if<std::array<std::int32_t, 3>>(&element);
    const auto* i4 = std::get_if<std::array<std::int32_t, 4>>(&element);
    const auto* f1 = std::get_if<float>(&element);
    const auto* f2 = std::get_if<std::array<float, 2>>(&element);
    const auto* f3 = std::get_if<std::array<float, 3>>(&element);
    const auto* f4 = std::get_if<std::array<float, 4>>(&element);
    switch (type) {
        case GL_INT:
            if (f1)
                return put(out, std::array<std::int32_t, 1>{static_cast<std::int32_t>(*f1)}), true;
            if (i1)
                return put(out, std::array<std::int32_t, 1>{*i1}), true;
            return false;
        case GL_UNSIGNED_INT:
            if (f1)
                return put(out, std::array<std::uint32_t, 1>{static_cast<std::uint32_t>(*f1)}), true;
            // The bits are kept as they are, so -1 reads as 4294967295 in the shader.
            if (i1)
                return put(out, std::array<std::int32_t, 1>{*i1}), true;
            return false;
        case GL_FLOAT:
            if (f1)
                return put(out, std::array<float, 1>{*f1}), true;
            return false;
        case GL_FLOAT_VEC2:
            if (i2)
                return put(out, cast<float>(*i2)), true;
            if (f2)
                return put(out, *f2), true;
            return false;
        case GL_FLOAT_VEC3:
            if (f3)
                return put(out, *f3), true;
            return false;
        case GL_FLOAT_VEC4:
        case GL_FLOAT_MAT2:
            // Plain numeric conversion without normalizing: 65535 becomes 65535.0, not 1.0.
            if (u4)
                return put(out, cast<float>(*u4)), true;
            if (i4)
                return put(out, cast<float>(*i4)), true;
            if (f4)
                return put(out, *f4), true;
            return false;
        case GL_INT_VEC2:
            if (f2)
                return put(out, cast<std::int32_t>(*f2)), true;
            if (i2)
                return put(out, *i2), true;
            return false;
        case GL_INT_VEC3:
            if (i3)
                return put(out, *i3), true;
            return false;
        case GL_INT_VEC4:
            if (i4)
                return put(out, *i4), true;
            return false;
        default:
            return false;
    }
}

void GlVertexAttribute::convertAll(const gfx::VertexAttribute& attribute, GLenum type, std::vector<std::uint8_t>& out) {
    const auto stride = static_cast<std::size_t>(strideOf(type));
    // Zeroing first also clears the padding. Three GL_FLOAT_VEC3 elements take 48 bytes; the last
    // writes bytes 32 to 43, and 44 to 47 stay zero.
    out.assign(attribute.getCount() * stride, 0);
    if (stride == 0)
        return;
    const auto& items = attribute.getItems();
    for (std::size_t i = 0; i < items.size(); ++i)
        convertElement(type, items[i], out.data() + i * stride);
}

// The reference is to the attribute's own image, which the next rebuild overwrites.
const std::vector<std::uint8_t>& GlVertexAttribute::getRaw(GLenum type, std::optional<double> lastUpdate, bool reuse) {
    const std::size_t bytes = getCount() * static_cast<std::size_t>(strideOf(type));
    const auto& shared = getSharedRawData();
    // A shared view with no lastUpdate counts as changed, while a time equal to lastUpdate counts
    // as unchanged.
    const bool unchanged = shared ? lastUpdate && shared->getLastModified() <= *lastUpdate : !isDirty();
    // The size test catches a new element count or stride even when the values are unchanged: 10
    // elements going from 4 to 8 bytes need 80, not the 40 held.
    if (reuse && raw.size() == bytes && unchanged)
        return raw;
    convertAll(*this, type, raw);
    setDirty(false);
    return raw;
}

std::unique_ptr<gfx::VertexAttribute> GlVertexAttributeArray::makeAttribute(std::int32_t index,
                                                                            gfx::AttributeDataType dataType,
                                                                            std::size_t count) const {
    // The GL type is still 0 here, so the stride is 0 until setGLType is called.
    return std::make_unique<GlVertexAttribute>(index, dataType, count);
}

std::unique_ptr<gfx::VertexAttribute> GlVertexAttributeArray::copyAttribute(
    const gfx::VertexAttribute& attribute) const {
    // Builds a GL attribute even from a source that is not one.
    return std::make_unique<GlVertexAttribute>(attribute);
}

}  // namespace vdr::gl
