/*
 * Measures how exactly the built-in outline, line and circle programs place their antialiased
 * edges, mostly by comparing alpha bytes with values computed on the CPU. A test gets its program
 * from builtin(), or from rewritten() when the fragment source is altered, and draw() renders it
 * into a framebuffer of the requested size and returns the raw bytes. The fixture collects the
 * programs, so references to them stay good until TearDown. Two tests depend on how the software
 * renderer treats mediump and skip themselves on other renderers.
 */
#include "support/gl_context_fixture.hpp"

#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_property_set.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/generated/shader_sources.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_group.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using gl::GLint;
using gl::GLuint;

struct Block {
    GLuint binding;
    std::vector<float> data;
};

// Unlike positions alone, attributes here vary in size: the line program takes two floats a vertex
// at location 0 and four at location 1. The data length must be a multiple of the component count.
struct Attribute {
    GLuint location;
    GLint components;
    std::vector<float> data;
};

// Window pixels (0..width, 0..height) onto clip space, column-major.
std::vector<float> pixelMatrix(float width, float height) {
    // With a width of 3000, x = 0 maps to -1, 1500 to 0 and 3000 to 1. The last four values are
    // the translation column.
    return {2 / width, 0, 0, 0, 0, 2 / height, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The same curve as GLSL's smoothstep(0, 1, x). The clamp comes first, because the cubic turns
// back outside 0..1. For 0.25 it gives 0.0625 × 2.5 = 0.15625.
float smoothstep01(float x) {
    const float t = std::clamp(x, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// The built-in programs drawn with plain GL into a target of our own size: a
// wide one, where window coordinates pass 2048 and half floats lose their
// sub-pixel part. Run on llvmpipe and again on softpipe (32-bit throughout);
// both must meet the same reference.
class GlShaderPixelsPrecision : public vdr::test::GlContextFixture {
protected:
    // A half float has 11 significant bits, so from 2048 on its neighbours are 2 apart. The width
    // must stay well above that for the far columns to tell the precisions apart.
    static constexpr int wide = 3000;
    static constexpr int high = 8;

    void SetUp() override {
        GlContextFixture::SetUp();
        // A skip or fatal failure in the base SetUp ends only that call, so both are checked
        // before the backend is made.
        if (IsSkipped() || HasFatalFailure())
            return;
        backend = std::make_unique<gl::OpenGLRendererBackend>(gfx::ContextMode::Unique);
        context = &backend->getGlContext();
        registry = std::make_unique<gfx::ShaderRegistry>();
        gl::registerBuiltinShaderGroups(*registry, gfx::ShaderBuildParameters(1.0f, false));
    }
    void TearDown() override {
        // Programs go first, while the context that made them still exists, then the registry, the
        // backend and finally the base fixture's context.
        kept.clear();
        registry.reset();
        backend.reset();
        GlContextFixture::TearDown();
    }

    // The renderer string can carry more than the bare name, hence the substring search. On other
    // renderers both checks are false.
    bool onLlvmpipe() const { return rendererName().find("llvmpipe") != std::string::npos; }
    bool onSoftpipe() const { return rendererName().find("softpipe") != std::string::npos; }

    const gl::GlShaderProgram& builtin(const char* name, std::initializer_list<const char*> uniforms) {
        gfx::UniformPropertySet set;
        const gl::ShaderGroupDescriptor& group = descriptor(name);
        // Turns each requested uniform into the attribute name the descriptor lists, and adds that
        // property to the set the variant is built for.
        for (const char* uniform : uniforms) {
            for (const auto& property : group.uniformProperties) {
                // Skips the two characters of the prefix, so "u_color" becomes "a_color". A name
                // that matches no property adds nothing.
                if (property.name == std::string("a_") + (uniform + 2))
                    set.insert(property.name, property.id);
            }
        }
        // The vector shares ownership of the program. When it grows, only the pointers move, so
        // references returned earlier stay valid.
        kept.push_back(registry->findGroup(name)->variantFor(*context, set, group.firstAttribute));
        return static_cast<const gl::GlShaderProgram&>(*kept.back());
    }

    // The group's program with its fragment body rewritten, every data-driven property a uniform.
    const gl::GlShaderProgram& rewritten(const char* name, std::string fragment, const std::string& defines) {
        const gl::ShaderGroupDescriptor& group = descriptor(name);
        // Everything but the fragment source and the defines comes from the group's descriptor, so
        // the attribute locations and block bindings are those of the built-in program and
        // drawOutlines can serve both.
        auto program = gl::GlShaderProgram::create(*context, gfx::ShaderBuildParameters(1.0f, false),
                                                   group.firstAttribute, group.uniformBlocks, group.textures,
                                                   group.attributes, group.vertexSource, fragment, defines);
        kept.push_back(program);
        return *program;
    }

    static const gl::ShaderGroupDescriptor& descriptor(const char* name) {
        for (const auto& group : gl::shaders::shaderGroups) {
            if (group.name == name)
                return group;
        }
        // A mistyped name ends the test with that name as the message, so callers can use the
        // returned reference without checking it.
        throw std::runtime_error(name);
    }

    // Draws into a fresh RGBA8 target and reads it back, bottom row first, 4 bytes a pixel.
    std::vector<std::uint8_t> draw(GLuint program, GLuint mode, int width, int height,
                                   const std::vector<Attribute>& attributes, const std::vector<Block>& blocks,
                                   GLint vertexCount) {
        const auto& f = gl();
        GLuint fbo = 0;
        GLuint color = 0;
        f.glGenFramebuffers(1, &fbo);
        f.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f.glGenRenderbuffers(1, &color);
        f.glBindRenderbuffer(GL_RENDERBUFFER, color);
        f.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        f.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        EXPECT_EQ(GLuint(GL_FRAMEBUFFER_COMPLETE), f.glCheckFramebufferStatus(GL_FRAMEBUFFER));
        // Has to match the size given to pixelMatrix by the caller, or window pixels and vertex
        // coordinates would no longer coincide.
        f.glViewport(0, 0, width, height);
        // Blending would mix the shader's alpha with the cleared background, and the alpha bytes
        // are what the tests judge.
        f.glDisable(GL_BLEND);
        f.glClearColor(0, 0, 0, 0);
        f.glClear(GL_COLOR_BUFFER_BIT);
        f.glUseProgram(program);

        GLuint vao = 0;
        f.glGenVertexArrays(1, &vao);
        f.glBindVertexArray(vao);
        std::vector<GLuint> vbos(attributes.size());
        f.glGenBuffers(GLint(vbos.size()), vbos.data());
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            f.glBindBuffer(GL_ARRAY_BUFFER, vbos[i]);
            f.glBufferData(GL_ARRAY_BUFFER, gl::GLsizeiptr(attributes[i].data.size() * sizeof(float)),
                           attributes[i].data.data(), GL_STATIC_DRAW);
            f.glEnableVertexAttribArray(attributes[i].location);
            f.glVertexAttribPointer(attributes[i].location, attributes[i].components, GL_FLOAT, GL_FALSE, 0, nullptr);
        }
        std::vector<GLuint> ubos(blocks.size());
        // An empty block list is fine: no buffers are generated and the loop does not run. The
        // precision probe draws this way.
        f.glGenBuffers(GLint(ubos.size()), ubos.data());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            f.glBindBuffer(GL_UNIFORM_BUFFER, ubos[i]);
            f.glBufferData(GL_UNIFORM_BUFFER, gl::GLsizeiptr(blocks[i].data.size() * sizeof(float)),
                           blocks[i].data.data(), GL_STATIC_DRAW);
            f.glBindBufferBase(GL_UNIFORM_BUFFER, blocks[i].binding, ubos[i]);
        }
        f.glDrawArrays(mode, 0, vertexCount);

        std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
        // Rows are packed without padding, which the index arithmetic in alphaAt and in the circle
        // test relies on.
        f.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Reads from the bound framebuffer, so this must happen before the fixture's own one is
        // bound again below.
        f.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

        f.glDeleteBuffers(GLint(ubos.size()), ubos.data());
        f.glDeleteBuffers(GLint(vbos.size()), vbos.data());
        f.glDeleteVertexArrays(1, &vao);
        // Deleting a bound framebuffer makes GL fall back to framebuffer 0, so the fixture's own
        // is put back first.
        f.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer());
        f.glDeleteRenderbuffers(1, &color);
        f.glDeleteFramebuffers(1, &fbo);
        // The context did not see the raw GL calls above, so the state it assumes has to be marked
        // as stale.
        context->markStateDirty();
        EXPECT_EQ(context->checkError(), "");
        return pixels;
    }

    // Each pixel takes four bytes with alpha last. For width 3000, x = 10 and y = 4 the index is
    // (12000 + 10) × 4 + 3 = 48043. Row 0 is the bottom one.
    static int alphaAt(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
        return pixels[(std::size_t(y) * width + x) * 4 + 3];
    }

    // Vertical one-pixel lines at window x positions through the fill outline program.
    std::vector<std::uint8_t> drawOutlines(const gl::GlShaderProgram& program, const std::vector<float>& xs) {
        // Each x gives a bottom and a top vertex, so the four positions of outlineXs become 16
        // floats, 8 vertices and four separate lines.
        std::vector<float> positions;
        for (const float x : xs)
            positions.insert(positions.end(), {x, 0.0f, x, float(high)});
        // The fifth and sixth floats are the target size in pixels and have to agree with the size
        // passed to pixelMatrix and draw.
        const std::vector<float> global{0, 0, 1, 1, float(wide), float(high), 1, 0, 1, 1, 0, 0};
        const std::vector<float> drawable = concat({pixelMatrix(wide, high), {0, 0, 0, 0}});
        // White outline at full opacity.
        const std::vector<float> props{0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 1};
        return draw(program.getProgramName(), GL_LINES, wide, high, {{0, 2, positions}},
                    {{0, global}, {1, drawable}, {4, props}}, GLint(positions.size() / 2));
    }

    std::unique_ptr<gl::OpenGLRendererBackend> backend;
    gl::GlContext* context = nullptr;
    std::unique_ptr<gfx::ShaderRegistry> registry;
    // Holds every program a test asks for, not just the latest, so several can be in use at once.
    std::vector<std::shared_ptr<gfx::CompiledShader>> kept;
};

// Lines at these window x positions, each a quarter pixel off its column's centre; the last two lie past 2048.
const std::vector<float> outlineXs{10.25f, 1500.75f, 2900.25f, 2990.75f};

// The expected opacity in the column that contains the line, from the distance to that column's
// pixel centre. For 2900.25 the centre is 2900.5, the distance 0.25 and the result 1 - 0.15625 =
// 0.84375, or 215 as a byte.
float outlineAlpha(float lineX) {
    const float centre = std::floor(lineX) + 0.5f;
    return 1.0f - smoothstep01(std::abs(lineX - centre));
}

}  // namespace

