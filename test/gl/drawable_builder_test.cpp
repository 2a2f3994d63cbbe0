/*
 * Exercises a drawable builder made by a GL context whose GL functions are fake, so no real GL is
 * needed. The tests gather vertices, indices and settings in the builder, call flush to turn them
 * into a drawable, and collect the finished drawables with takeDrawables. What they pin down is
 * the lifetime of builder state: settings such as the shader or draw priority stay for later
 * flushes, while vertices, textures, index data and the origin are used up by one.
 */
#include "support/fake_gl_backend.hpp"

#include <vdr/gfx/compiled_shader.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_drawable_builder.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace vdr;

// Tweakers are the renderer's; the builder only carries them, so a handle with
// an owner of its own and no object tells them apart.
std::shared_ptr<DrawableTweaker> makeTweaker() {
    // The null pointer still gets a control block because a deleter is given, and that block is
    // the handle's identity. The deleter does nothing, as there is no object to free.
    return std::shared_ptr<DrawableTweaker>(static_cast<DrawableTweaker*>(nullptr), [](DrawableTweaker*) {});
}
bool sameOwner(const std::shared_ptr<DrawableTweaker>& a, const std::shared_ptr<DrawableTweaker>& b) {
    // Neither handle ordering before the other means that both share one control block. Plain ==
    // would compare the stored pointers, which are all null here, and so accept any two tweakers.
    return !a.owner_before(b) && !b.owner_before(a);
}

// Needs no GL program, since the tests only check that the same shader pointer comes out of the
// builder and never draw with it.
class NamedShader final : public gfx::CompiledShader {
public:
    std::string_view kindName() const override { return "NamedShader"; }
};

// Gives each test a fresh fake GL, backend and context, plus shortcuts for a builder and for four
// corner points to feed it.
class DrawableBuilders : public ::testing::Test {
protected:
    std::unique_ptr<gfx::DrawableBuilder> make(std::string name = "fill") {
        return context.makeDrawableBuilder(std::move(name));
    }
    static std::vector<gfx::Vertex2S> square() { return {{0, 0}, {8, 0}, {0, 8}, {8, 8}}; }
    // The cast is unchecked. It holds because the drawables passed in come from builders of a GL
    // context.
    static const gl::GlDrawable& asGl(const std::unique_ptr<gfx::Drawable>& drawable) {
        return static_cast<const gl::GlDrawable&>(*drawable);
    }

    // Keep this order: the backend is built from the fake and the context is a reference obtained
    // from the backend. Members are constructed from top to bottom and destroyed in reverse.
    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
};

TEST_F(DrawableBuilders, AddVerticesAnswersWhereTheNewOnesStart) {
    auto builder = make();
    EXPECT_EQ(builder->addVertices(square(), 0, 4), 0u);
    // Takes two vertices starting at index 1 of the square. The answer is 4, the count before the
    // call, which is what indices into the new vertices have to be offset by.
    EXPECT_EQ(builder->addVertices(square(), 1, 2), 4u);
    EXPECT_EQ(builder->hasVertices(), 6u);
    // Index 3 plus two vertices would end at 5, past the square's four. The call throws before it
    // adds anything, so the count stays 6.
    EXPECT_THROW(builder->addVertices(square(), 3, 2), std::out_of_range);
    EXPECT_EQ(builder->hasVertices(), 6u);
    // 80 bytes for 10 vertices is 8 bytes each. Raw vertices are counted apart from the 6
    // positions, so the result is 10 and not 16.
    builder->setRawVertices(std::vector<std::uint8_t>(80), 10, 28);
    EXPECT_EQ(builder->hasVertices(), 10u) << "the larger of the two counts";
}

