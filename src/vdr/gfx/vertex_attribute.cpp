#include <vdr/gfx/vertex_attribute.hpp>

namespace vdr::gfx {

VertexAttribute::VertexAttribute(std::int32_t index_, AttributeDataType dataType_, std::size_t count)
    : index(index_), size(getDataTypeSize(dataType_)), dataType(dataType_), items(count) {}

VertexAttribute::VertexAttribute(const VertexAttribute& other)
    : index(other.index), size(other.size), dirty(true), dataType(other.dataType), items(other.items) {}

std::int32_t VertexAttribute::getDataTypeSize(AttributeDataType type) {
    if (type <= 15) {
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