TEST_F(GlShaderPixelsPrecision, MediumPrecisionIsHalfFloatOnLlvmpipeOnly) {
    // GLSL ES lets an implementation compute mediump with more precision than asked for, so the
    // expected value is known only for these two renderers.
    if (!onLlvmpipe() && !onSoftpipe())
        GTEST_SKIP() << "judged for llvmpipe and softpipe only, running on " << rendererName();
    auto build = [&](const char* precision) {
        const std::string vertex =
            "#version 300 es\nlayout (location = 0) in vec2 a_pos;\n"
            "void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
        // The operands arrive as uniforms, so the subtraction happens at run time in the default
        // precision chosen here. Dividing by 4 keeps a difference of 2 within the 0..1 range that
        // a colour channel can store.
        const std::string fragment =
            std::string("#version 300 es\nprecision ") + precision +
            " float;\nuniform vec4 u_values;\nout highp vec4 fragColor;\n"
            "void main() { fragColor = vec4((u_values.x - u_values.y) / 4.0, 0.0, 0.0, 1.0); }\n";
        const auto& f = gl();
        auto compile = [&](GLuint type, const std::string& source) {
            const GLuint shader = f.glCreateShader(type);
            const char* text = source.c_str();
            f.glShaderSource(shader, 1, &text, nullptr);
            f.glCompileShader(shader);
            GLint ok = 0;
            f.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
            EXPECT_TRUE(ok);
            return shader;
        };
        const GLuint program = f.glCreateProgram();
        const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
        const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
        f.glAttachShader(program, vs);
        f.glAttachShader(program, fs);
        f.glLinkProgram(program);
        // A shader that is still attached is only marked for deletion and goes when the program
        // does.
        f.glDeleteShader(vs);
        f.glDeleteShader(fs);
        return program;
    };
    auto differenceOf = [&](GLuint program) {
        const auto& f = gl();
        // Setting a uniform acts on the program in use, so this has to come before the values are
        // sent.
        f.glUseProgram(program);
        const float values[4] = {2049.5f, 2049.0f, 0, 0};
        f.glUniform4fv(f.glGetUniformLocation(program, "u_values"), 1, values);
        const auto pixels = draw(program, GL_TRIANGLE_STRIP, 4, 4, {{0, 2, {-1, -1, 1, -1, -1, 1, 1, 1}}}, {}, 4);
        f.glDeleteProgram(program);
        // Undoes the shader's division. A true difference of 0.5 is stored as 0.125 × 255, rounded
        // to 32, and comes back as about 0.502. One byte step is worth about 0.016, which the
        // tolerance of 0.02 covers.
        return pixels[0] / 255.0f * 4.0f;
    };
    const float medium = differenceOf(build("mediump"));
    const float high = differenceOf(build("highp"));
    // 2049.5 and 2049 have no half float of their own: they round to 2050 and 2048.
    EXPECT_NEAR(onLlvmpipe() ? 2.0f : 0.5f, medium, 0.02f) << rendererName();
    EXPECT_NEAR(0.5f, high, 0.02f) << rendererName();
}

