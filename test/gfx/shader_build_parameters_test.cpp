/*
 * Checks how shader build settings turn into define lines, a cache key and per-backend sources,
 * and how shader ids map to names. A parameters object takes a pixel ratio and an overdraw flag;
 * these decide the defines text, and the cache key is hashed from that text. The with... methods
 * return changed copies, so several shaders can be derived from one base object. Source getters
 * throw when the requested slot has nothing to give.
 */
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_id.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace vdr::gfx;

TEST(ShaderIdName, NamesEveryIdOfTheTable) {
    struct Case {
        int id;
        const char* name;
    };
    // Ids are plain integers cast to the enum, so renumbering an enumerator fails here even if its
    // name stays the same.
    const Case cases[] = {
        {0, "None"},
        {1, "Prelude"},
        {2, "ClippingMaskProgram"},
        {3, "BackgroundShader"},
        {12, "FillOutlineShader"},
        {15, "FillOutlineTriangulatedShader"},
        {25, "LocationIndicatorShader"},
        {26, "LocationIndicatorTexturedShader"},
        {27, "LineSDFShader"},
        {28, "RasterShader"},
        {31, "SymbolTextAndIconShader"},
        {32, "WideVectorShader"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(shaderIdName(static_cast<ShaderId>(c.id)), c.name) << c.id;
    // Both sides of the range are probed: 33 is one past the largest id above, and -1 lies below
    // zero.
    EXPECT_STREQ(shaderIdName(static_cast<ShaderId>(33)), "");
    EXPECT_STREQ(shaderIdName(static_cast<ShaderId>(-1)), "");
}

TEST(ShaderBuildParameters, ThePixelRatioDefineKeepsItsDecimalPoint) {
    struct Case {
        float ratio;
        const char* text;
    };
    const Case cases[] = {
        {1.0f, "#define DEVICE_PIXEL_RATIO 1.0\n"},
        {2.0f, "#define DEVICE_PIXEL_RATIO 2.0\n"},
        {3.5f, "#define DEVICE_PIXEL_RATIO 3.5\n"},
        {1.5f, "#define DEVICE_PIXEL_RATIO 1.5\n"},
    };
    for (const auto& c : cases) {
        const ShaderBuildParameters parameters(c.ratio, false);
        // The whole text is compared, so with the inspector off no second define may appear.
        EXPECT_EQ(parameters.getDefinesText(), c.text) << c.ratio;
        EXPECT_EQ(parameters.shaderId, ShaderId::None);
    }
}

TEST(ShaderBuildParameters, TheOverdrawInspectorIsADefineWithoutValue) {
    const ShaderBuildParameters parameters(1.0f, true);
    const std::string& text = parameters.getDefinesText();
    EXPECT_NE(text.find("#define OVERDRAW_INSPECTOR\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#define DEVICE_PIXEL_RATIO 1.0\n"), std::string::npos) << text;
    // The two finds leave the order of the lines open; the length, 27 + 31 = 58 characters, rules
    // out a third line.
    EXPECT_EQ(text.size(), std::string("#define OVERDRAW_INSPECTOR\n#define DEVICE_PIXEL_RATIO 1.0\n").size());
    // The text is built once: a second call hands out the same string.
    EXPECT_EQ(&parameters.getDefinesText(), &text);
}

// The sum 0xce59de6a + 0x9e3779b9 is 0x16c915823; the carry beyond 32 bits is dropped, which
// leaves 0x6c915823.
TEST(ShaderBuildParameters, TheCacheKeyHashesTheDefinesText) {
    const ShaderBuildParameters one(1.0f, false);
    // stringHash32 of the one-line text (0xce59de6a, from an independent MurmurHash2) plus 0x9e3779b9.
    EXPECT_EQ(one.cacheKey, 0x6c915823u);
    EXPECT_EQ(ShaderBuildParameters(1.0f, false).cacheKey, one.cacheKey);
    EXPECT_NE(ShaderBuildParameters(2.0f, false).cacheKey, one.cacheKey);
    EXPECT_NE(ShaderBuildParameters(1.0f, true).cacheKey, one.cacheKey);
    // The key's type is wider than 32 bits, but its upper half stays zero.
    EXPECT_EQ(ShaderBuildParameters(3.5f, true).cacheKey >> 32, 0u);
}

TEST(ShaderBuildParameters, CopiesLeaveTheOriginalAlone) {
    const ShaderBuildParameters base(2.0f, false);
    const std::string text = base.getDefinesText();
    const ShaderBuildParameters fill = base.withShaderId(ShaderId::FillShader);
    const ShaderBuildParameters sourced = fill.withDefaultSource({BackendType::OpenGL, "void main() {}", ""});
    EXPECT_EQ(base.shaderId, ShaderId::None);
    EXPECT_EQ(fill.shaderId, ShaderId::FillShader);
    EXPECT_EQ(sourced.shaderId, ShaderId::FillShader);
    // The shader id does not enter the key, so the key alone cannot tell two shaders with equal
    // defines apart.
    EXPECT_EQ(fill.cacheKey, base.cacheKey);
    EXPECT_EQ(sourced.getDefinesText(), text);
    // The source was given to the copy, so the object it was derived from must still have none.
    EXPECT_THROW(fill.getVertexSource(BackendType::OpenGL), std::runtime_error);
    EXPECT_EQ(sourced.getVertexSource(BackendType::OpenGL), "void main() {}");
}

TEST(ShaderBuildParameters, AMissingSourceThrowsWithTheStagesMessage) {
    const ShaderBuildParameters vertexOnly =
        ShaderBuildParameters(1.0f, false).withDefaultSource({BackendType::OpenGL, "void main() {}", ""});
    // EXPECT_THROW checks only the exception's type, so the message needs a try block. FAIL
    // returns from the test instead of throwing, so the catch cannot hide it.
    try {
        vertexOnly.getFragmentSource(BackendType::OpenGL);
        FAIL() << "no fragment source, yet no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No fragment shader source provided for selected backend!");
    }
    try {
        ShaderBuildParameters(1.0f, false).getVertexSource(BackendType::OpenGL);
        FAIL() << "no vertex source, yet no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No vertex shader source provided for selected backend!");
    }
    // A source given for one slot is not found under another.
    EXPECT_THROW(vertexOnly.getVertexSource(static_cast<BackendType>(1)), std::runtime_error);
    EXPECT_THROW(vertexOnly.getVertexSource(BackendType::None), std::runtime_error);
}

}  // namespace
