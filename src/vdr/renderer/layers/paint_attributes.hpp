#pragma once

#include <vdr/gfx/segment.hpp>
#include <vdr/gfx/uniform_property_set.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/renderer/buckets/paint_value_binder.hpp>

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace vdr {

// Attribute data type codes of the render layers' vertex data.
inline constexpr gfx::AttributeDataType short2 = 9;
inline constexpr gfx::AttributeDataType short4 = 11;
inline constexpr gfx::AttributeDataType ushort2 = 13;
// Pattern rectangles: four unsigned 16-bit corners a vertex.
inline constexpr gfx::AttributeDataType ushort4 = 15;
inline constexpr gfx::AttributeDataType float1 = 25;
inline constexpr gfx::AttributeDataType float2 = 26;
inline constexpr gfx::AttributeDataType float3 = 27;
inline constexpr gfx::AttributeDataType float4 = 28;

// Puts a view of shared vertices into the slot; an attribute that already views them so stays, which is what
// keeps the in-place rebinding of kept drawables free of allocations.
inline void viewSharedVertices(gfx::VertexAttributeArray& attributes, std::size_t slot,
                               const std::shared_ptr<gfx::VertexVectorBase>& vertices, std::int32_t offset,
                               std::int32_t stride, gfx::AttributeDataType type) {
    if (const auto& held = attributes.get(slot)) {
        if (held->getSharedRawData() == vertices && held->getSharedOffset() == offset &&
            held->getSharedVertexOffset() == 0 && held->getSharedStride() == stride && held->getSharedType() == type &&
            held->getDataType() == type && held->getIndex() == -1)
            return;
    }
    if (const auto& attribute = attributes.set(slot, -1, type, 0))
        attribute->setSharedRawData(vertices, offset, 0, stride, type);
}

// Binds a data-driven property's per-vertex values, or lists it as a uniform.
template <typename T>
void bindPaint(gfx::VertexAttributeArray& attributes, gfx::UniformPropertySet& uniforms, std::size_t slot,
               const char* uniformName, bool constant, const PaintValueBinderBase* binder,
               gfx::AttributeDataType twoValues, gfx::AttributeDataType oneValue) {
    if (constant || !binder || binder->vertexCount() == 0) {
        uniforms.insert(uniformName, std::int32_t(slot));
        return;
    }
    const auto type = binder->hasTwoValues() ? twoValues : oneValue;
    if (auto shared = binder->sharedVertexVector()) {
        viewSharedVertices(attributes, slot, shared, 0, std::int32_t(shared->getRawSize()), type);
        return;
    }
    if constexpr (!std::is_void_v<T>) {
        const auto& values = static_cast<const PaintValueBinder<T>&>(*binder);
        if (const auto& attribute = attributes.set(slot, -1, type, binder->vertexCount())) {
            for (std::size_t i = 0; i < binder->vertexCount(); ++i)
                attribute->getItems()[i] = values.vertexValue(i);
        }
    }
}

// A cross-faded pattern: a constant as the two uniforms, a data-driven one as two attributes of
// four 16-bit corners, the image faded from and the image faded to.
inline void bindPattern(gfx::VertexAttributeArray& attributes, gfx::UniformPropertySet& uniforms, std::size_t fromSlot,
                        std::size_t toSlot, bool constant, const PaintValueBinderBase* binder) {
    const auto from = binder ? binder->sharedPatternFromVector() : nullptr;
    const auto to = binder ? binder->sharedVertexVector() : nullptr;
    if (constant || !from || !to || binder->vertexCount() == 0) {
        uniforms.insert("pattern_from", std::int32_t(fromSlot));
        uniforms.insert("pattern_to", std::int32_t(toSlot));
        return;
    }
    for (const auto& [slot, vector] : {std::pair{fromSlot, from}, std::pair{toSlot, to}}) {
        if (const auto& attribute = attributes.set(slot, -1, ushort4, 0))
            attribute->setSharedRawData(vector, 0, 0, std::int32_t(vector->getRawSize()), ushort4);
    }
}

}  // namespace vdr
