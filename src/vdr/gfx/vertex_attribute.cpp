/*
 * Describes one vertex attribute whose values come either from its own items or from a vertex
 * vector shared with others. Once a shared vector is set, it takes precedence for the count. Both
 * sources use the same type codes, which `getDataTypeSize` turns into bytes.
 */
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_vector.hpp>

namespace vdr::gfx {

VertexAttribute::VertexAttribute(std::int32_t index_, AttributeDataType dataType_, std::size_t count)
    : index(index_), size(getDataTypeSize(dataType_)), dataType(dataType_), items(count) {}

// The items are duplicated, but the shared vector is not: both attributes then point to the same
// vertices.
VertexAttribute::VertexAttribute(const VertexAttribute& other)
    : index(other.index),
      size(other.size),
      dirty(true),
      dataType(other.dataType),
      items(other.items),
      sharedData(other.sharedData),
      sharedType(other.sharedType),
      sharedOffset(other.sharedOffset),
      sharedVertexOffset(other.sharedVertexOffset),
      sharedStride(other.sharedStride) {}

std::size_t VertexAttribute::getCount() const {
    return sharedData ? sharedData->getRawCount() : items.size();
}

void VertexAttribute::setSharedRawData(std::shared_ptr<VertexVectorBase> data, std::int32_t offset,
                                       std::int32_t vertexOffset, std::int32_t stride, AttributeDataType type) {
    // `size` and `dataType` keep their constructor values; the view's type is held apart in
    // `sharedType`.
    sharedData = std::move(data);
    sharedOffset = offset;
    sharedVertexOffset = vertexOffset;
    sharedStride = stride;
    sharedType = type;
    dirty = true;
}

std::int32_t VertexAttribute::getDataTypeSize(AttributeDataType type) {
    if (type <= 15) {
        // Code 14 gives 14 % 4 + 1 = 3 components of two bytes, so 6.
        const std::int32_t components = type % 4 + 1;
        return type < 8 ? components : components * 2;
    }
    if (type == 16)
        return 16;
    if (type <= 28)
        return ((type - 17) % 4 + 1) * 4;
    return 0;
}

}  // namespace vdr::gfx