TEST_F(GlShaderPixelsPrecision, FillOutlineAlphaFollowsTheSubPixelDistanceAcrossAWideTarget) {
    const auto pixels = drawOutlines(builtin("FillOutlineShader", {"u_outline_color", "u_opacity"}), outlineXs);
    for (const float x : outlineXs) {
        const int column = int(std::floor(x));
        const int expected = int(std::lround(outlineAlpha(x) * 255));
        // Samples near both ends and in the middle, leaving out the first and last rows where the
        // line ends.
        for (const int y : {1, high / 2, high - 2}) {
            EXPECT_NEAR(expected, alphaAt(pixels, wide, column, y), 2) << "x " << x << " y " << y;
        }
        // Nothing spills into the neighbouring columns.
        EXPECT_EQ(0, alphaAt(pixels, wide, column - 1, high / 2));
        EXPECT_EQ(0, alphaAt(pixels, wide, column + 1, high / 2));
    }
    // The reference has teeth: the same line at the column's centre is fully opaque, a quarter off is not.
    EXPECT_LT(outlineAlpha(2900.25f), 0.9f);
}

TEST_F(GlShaderPixelsPrecision, FillOutlineInMediumPrecisionWouldLoseTheSubPixelPartOnLlvmpipe) {
    if (!onLlvmpipe() && !onSoftpipe())
        GTEST_SKIP() << "judged for llvmpipe and softpipe only, running on " << rendererName();
    // The outline's fragment stage with its window-pixel values lowered to mediump.
    std::string fragment(descriptor("FillOutlineShader").fragmentSource);
    // An operation takes the highest precision of its operands, so both are lowered before the difference.
    const std::pair<std::string, std::string> lowerings[] = {
        {"in highp vec2 v_pos;", "in mediump vec2 v_pos;"},
        {"highp float dist = length(v_pos - gl_FragCoord.xy);",
         "mediump vec2 fragment = gl_FragCoord.xy;\n    mediump float dist = length(v_pos - fragment);"}};
    // The assertion stops the test if the generated source no longer contains the expected text.
    // Otherwise the unchanged highp shader would be drawn and judged as if it were lowered.
    for (const auto& [from, to] : lowerings) {
        const auto at = fragment.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        fragment.replace(at, from.size(), to);
    }
    // Created without the registry, so the defines that make colour and opacity uniforms are given
    // by hand. They name the same two properties the built-in outline test asks for.
    const auto& lowered = rewritten("FillOutlineShader", fragment,
                                    "#define HAS_UNIFORM_u_outline_color\n#define HAS_UNIFORM_u_opacity\n");
    const auto pixels = drawOutlines(lowered, outlineXs);
    const int nearExpected = int(std::lround(outlineAlpha(10.25f) * 255));
    EXPECT_NEAR(nearExpected, alphaAt(pixels, wide, 10, high / 2), 2);  // small coordinates keep their fraction
    const int far = alphaAt(pixels, wide, 2900, high / 2);
    const int farExpected = int(std::lround(outlineAlpha(2900.25f) * 255));
    // In half floats both the line at 2900.25 and the pixel centre at 2900.5 become 2900. The
    // distance drops to 0 and alpha rises to 255 instead of 215, a gap of 40.
    if (onLlvmpipe()) {
        EXPECT_GT(std::abs(far - farExpected), 20) << "half floats past 2048 step by 2 pixels";
    } else {
        // With 32-bit arithmetic the rewritten source still meets the reference, which shows that
        // the loss comes from the precision and not from the edit.
        EXPECT_NEAR(farExpected, far, 2);
    }
}

