#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace vdr::gfx {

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
    std::size_t getCount() const { return items.size(); }
    bool isDirty() const { return dirty; }
    void setDirty(bool value) { dirty = value; }
    const std::vector<VertexAttributeValue>& getItems() const { return items; }
    std::vector<VertexAttributeValue>& getItems() { return items; }

private:
    std::int32_t index = -1;
    std::int32_t size = 0;
    bool dirty = true;
    AttributeDataType dataType = attributeDataTypeNone;
    std::vector<VertexAttributeValue> items;
};

}  // namespace vdr::gfx
