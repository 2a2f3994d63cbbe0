/*
 * Checks the geometry and buffers that a renderer's draws share: the vertices, indices and
 * segments of the tile quads, and their upload into static GL buffers. The first test drives an
 * upload pass by hand, the second looks at the constant data without GL, and the last lets a
 * Renderer create and upload the resources in its first frame. Buffer uploads are recognised by
 * target, byte size and usage in the fake's recorded calls.
 */
#include <vdr/renderer/shared_draw_resources.hpp>

#include "support/fake_gl_backend.hpp"
#include "support/small_render_tree.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gfx/vertex_buffer_resource.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/renderer/update_parameters.hpp>

#include <gtest/gtest.h>

#include <cstring>

using namespace vdr;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;

namespace {

// These GL enum values are doubles because the fake stores call arguments as doubles.
constexpr double glStaticDraw = 0x88E4;
constexpr double glArrayBuffer = 0x8892;
constexpr double glElementArrayBuffer = 0x8893;

// Copies the bytes instead of casting the pointer, so alignment and aliasing do not matter. Bytes
// that do not fill a whole value are dropped: 13 bytes read as uint16 give 6 values.
template <typename T>
std::vector<T> asValues(const std::vector<std::uint8_t>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

}  // namespace

TEST(SharedDrawResources, UploadsTheTileSquareAndItsTrianglesOnce) {
    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    auto& context = backend.getGlContext();
    auto registry = std::make_unique<gfx::ShaderRegistry>();
    // Kept from before the move, to show that the resources hold this very registry and not a new
    // one.
    gfx::ShaderRegistry* shaders = registry.get();
    SharedDrawResources resources(std::move(registry));
    EXPECT_EQ(resources.shaders.get(), shaders);
    EXPECT_FALSE(resources.uploaded);
    EXPECT_FALSE(resources.has3D);
    EXPECT_EQ(resources.backendSize, (Size{0, 0}));
    EXPECT_EQ(resources.tileVertexBuffer, nullptr);

    auto recorder = context.makeCommandRecorder();
    {
        auto upload = recorder->createUploadPass("upload", backend.defaultSurface());
        fake.clearCalls();
        resources.upload(*upload);
        const auto data = fake.callsTo("glBufferData");
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data[0].args[0], glArrayBuffer);
        // Four vertices of two int16 make 16 bytes, and six uint16 indices make the 12 bytes
        // below.
        EXPECT_EQ(data[0].args[1], 16);
        EXPECT_EQ(data[0].args[3], glStaticDraw);
        EXPECT_EQ(data[1].args[0], glElementArrayBuffer);
        EXPECT_EQ(data[1].args[1], 12);
        EXPECT_EQ(data[1].args[3], glStaticDraw);
        // The fake keeps the data of the latest upload alone, which is the index buffer because it
        // goes second.
        EXPECT_EQ(asValues<std::uint16_t>(fake.lastBufferData), (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3}));
        EXPECT_TRUE(resources.uploaded);
        EXPECT_NE(resources.tileVertexBuffer, nullptr);
        EXPECT_NE(resources.quadIndexBuffer, nullptr);
        EXPECT_EQ(resources.tileVertexCount, 4u);
        EXPECT_EQ(resources.quadIndexCount, 6u);

        // The same address after a second call shows that the buffer was kept, not replaced by an
        // equal one.
        const auto* vertexBuffer = resources.tileVertexBuffer.get();
        fake.clearCalls();
        resources.upload(*upload);
        EXPECT_EQ(fake.count("glGenBuffers"), 0u);
        EXPECT_EQ(fake.count("glBufferData"), 0u);
        EXPECT_EQ(resources.tileVertexBuffer.get(), vertexBuffer);
    }
}

