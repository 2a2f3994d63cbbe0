#pragma once

#include <vdr/gfx/vertex_buffer_resource.hpp>
#include <vdr/util/math.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vdr::gfx {

// CPU-side vertices that a backend uploads; the backend re-uploads an attribute
// whose data is newer than the drawable's last attribute update.
class VertexVectorBase {
public:
    virtual ~VertexVectorBase() = default;

    virtual const void* getRawData() const = 0;
    virtual std::size_t getRawSize() const = 0;
    virtual std::size_t getRawCount() const = 0;

    bool isDirty() const { return dirty; }
    void setDirty(bool value = true) { dirty = value; }
    double getLastModified() const { return lastModified; }
    void updateModified() { lastModified = util::monotonicSeconds(); }

    VertexBufferResource* getBuffer() const { return buffer.get(); }
    void setBuffer(std::unique_ptr<VertexBufferResource> value) { buffer = std::move(value); }

    // The owner lets go while drawables may still hold the vector: once the data
    // is on the GPU its CPU copy is dropped.
    virtual void release() { released = true; }
    bool isReleased() const { return released; }

protected:
    std::unique_ptr<VertexBufferResource> buffer;
    bool dirty = true;
    bool released = false;
    double lastModified = util::monotonicSeconds();
};

// Contiguous vertices of one fixed-size layout.
template <typename T>
class VertexVector final : public VertexVectorBase {
public:
    VertexVector() = default;
    explicit VertexVector(std::vector<T> values_) : values(std::move(values_)) {}

    template <typename... Args>
    void emplaceBack(Args&&... args) {
        values.emplace_back(std::forward<Args>(args)...);
        dirty = true;
    }

    const void* getRawData() const override { return values.data(); }
    std::size_t getRawSize() const override { return sizeof(T); }
    std::size_t getRawCount() const override { return values.size(); }

    std::size_t elements() const { return values.size(); }
    bool empty() const { return values.empty(); }
    void clear() {
        values.clear();
        dirty = true;
    }
    void release() override {
        if (buffer) {
            values.clear();
            values.shrink_to_fit();
        }
        released = true;
    }
    const T& at(std::size_t i) const { return values.at(i); }
    const std::vector<T>& vector() const { return values; }
    std::vector<T>& vector() { return values; }

private:
    std::vector<T> values;
};

// The layout of the builder and the static draw resources: two signed 16-bit coordinates.
using Vertex2S = std::array<std::int16_t, 2>;
using VertexVector2S = VertexVector<Vertex2S>;

}  // namespace vdr::gfx
