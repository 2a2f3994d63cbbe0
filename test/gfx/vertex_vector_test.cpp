/*
 * Tests the CPU-side vertex and index lists that feed GPU buffers. Elements are appended, read
 * back as raw memory by an upload, and each append marks the list dirty so that a backend knows to
 * upload again. The lists also own their GPU buffer, which stays null until one is set.
 */
#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/util/math.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using namespace vdr;

// Reports its own destruction through a flag of the test, which must therefore outlive the
// resource.
class FakeResource final : public gfx::VertexBufferResource {
public:
    explicit FakeResource(bool& destroyed_) : destroyed(destroyed_) {}
    ~FakeResource() override { destroyed = true; }
    bool& destroyed;
};

TEST(VertexVector, ExposesItsElementsAsRawBytes) {
    gfx::VertexVector2S vertices;
    EXPECT_EQ(vertices.getRawCount(), 0u);
    vertices.emplaceBack(gfx::Vertex2S{1, -2});
    vertices.emplaceBack(gfx::Vertex2S{300, -32768});
    // Raw size is the size of one vertex: two 16-bit values make 4 bytes. The data is two such
    // vertices, 8 bytes.
    EXPECT_EQ(vertices.getRawSize(), 4u);
    EXPECT_EQ(vertices.getRawCount(), 2u);
    const std::int16_t expected[] = {1, -2, 300, -32768};
    EXPECT_EQ(std::memcmp(vertices.getRawData(), expected, sizeof expected), 0);

    struct Wide {
        float x, y, z;
    };
    gfx::VertexVector<Wide> wide;
    wide.emplaceBack(Wide{1, 2, 3});
    EXPECT_EQ(wide.getRawSize(), 12u);
    // Through the base class the element type is unknown, yet the count is still available.
    const gfx::VertexVectorBase& base = wide;
    EXPECT_EQ(base.getRawCount(), 1u);
}

TEST(VertexVector, IsDirtyWhenMadeAndAfterEveryAppend) {
    // The clock is read before and after construction, so the time stamp has to fall between the
    // two.
    const double before = util::monotonicSeconds();
    gfx::VertexVector2S vertices;
    EXPECT_TRUE(vertices.isDirty());
    EXPECT_GE(vertices.getLastModified(), before);
    EXPECT_LE(vertices.getLastModified(), util::monotonicSeconds());
    vertices.setDirty(false);
    vertices.emplaceBack(gfx::Vertex2S{0, 0});
    EXPECT_TRUE(vertices.isDirty());
}

TEST(VertexVector, OwnsItsGpuBufferAndReplacesIt) {
    bool firstGone = false;
    bool secondGone = false;
    {
        gfx::VertexVector2S vertices;
        EXPECT_EQ(vertices.getBuffer(), nullptr) << "empty until the backend uploads";
        vertices.setBuffer(std::make_unique<FakeResource>(firstGone));
        vertices.setBuffer(std::make_unique<FakeResource>(secondGone));
        // The first buffer dies as soon as it is replaced; the second lives until the vector
        // leaves the block.
        EXPECT_TRUE(firstGone);
        EXPECT_FALSE(secondGone);
    }
    EXPECT_TRUE(secondGone);
}

TEST(IndexVector, HoldsSixteenBitIndicesAndStartsDirty) {
    gfx::IndexVector indices{0, 1, 2};
    EXPECT_TRUE(indices.isDirty());
    indices.setDirty(false);
    // 65535 is the largest value a 16-bit index can hold.
    indices.emplaceBack(65535);
    EXPECT_TRUE(indices.isDirty());
    EXPECT_EQ(indices.elements(), 4u);
    // Four indices of 2 bytes each.
    EXPECT_EQ(indices.bytes(), 8u);
    EXPECT_EQ(indices.data()[3], 65535);
    EXPECT_EQ(indices.getBuffer(), nullptr);
}

}  // namespace