TEST(SharedDrawResources, ConstantGeometryOfTheTileQuads) {
    using V = gfx::Vertex2S;
    // The corners go row by row, so triangles 0,1,2 and 1,2,3 share the diagonal from (8192, 0) to
    // (0, 8192). The line strip 0,1,3,2,0 walks round the edge instead and returns to its start;
    // in the order 0,1,2,3 it would cross the square.
    EXPECT_EQ(SharedDrawResources::tileVertices().vector(),
              (std::vector<V>{{0, 0}, {8192, 0}, {0, 8192}, {8192, 8192}}));
    EXPECT_EQ(SharedDrawResources::heatmapTextureVertices().vector(), (std::vector<V>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(SharedDrawResources::quadTriangleIndices().vector(), (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3}));
    EXPECT_EQ(SharedDrawResources::tileLineStripIndices().vector(), (std::vector<std::uint16_t>{0, 1, 3, 2, 0}));

    const auto raster = SharedDrawResources::rasterVertices();
    ASSERT_EQ(raster.elements(), 4u);
    // This is the size of one vertex: two int16 of position and two of texture position.
    EXPECT_EQ(raster.getRawSize(), 8u);
    for (const auto& vertex : raster.vector())
        EXPECT_EQ(vertex.position, vertex.texturePosition);
    EXPECT_EQ(raster.at(3).position, (std::array<std::int16_t, 2>{8192, 8192}));

    struct Case {
        const char* name;
        gfx::SegmentVector segments;
        std::uint32_t indices;
    } cases[] = {
        {"triangles", SharedDrawResources::tileTriangleSegments(), 6},
        {"line strip", SharedDrawResources::tileLineStripSegments(), 5},
        {"raster", SharedDrawResources::rasterSegments(), 6},
        {"heatmap", SharedDrawResources::heatmapTextureSegments(), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each segment starts at vertex 0 and index 0 and covers the same four vertices, so only
        // the index count differs.
        EXPECT_EQ(c.segments, (gfx::SegmentVector{gfx::Segment{0, 0, 4, c.indices, 0}}));
    }
    SharedDrawResources resources(std::make_unique<gfx::ShaderRegistry>());
    EXPECT_EQ(resources.tileTriangleSegments_, SharedDrawResources::tileTriangleSegments());
}

namespace {

// Notes how often shaders are registered and whether the registry already holds the debug shader
// when the observer is called.
class ShaderRegistrations final : public RendererObserver {
public:
    void onRegisterShaders(gfx::ShaderRegistry& registry) override {
        ++count;
        debugShader = registry.containsGroup("DebugShader");
    }
    int count = 0;
    bool debugShader = false;
};

}  // namespace

TEST(SharedDrawResources, TheRendererMakesThemWithItsShadersAtTheFirstFrameAndUploadsThemOnce) {
    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    Renderer renderer(backend, 1.0f, std::make_unique<vdr::test::SmallScene>());
    ShaderRegistrations registrations;
    renderer.setObserver(&registrations);

    // The tile square (4 x 2 x int16) and its triangles (6 x uint16), each a static buffer.
    auto staticUploads = [&] {
        std::size_t n = 0;
        // Other buffers may be uploaded in the same frame, so target, size and usage must all
        // match for a call to count.
        for (const auto& call : fake.callsTo("glBufferData"))
            if (call.args[3] == glStaticDraw && ((call.args[0] == glArrayBuffer && call.args[1] == 16) ||
                                                 (call.args[0] == glElementArrayBuffer && call.args[1] == 12)))
                ++n;
        return n;
    };
    renderer.render(std::make_shared<UpdateParameters>());
    EXPECT_EQ(registrations.count, 1);
    EXPECT_TRUE(registrations.debugShader);
    EXPECT_EQ(staticUploads(), 2u);

    // The second frame is counted from zero, so any repeated upload would show.
    fake.clearCalls();
    renderer.render(std::make_shared<UpdateParameters>());
    EXPECT_EQ(registrations.count, 1);
    EXPECT_EQ(staticUploads(), 0u);
}