TEST_F(GlShaderPixelsPrecision, LineAlphaAcrossItsWidthIsTheSameAlongAWideTarget) {
    const auto& line = builtin("LineShader", {"u_color", "u_blur", "u_opacity", "u_gapwidth", "u_offset", "u_width"});
    // One horizontal segment over the whole width along y = 4, extruded up and down.
    std::vector<float> posNormal;
    std::vector<float> data;
    for (const float x : {0.0f, float(wide)}) {
        // The position is doubled and its lowest bit marks the side: y = 4 gives 9 for the upper
        // vertex and 8 for the lower. In the data, 191 and 65 lie 63 above and below 128, so the
        // two sides are pushed apart equally.
        for (const int up : {1, 0}) {
            posNormal.insert(posNormal.end(), {2 * x, 2 * 4.0f + float(up)});
            data.insert(data.end(), {128, up ? 191.0f : 65.0f, 1, 0});
        }
    }
    // Chosen so that a row falls inside the soft edge. Half of it plus half a pixel is 2.2, and a
    // row 1.5 pixels from the centre gets 2.2 - 1.5 = 0.7, or 179 as a byte.
    const float width = 3.4f;
    const std::vector<float> global{0, 0, float(wide) / 2, float(high) / 2, float(wide), float(high), 1, 0, 1, 1, 0, 0};
    const std::vector<float> drawable = concat({pixelMatrix(wide, high), {1, 0, 0, 0, 0, 0, 0, 0}});
    // White, no blur, opacity 1, no gap, no offset.
    const std::vector<float> props{1, 1, 1, 1, 0, 1, 0, 0, width, 1, 0, 0};
    const auto pixels = draw(line.getProgramName(), GL_TRIANGLE_STRIP, wide, high, {{0, 2, posNormal}, {1, 4, data}},
                             {{0, global}, {1, drawable}, {3, props}}, 4);
    const float outset = width / 2 + 0.5f;
    for (int y = 0; y < high; ++y) {
        const float d = std::abs(float(y) + 0.5f - 4.0f);
        // Without a gap d + 1 is never below 1, so the outer edge alone decides. Rows 0.5 from the
        // centre are opaque, rows at 1.5 get 0.7, and rows at 2.5 lie beyond the outset and stay
        // empty.
        const float alpha = d >= outset ? 0.0f : std::clamp(std::min(d + 1.0f, outset - d), 0.0f, 1.0f);
        const int expected = int(std::lround(alpha * 255));
        // Two columns lie below 2048 and two above, all a few pixels away from the segment's ends.
        // The expected value depends on the row alone.
        for (const int x : {3, 1500, 2500, 2996})
            EXPECT_NEAR(expected, alphaAt(pixels, wide, x, y), 2) << "x " << x << " y " << y;
    }
    // The rows 1.5 pixels off the centre are partly covered, so the edge is judged, not just filled.
    EXPECT_NEAR(179, alphaAt(pixels, wide, 2996, 2), 2);
}