TEST_F(DrawableBuilders, EveryFlushEmitsADrawableWithTheSharedSettings) {
    auto builder = make();
    auto shader = std::make_shared<NamedShader>();
    auto tweaker = makeTweaker();
    auto texture = context.makeTexture();
    builder->setShader(shader);
    builder->setRenderPass(2);
    builder->setEnableStencil(true);
    builder->setEnableDepth(false);
    builder->setIs3D(true);
    builder->setLineWidth(2.7f);
    builder->setDrawPriority(-5);
    builder->setSubLayerIndex(2);
    builder->setDepthType(1);
    builder->setColorMode(gfx::ColorMode::alphaBlended());
    builder->setCullFaceMode({true, gfx::CullFaceSideType::Front, gfx::CullFaceWindingType::Clockwise});
    builder->addTweaker(tweaker);
    builder->setTexture(texture, 0);
    builder->setTexture(texture, 4);
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    // Only the vertices are given again. Whatever else the second drawable shows in the loop below
    // must have been kept by the builder.
    builder->addVertices(square(), 0, 3);
    builder->flush(context);
    auto drawables = builder->takeDrawables();
    ASSERT_EQ(drawables.size(), 2u);
    // The first call moved the drawables out to the caller, so a second one has none left to give.
    EXPECT_TRUE(builder->takeDrawables().empty());
    for (const auto& drawable : drawables) {
        EXPECT_EQ(drawable->getShader(), shader);
        EXPECT_EQ(drawable->getRenderPass(), 2);
        EXPECT_TRUE(drawable->getEnableStencil());
        EXPECT_FALSE(drawable->getEnableDepth());
        EXPECT_TRUE(drawable->getIs3D());
        EXPECT_EQ(drawable->getLineWidth(), 2) << "the width is truncated";
        EXPECT_EQ(drawable->getDrawPriority(), -5);
        EXPECT_EQ(drawable->getSubLayerIndex(), 2);
        EXPECT_EQ(drawable->getDepthType(), 1);
        EXPECT_EQ(drawable->getColorMode(), gfx::ColorMode::alphaBlended());
        EXPECT_TRUE(drawable->getCullFaceMode().enabled);
        EXPECT_EQ(drawable->getCullFaceMode().side, gfx::CullFaceSideType::Front);
        ASSERT_EQ(drawable->getTweakers().size(), 1u);
        EXPECT_TRUE(sameOwner(drawable->getTweakers()[0], tweaker));
        EXPECT_EQ(drawable->getName(), "fill");
    }
    EXPECT_NE(drawables[0]->getID(), drawables[1]->getID());
    EXPECT_EQ(drawables[0]->getTexture(0), texture);
    EXPECT_EQ(drawables[1]->getTexture(0), nullptr) << "textures have to be set again before every flush";
    EXPECT_EQ(asGl(drawables[0]).getVertexCount(), 4u);
    EXPECT_EQ(asGl(drawables[1]).getVertexCount(), 3u) << "the first flush emptied the vertices";
}

TEST_F(DrawableBuilders, WithoutAnAttributeArrayEachDrawableGetsItsOwnFromTheContext) {
    auto builder = make();
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    // From here on both flushes use this one array, so a change to it would show in both
    // drawables. The two before it each got their own.
    auto shared = context.makeVertexAttributeArray();
    builder->setVertexAttributes(shared);
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    const auto drawables = builder->takeDrawables();
    ASSERT_EQ(drawables.size(), 4u);
    ASSERT_NE(drawables[0]->getVertexAttributes(), nullptr);
    EXPECT_NE(drawables[0]->getVertexAttributes(), drawables[1]->getVertexAttributes());
    EXPECT_EQ(drawables[2]->getVertexAttributes(), shared);
    EXPECT_EQ(drawables[3]->getVertexAttributes(), shared);
    EXPECT_EQ(drawables[0]->getInstanceAttributes(), nullptr);
}

TEST_F(DrawableBuilders, TheOriginAppliesToOneFlushOnly) {
    auto builder = make();
    builder->setOrigin(std::pair{16.0, -4.0});
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    const auto drawables = builder->takeDrawables();
    ASSERT_EQ(drawables.size(), 2u);
    EXPECT_EQ(drawables[0]->getOrigin(), (std::pair{16.0, -4.0}));
    // The origin is optional, and the second drawable has none at all rather than a zero one.
    EXPECT_FALSE(drawables[1]->getOrigin());
}

TEST_F(DrawableBuilders, DrawablesTakeTheDrawableNameOrElseTheBuilders) {
    auto builder = make("line");
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    // Set after the first flush, so the drawable already emitted keeps the builder's name.
    builder->setDrawableName("line-outline");
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    const auto drawables = builder->takeDrawables();
    EXPECT_EQ(drawables[0]->getName(), "line");
    EXPECT_EQ(drawables[1]->getName(), "line-outline");
}

