#pragma once

#include <vdr/gfx/vertex_attribute.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vdr::gfx {

// Eleven attribute slots; slot i is attribute id i of a shader's table.
class VertexAttributeArray {
public:
    static constexpr std::size_t slotCount = 11;

    VertexAttributeArray() = default;
    VertexAttributeArray(VertexAttributeArray&& other) noexcept;
    VertexAttributeArray& operator=(VertexAttributeArray&& other) noexcept;
    VertexAttributeArray(const VertexAttributeArray&) = delete;
    VertexAttributeArray& operator=(const VertexAttributeArray&) = delete;
    virtual ~VertexAttributeArray() = default;

    // The slot's attribute, or the shared empty pointer beyond slot 10.
    const std::unique_ptr<VertexAttribute>& get(std::size_t slot) const;
    // A new attribute in the slot, replacing the old one; beyond slot 10 nothing is made.
    const std::unique_ptr<VertexAttribute>& set(std::size_t slot, std::int32_t index, AttributeDataType dataType,
                                                std::size_t count);
    std::int32_t getTotalSize() const;
    std::size_t presentCount() const;

    // Backends make their own kind of attribute.
    virtual std::unique_ptr<VertexAttribute> makeAttribute(std::int32_t index, AttributeDataType dataType,
                                                           std::size_t count) const;
    virtual std::unique_ptr<VertexAttribute> copyAttribute(const VertexAttribute& attribute) const;

private:
    std::array<std::unique_ptr<VertexAttribute>, slotCount> attributes;
};

}  // namespace vdr::gfx