TEST_F(GlShaderPixelsPrecision, CircleWithATinyStrokeShowsNoStrokeColour) {
    const auto& circle = builtin("CircleShader", {"u_color", "u_radius", "u_blur", "u_opacity", "u_stroke_color",
                                                  "u_stroke_width", "u_stroke_opacity"});
    constexpr int w = 64;
    constexpr int h = 48;
    auto drawCircle = [&](float strokeWidth) {
        // Centre (32, 24); the low bits of a_pos say the corner.
        std::vector<float> positions;
        // Strip order over the four corners. With the centre doubled to (64, 48), the corner bits
        // give x values of 64 or 65 and y values of 48 or 49.
        for (const auto& [cx, cy] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
            positions.insert(positions.end(), {2 * 32.0f + float(cx), 2 * 24.0f + float(cy)});
        const std::vector<float> global{0, 0, w / 2.0f, h / 2.0f, w, h, 1, 0, 1, 1, 0, 0};
        const std::vector<float> drawable =
            concat({pixelMatrix(w, h), {2.0f / w, 2.0f / h}, std::vector<float>(10, 0.0f)});
        // Blue fill, red stroke, radius 10, both opaque; scale and pitch with the viewport.
        const std::vector<float> props{0, 0, 1, 1, 1, 0, 0, 1, 10, 0, 1, strokeWidth, 1, 0, 0, 0};
        return draw(circle.getProgramName(), GL_TRIANGLE_STRIP, w, h, {{0, 2, positions}},
                    {{0, global}, {1, drawable}, {3, props}}, 4);
    };
    const auto tiny = drawCircle(0.005f);
    QImage reference(w, h, QImage::Format_RGBA8888_Premultiplied);
    reference.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the reference's pixels are read.
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The ellipse below has radius 9.505: fill radius 10 plus stroke 0.005, less the half
        // pixel where the fade reaches half coverage.
        painter.setBrush(QColor(0, 0, 255));
        // The shader fades the last pixel inside the rim: half coverage one half pixel in.
        painter.drawEllipse(QPointF(32, 24), 9.505, 9.505);
    }
    // Counts pixels more than half covered in either picture, and those covered in both. Their
    // ratio is the overlap of the two discs.
    int covered = 0;
    int agree = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = tiny.data() + (std::size_t(y) * w + x) * 4;
            // The fill is pure blue, so any red must come from the stroke. The assertion stops at
            // the first such pixel instead of reporting thousands.
            ASSERT_EQ(0, p[0]) << "stroke colour at " << x << "," << y;
            // GL's first row is the bottom one; the circle is symmetric, QPainter's row h - 1 - y.
            const bool gl = p[3] > 127;
            const bool qt = qAlpha(reference.pixel(x, h - 1 - y)) > 127;
            covered += gl || qt;
            // Pixels empty in both pictures are left out, or the large background would push the
            // ratio up however badly the discs matched.
            agree += gl == qt && gl;
        }
    }
    {
        // Wraps the bytes of tiny without copying them, so tiny has to outlive it. GL's bottom row
        // comes first, and the mirrored copy puts the picture upright for saving.
        QImage picture(tiny.data(), w, h, QImage::Format_RGBA8888_Premultiplied);
        save(picture.mirrored(), "veldra_circle_tiny_stroke");
        save(reference, "veldra_circle_tiny_stroke_reference");
    }
    // The reference disc alone makes covered nonzero, so a blank GL picture yields 0 and fails.
    EXPECT_GE(double(agree) / covered, 0.97) << agree << " of " << covered;
    EXPECT_EQ(255, tiny[(std::size_t(24) * w + 32) * 4 + 2]);

    // With a visible stroke the rim turns red and the centre stays blue.
    const auto stroked = drawCircle(3.0f);
    // The sampled pixel's centre lies about 11.5 from the circle's centre, in the middle of the
    // stroke that spans 10 to 13, so red there is well clear of both soft edges.
    EXPECT_GT(stroked[(std::size_t(24) * w + 32 + 11) * 4 + 0], 200);
    EXPECT_EQ(0, stroked[(std::size_t(24) * w + 32) * 4 + 0]);
    EXPECT_EQ(255, stroked[(std::size_t(24) * w + 32) * 4 + 2]);
}
