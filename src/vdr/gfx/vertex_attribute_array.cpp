/*
 * Owns a shader's vertex attributes by slot and creates them through virtual factories, so a
 * backend can substitute its own attribute class. Slots may be empty, and the totals skip those. A
 * slot out of range yields a shared null pointer instead of an access past the array.
 */
#include <vdr/gfx/vertex_attribute_array.hpp>

namespace vdr::gfx {

namespace {
const std::unique_ptr<VertexAttribute> emptyAttribute;
}  // namespace

// Moving the array moves each pointer, which leaves the slots of `other` null.
VertexAttributeArray::VertexAttributeArray(VertexAttributeArray&& other) noexcept
    : attributes(std::move(other.attributes)) {}

VertexAttributeArray& VertexAttributeArray::operator=(VertexAttributeArray&& other) noexcept {
    attributes = std::move(other.attributes);
    return *this;
}

const std::unique_ptr<VertexAttribute>& VertexAttributeArray::get(std::size_t slot) const {
    return slot < slotCount ? attributes[slot] : emptyAttribute;
}

const std::unique_ptr<VertexAttribute>& VertexAttributeArray::set(std::size_t slot, std::int32_t index,
                                                                  AttributeDataType dataType, std::size_t count) {
    if (slot >= slotCount)
        return emptyAttribute;
    // The old attribute is destroyed here, so raw pointers to it dangle, while a reference from
    // `get` now shows the new one.
    attributes[slot] = makeAttribute(index, dataType, count);
    return attributes[slot];
}

std::int32_t VertexAttributeArray::getTotalSize() const {
    std::int32_t total = 0;
    // Sums bytes per vertex, not per buffer: with base attributes, codes 26 (8 bytes) and 7 (4
    // bytes) give 12, whatever their counts.
    for (const auto& attribute : attributes)
        if (attribute)
            total += attribute->getSize();
    return total;
}

std::size_t VertexAttributeArray::presentCount() const {
    std::size_t count = 0;
    for (const auto& attribute : attributes)
        count += attribute ? 1 : 0;
    return count;
}

std::unique_ptr<VertexAttribute> VertexAttributeArray::makeAttribute(std::int32_t index, AttributeDataType dataType,
                                                                     std::size_t count) const {
    return std::make_unique<VertexAttribute>(index, dataType, count);
}

std::unique_ptr<VertexAttribute> VertexAttributeArray::copyAttribute(const VertexAttribute& attribute) const {
    return std::make_unique<VertexAttribute>(attribute);
}

}  // namespace vdr::gfx
