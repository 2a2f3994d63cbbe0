/*
 * Pairs a growable CPU-side list of 16-bit indices with the buffer resource that goes with it.
 * Edits touch only the list and raise the dirty flag; the flag stays up until someone calls
 * setDirty(false). Replacing the buffer is tracked apart from that, by a generation count, and
 * leaves the flag as it was.
 */
#pragma once

#include <vdr/gfx/vertex_buffer_resource.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace vdr::gfx {

// 16-bit indices shared between buckets, builders and drawables.
class IndexVector {
public:
    IndexVector() = default;
    explicit IndexVector(std::vector<std::uint16_t> values_) : values(std::move(values_)) {}
    IndexVector(std::initializer_list<std::uint16_t> values_) : values(values_) {}
    virtual ~IndexVector() = default;

    void emplaceBack(std::uint16_t index) {
        values.push_back(index);
        dirty = true;
    }
    void appendTriangle(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
        values.push_back(a);
        values.push_back(b);
        values.push_back(c);
        dirty = true;
    }
    void reserve(std::size_t count) { values.reserve(count); }
    std::size_t elements() const { return values.size(); }
    bool empty() const { return values.empty(); }
    const std::uint16_t* data() const { return values.data(); }
    std::size_t bytes() const { return values.size() * sizeof(std::uint16_t); }
    const std::vector<std::uint16_t>& vector() const { return values; }
    // Drops the values only: the buffer and its generation stay, and the flag tells that the
    // buffer no longer matches.
    void clear() {
        values.clear();
        dirty = true;
    }

    bool isDirty() const { return dirty; }
    void setDirty(bool value = true) { dirty = value; }
    IndexBufferResource* getBuffer() const { return buffer.get(); }
    // Takes ownership and destroys the previous buffer, so pointers from getBuffer end here.
    // Passing null also counts as a replacement.
    void setBuffer(std::unique_ptr<IndexBufferResource> value) {
        buffer = std::move(value);
        ++bufferGeneration;
    }
    // Counts buffer replacements, so holders of vertex arrays know to bind the new one.
    std::uint64_t getBufferGeneration() const { return bufferGeneration; }

private:
    std::vector<std::uint16_t> values;
    std::unique_ptr<IndexBufferResource> buffer;
    std::uint64_t bufferGeneration = 0;
    // Starts raised so that indices given to a constructor count as not yet uploaded.
    bool dirty = true;
};

}  // namespace vdr::gfx