TEST_F(DrawableBuilders, AFlushWithNothingEmitsNothingUnlessADrawableWasAskedFor) {
    auto builder = make();
    builder->flush(context);
    EXPECT_TRUE(builder->takeDrawables().empty());
    // With false the call only looks; with true it creates a drawable if there is none, and a
    // repeated call returns the same one.
    EXPECT_EQ(builder->getCurrentDrawable(false), nullptr);
    gfx::Drawable* current = builder->getCurrentDrawable(true);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(builder->getCurrentDrawable(true), current);
    builder->setDrawPriority(42);
    EXPECT_EQ(current->getDrawPriority(), 42) << "the priority reaches the current drawable";
    // No vertices were added, yet the requested drawable is emitted. It is the same object, so the
    // raw pointer stays valid while the taken list owns it.
    builder->flush(context);
    const auto drawables = builder->takeDrawables();
    ASSERT_EQ(drawables.size(), 1u);
    EXPECT_EQ(drawables[0].get(), current);
    EXPECT_EQ(builder->getCurrentDrawable(false), nullptr);
}

TEST_F(DrawableBuilders, SegmentsNeedIndicesAndBecomeBackendSegments) {
    auto builder = make();
    // The index counts 6 and 3 add up to the nine indices passed further down.
    const gfx::SegmentVector segments{{0, 0, 4, 6, 0.5f}, {4, 6, 4, 3, 1}};
    // Neither a null index vector nor an empty one leaves segments behind, although two are
    // offered each time.
    builder->setSegments({}, nullptr, segments);
    builder->setSegments({}, std::make_shared<gfx::IndexVector>(), segments);
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    auto empty = builder->takeDrawables();
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(asGl(empty[0]).getSegments().empty()) << "no index data, no segments";

    builder->setSegmentsFromIndexVector({gfx::PrimitiveType::Lines, 0}, {0, 1, 2, 1, 3, 2, 0, 1, 2}, segments.data(),
                                        segments.size());
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    const auto drawables = builder->takeDrawables();
    const auto& drawable = asGl(drawables.at(0));
    ASSERT_EQ(drawable.getSegments().size(), 2u);
    EXPECT_EQ(drawable.getSegments()[1]->getSegment(), segments[1]);
    EXPECT_EQ(drawable.getSegments()[1]->getMode().primitive, gfx::PrimitiveType::Lines);
    ASSERT_NE(drawable.getIndexData(), nullptr);
    EXPECT_EQ(drawable.getIndexData()->elements(), 9u);
    // Flushing only builds the drawable; the indices stay marked for a later upload.
    EXPECT_TRUE(drawable.getIndexData()->isDirty());
}

TEST_F(DrawableBuilders, RawVerticesWinOverPositionsAndBothAreHandedOver) {
    auto builder = make();
    auto indexes = std::make_shared<gfx::IndexVector>(std::vector<std::uint16_t>{0, 1, 2});
    const gfx::SegmentVector one{{0, 0, 3, 3, 0}};
    builder->setSegments({}, indexes, one);
    // 48 bytes make three vertices of 16 bytes, against four positions added below, so the vertex
    // count reveals which of the two the drawable took.
    builder->setRawVertices(std::vector<std::uint8_t>(3 * 16, 9), 3, 28);
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    builder->addVertices(square(), 0, 4);
    builder->flush(context);
    const auto drawables = builder->takeDrawables();
    ASSERT_EQ(drawables.size(), 2u);
    EXPECT_EQ(asGl(drawables[0]).getVertexCount(), 3u) << "the raw vertices went to the first drawable";
    EXPECT_EQ(asGl(drawables[0]).getIndexData(), indexes) << "shared index data is shared, not copied";
    // A count of 4 rather than 8 also shows that the positions added before the first flush did
    // not carry over.
    EXPECT_EQ(asGl(drawables[1]).getVertexCount(), 4u) << "then the positions, as type 9";
    // Index data and segments went with the first flush as well, so they have to be set again for
    // each drawable that needs them.
    EXPECT_NE(asGl(drawables[1]).getIndexData(), indexes);
    EXPECT_TRUE(asGl(drawables[1]).getSegments().empty());
    EXPECT_EQ(builder->hasVertices(), 0u);
}

TEST_F(DrawableBuilders, AReplaceColourModeDropsItsBlendFactors) {
    auto builder = make();
    gfx::ColorMode mode = gfx::ColorMode::unblended();
    // A replacing mode does not blend, so this factor has no use. The builder stores the default
    // in its place and leaves the channel mask alone.
    mode.dstFactor = gfx::BlendFactor::SrcAlpha;
    builder->setColorMode(mode);
    EXPECT_EQ(builder->getColorMode().dstFactor, gfx::ColorMode{}.dstFactor);
    EXPECT_EQ(builder->getColorMode().mask, mode.mask);
    // A caller that wants pixels therefore has to set a colour mode before flushing.
    EXPECT_EQ(make()->getColorMode(), gfx::ColorMode::disabled()) << "a new builder writes no channel";
}

}  // namespace
