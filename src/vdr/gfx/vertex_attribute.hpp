#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace vdr::gfx {

class VertexVectorBase;

// Attribute data type codes: 0-3 signed 8-bit ×1-4, 4-7 unsigned 8-bit, 8-11 signed 16-bit, 12-15
// unsigned 16-bit, 16 a 16-byte value, 17-20 signed 32-bit, 21-24 unsigned 32-bit, 25-28 float ×1-4.
using AttributeDataType = std::uint8_t;
inline constexpr AttributeDataType attributeDataTypeNone = 255;

// One per-vertex value of an attribute's own list.
using VertexAttributeValue =
    std::variant<std::int32_t, std::array<std::uint16_t, 4>, std::array<std::int32_t, 2>, std::array<std::int32_t, 3>,
                 std::array<std::int32_t, 4>, float, std::array<float, 2>, std::array<float, 3>, std::array<float, 4>,
                 std::array<float, 16>>;

// One vertex attribute of a drawable or a program: its location, data type and values.
class VertexAttribute {
public:
    VertexAttribute(std::int32_t index, AttributeDataType dataType, std::size_t count);
    // A copy is dirty again and carries none of the backend's data.
    VertexAttribute(const VertexAttribute& other);
    VertexAttribute& operator=(const VertexAttribute&) = delete;
    virtual ~VertexAttribute() = default;

    // Bytes of one value of the type; 0 above 28.
    static std::int32_t getDataTypeSize(AttributeDataType type);

    virtual std::int32_t getSize() const { return size; }
    std::int32_t getIndex() const { return index; }
    AttributeDataType getDataType() const { return dataType; }
    // The shared vector's element count when the attribute is a view into one.
    std::size_t getCount() const;
    bool isDirty() const { return dirty; }
    void setDirty(bool value) { dirty = value; }
    const std::vector<VertexAttributeValue>& getItems() const { return items; }
    std::vector<VertexAttributeValue>& getItems() { return items; }

    // Reads the values from a vertex vector shared with others instead of its items: `offset` is the
    // byte offset inside one element, `stride` the bytes between elements, `type` the values' code.
    void setSharedRawData(std::shared_ptr<VertexVectorBase> data, std::int32_t offset, std::int32_t vertexOffset,
                          std::int32_t stride, AttributeDataType type);
    const std::shared_ptr<VertexVectorBase>& getSharedRawData() const { return sharedData; }
    AttributeDataType getSharedType() const { return sharedType; }
    std::int32_t getSharedOffset() const { return sharedOffset; }
    std::int32_t getSharedVertexOffset() const { return sharedVertexOffset; }
    std::int32_t getSharedStride() const { return sharedStride; }

private:
    std::int32_t index = -1;
    std::int32_t size = 0;
    bool dirty = true;
    AttributeDataType dataType = attributeDataTypeNone;
    std::vector<VertexAttributeValue> items;
    std::shared_ptr<VertexVectorBase> sharedData;
    AttributeDataType sharedType = attributeDataTypeNone;
    std::int32_t sharedOffset = 0;
    std::int32_t sharedVertexOffset = 0;
    std::int32_t sharedStride = 0;
};

}  // namespace vdr::gfx
