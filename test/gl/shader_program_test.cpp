/*
 * Asks the OpenGL shader groups for variants on a live context and compares the linked programs
 * with the generated tables that describe them. SetUp builds a backend and attaches an observer
 * that records compile events; the registry is filled on the first call to group(). A test then
 * requests a variant for a set of uniform properties and checks the program, the recorded events
 * or the exception. Shaders hold GL objects made through the backend's context, so the registry
 * has to go before the backend does. Tests of registration or deletion use registries, groups or a
 * backend of their own.
 */
#include "support/gl_context_fixture.hpp"
#include "support/log_capture.hpp"

#include <vdr/gfx/context_observer.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_property_set.hpp>
#include <vdr/gl/clipping_mask_program.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/generated/shader_sources.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_group.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using gl::GLenum;
using gl::GLint;
using gl::GLuint;

// Stores compile notifications in arrival order, so a test can check how many came, in what
// sequence, and what the latest one carried.
struct RecordingObserver : gfx::ContextObserver {
    struct Event {
        std::string what;
        int shaderId;
        int backend;
        std::string defines;
    };
    // GoogleTest creates a new fixture object per test, so this starts empty and counts are never
    // carried over from another test.
    std::vector<Event> events;
    void onPreCompileShader(int id, int backend, const std::string& defines) override {
        events.push_back({"pre", id, backend, defines});
    }
    void onPostCompileShader(int id, int backend, const std::string& defines) override {
        events.push_back({"post", id, backend, defines});
    }
    void onShaderCompileFailed(int id, int backend, const std::string& defines) override {
        events.push_back({"failed", id, backend, defines});
    }
    // A label that no callback pushes gives 0, so a misspelt name would make an expectation of
    // zero pass unnoticed.
    std::size_t count(const std::string& what) const {
        return std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.what == what; });
    }
};

// Returns 0 for a name without a layout. An active block has at least one member, so the
// comparison with the driver's size then fails instead of passing silently.
std::uint32_t blockSize(std::string_view name) {
    for (const auto& layout : gl::shaders::uniformBlockLayouts)
        if (layout.name == name)
            return layout.size;
    return 0;
}

class GlShaderPrograms : public vdr::test::GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        // The base SetUp can skip the test. Returning here leaves backend and context null, a
        // state TearDown has to cope with.
        if (IsSkipped())
            return;
        backend = std::make_unique<gl::OpenGLRendererBackend>(gfx::ContextMode::Unique);
        context = &backend->getGlContext();
        context->attachObserver(&observer);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp skipped, so context may still be null.
        // Detaching comes first so that nothing released below can reach the observer.
        if (context)
            context->attachObserver(nullptr);
        // The registry keeps compiled shaders whose GL programs belong to the backend's context.
        // Resetting it first lets them be released while that context still exists.
        registry.reset();
        backend.reset();
        GlContextFixture::TearDown();
    }

    // Fills the registry on first use, so a test that never calls this has a null registry. An
    // unregistered name yields null, which the cast passes through. The cast itself is unchecked
    // and relies on the named group really being a GlShaderGroup.
    std::shared_ptr<gl::GlShaderGroup> group(std::string_view name) {
        if (!registry) {
            registry = std::make_unique<gfx::ShaderRegistry>();
            backend->registerShaders(*registry, parameters);
        }
        return std::static_pointer_cast<gl::GlShaderGroup>(registry->findGroup(std::string(name)));
    }

    // Checks a linked program against its group's tables.
    void expectTablesHold(const gl::ShaderGroupDescriptor& d, const gl::GlShaderProgram& program,
                          const gfx::UniformPropertySet& uniforms) {
        const GLuint name = program.getProgramName();
        for (const auto& block : d.uniformBlocks) {
            // The std::string copy guarantees the zero-terminated name that GL expects.
            const GLuint index = gl().glGetUniformBlockIndex(name, std::string(block.name).c_str());
            if (index == GL_INVALID_INDEX)
                continue;  // Not referenced by this variant.
            // A failed query leaves -1 behind. Converted to an unsigned size that is 4294967295,
            // which no block in the tables has, so the failure shows up in the expectations.
            GLint binding = -1;
            GLint blockBytes = -1;
            gl().glGetActiveUniformBlockiv(name, index, GL_UNIFORM_BLOCK_BINDING, &binding);
            gl().glGetActiveUniformBlockiv(name, index, GL_UNIFORM_BLOCK_DATA_SIZE, &blockBytes);
            EXPECT_EQ(binding, block.binding) << d.name << " " << block.name;
            EXPECT_EQ(static_cast<std::uint32_t>(blockBytes), blockSize(block.name)) << d.name << " " << block.name;
        }
        // The position in the list is the expected GL location, while entry.id selects the slot in
        // the program's own attribute table. The two can differ, so they must not be swapped here.
        for (std::size_t location = 0; location < d.attributes.size(); ++location) {
            const auto& entry = d.attributes[location];
            const auto& attribute = program.getVertexAttributes().get(static_cast<std::size_t>(entry.id));
            const bool uniform =
                std::find(uniforms.getIds().begin(), uniforms.getIds().end(), entry.id) != uniforms.getIds().end();
            const GLint glLocation = gl().glGetAttribLocation(name, std::string(entry.name).c_str());
            // A property supplied as a uniform must be gone in both places: the driver reports no
            // attribute of that name, and the program's slot for its id is empty.
            if (uniform) {
                EXPECT_EQ(glLocation, -1) << d.name << " " << entry.name << " is a uniform in this variant";
                EXPECT_EQ(attribute, nullptr) << d.name << " " << entry.name;
                continue;
            }
            if (glLocation == -1)
                continue;  // Declared but unused by the body.
            EXPECT_EQ(glLocation, static_cast<GLint>(location)) << d.name << " " << entry.name;
            // A fatal assertion returns only from this helper. The remaining attributes of the
            // group and the error check below are then skipped, but the calling test goes on with
            // its next group.
            ASSERT_NE(attribute, nullptr) << d.name << " " << entry.name;
            EXPECT_EQ(attribute->getIndex(), static_cast<std::int32_t>(location)) << d.name << " " << entry.name;
        }
        EXPECT_EQ(context->checkError(), "") << d.name;
    }

    // The literal variant keys further down were computed for exactly these parameters; changing
    // them here invalidates those numbers.
    gfx::ShaderBuildParameters parameters{1.0f, false};
    // Declared before the backend, and so destroyed after it, because the context holds a pointer
    // to it while attached.
    RecordingObserver observer;
    std::unique_ptr<gl::OpenGLRendererBackend> backend;
    // Borrowed from the backend, and null until SetUp has got past the skip check.
    gl::GlContext* context = nullptr;
    std::unique_ptr<gfx::ShaderRegistry> registry;
};

TEST_F(GlShaderPrograms, EveryGroupsDefaultVariantLinksAndFollowsItsTables) {
    std::size_t groups = 0;
    for (const auto& d : gl::shaders::shaderGroups) {
        auto g = group(d.name);
        ASSERT_NE(g, nullptr) << d.name;
        // An empty set turns no property into a uniform, so the default variant reads all of them
        // as vertex attributes.
        const gfx::UniformPropertySet none;
        std::shared_ptr<gfx::CompiledShader> shader;
        ASSERT_NO_THROW(shader = g->variantFor(*context, none, d.firstAttribute)) << d.name;
        ASSERT_NE(shader, nullptr);
        // The kind name identifies the concrete type, which is what the unchecked downcast on the
        // next line depends on.
        EXPECT_EQ(shader->kindName(), "GenericGLShader");
        const auto& program = static_cast<const gl::GlShaderProgram&>(*shader);
        EXPECT_EQ(g->getParameters().shaderId, static_cast<gfx::ShaderId>(d.shaderId));
        expectTablesHold(d, program, none);
        EXPECT_GE(program.getVertexAttributes().presentCount(), 1u) << d.name;
        // Every declared sampler survives linking in the default variant.
        for (const auto& texture : d.textures)
            EXPECT_TRUE(program.getSamplerLocation(static_cast<std::size_t>(texture.id))) << d.name << texture.name;
        ++groups;
    }
    // The literal has to change when a group is added to or removed from the tables. The matching
    // event counts show that each group was compiled once and that none failed.
    EXPECT_EQ(groups, 29u);
    EXPECT_EQ(observer.count("pre"), 29u);
    EXPECT_EQ(observer.count("post"), 29u);
    EXPECT_EQ(observer.count("failed"), 0u);
}

TEST_F(GlShaderPrograms, EveryGroupsAllUniformVariantLinksWithoutThoseAttributes) {
    for (const auto& d : gl::shaders::shaderGroups) {
        // Without uniform properties the set would stay empty and the request would just repeat
        // the default variant.
        if (d.uniformProperties.empty())
            continue;
        gfx::UniformPropertySet all;
        for (const auto& property : d.uniformProperties)
            all.insert(property.name, property.id);
        std::shared_ptr<gfx::CompiledShader> shader;
        ASSERT_NO_THROW(shader = group(d.name)->variantFor(*context, all, d.firstAttribute)) << d.name;
        const auto& program = static_cast<const gl::GlShaderProgram&>(*shader);
        expectTablesHold(d, program, all);
        // The last recorded event belongs to the variant just built. Comparing it with
        // uniformDefines alone would also succeed if both were empty, so the next check demands a
        // real define in the text.
        EXPECT_EQ(observer.events.back().defines, gl::GlShaderGroup::uniformDefines(all));
        EXPECT_NE(observer.events.back().defines.find("#define HAS_UNIFORM_u_"), std::string::npos);
    }
}

// The variant tests compare the tables with the linker; this one pins some of them to fixed
// numbers, so that a shader and its table changing together is still noticed. The sizes are whole
// 16-byte rows: 48 is 3 rows, 80 is 5 and 256 is 16. A renamed block gives 0 and fails as well.
TEST_F(GlShaderPrograms, TheTablesGiveTheBlockSizesTheLinkerComputes) {
    // Spot values worked out by hand from the std140 rules.
    EXPECT_EQ(blockSize("GlobalPaintParamsUBO"), 48u);
    EXPECT_EQ(blockSize("SymbolDrawableUBO"), 256u);
    EXPECT_EQ(blockSize("LineSDFDrawableUBO"), 128u);
    EXPECT_EQ(blockSize("FillExtrusionPropsUBO"), 80u);
    EXPECT_EQ(blockSize("BackgroundPropsUBO"), 32u);
}

TEST_F(GlShaderPrograms, AttributeLocationsArePositionsAndSlotsAreIds) {
    // The fill outline's colour sits at location 1 with id 3.
    const auto& d = gl::shaders::shaderGroups[9];
    // The index 9 depends on the table order, so these assertions stop the test with a clear
    // message if the groups have been rearranged.
    ASSERT_EQ(d.name, "FillOutlineShader");
    ASSERT_EQ(d.attributes[1].name, "a_outline_color");
    ASSERT_EQ(d.attributes[1].id, 3);
    auto shader = group(d.name)->variantFor(*context, {}, "a_pos");
    const auto& program = static_cast<const gl::GlShaderProgram&>(*shader);
    // The lookup uses id 3, yet the index it returns is location 1.
    const auto& color = program.getVertexAttributes().get(3);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->getIndex(), 1);
    EXPECT_EQ(color->getDataType(), 28);  // vec4 of floats
    EXPECT_EQ(program.getAttributeGlType(3), static_cast<GLenum>(GL_FLOAT_VEC4));
    // Location 1 is occupied but no attribute of this group has id 1. An empty slot here shows
    // that the table is not indexed by location.
    EXPECT_EQ(program.getVertexAttributes().get(1), nullptr);
    const auto& position = program.getVertexAttributes().get(0);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->getDataType(), 26);
    EXPECT_EQ(position->getCount(), 1u);
}

// Follows one group from key to cache. Sets with the same ids give the same key whatever the
// insertion order, a subset gives another key, and the observer shows when a request really
// compiled something.
TEST_F(GlShaderPrograms, VariantsAreKeyedByThePropertyIdsInAnyOrder) {
    auto circle = group("CircleShader");
    gfx::UniformPropertySet oneFour;
    oneFour.insert("a_color", 1);
    oneFour.insert("a_opacity", 4);
    gfx::UniformPropertySet fourOne;
    fourOne.insert("a_opacity", 4);
    fourOne.insert("a_color", 1);
    gfx::UniformPropertySet four;
    four.insert("a_opacity", 4);

    const std::uint64_t key = parameters.cacheKey;
    EXPECT_EQ(gl::GlShaderGroup::variantKey(oneFour, key), gl::GlShaderGroup::variantKey(fourOne, key));
    EXPECT_NE(gl::GlShaderGroup::variantKey(oneFour, key), gl::GlShaderGroup::variantKey(four, key));
    // From an independent script of the key rule, for the defines of pixel ratio 1.0.
    EXPECT_EQ(gl::GlShaderGroup::variantName("CircleShader", gl::GlShaderGroup::variantKey({}, key)),
              "CircleShader#f4557d2e");
    // These literals depend on the key rule and on the defines text of the build parameters. A
    // change to either means computing them again outside the code under test.
    EXPECT_EQ(gl::GlShaderGroup::variantKey(oneFour, key), 0xc7969a52u);
    EXPECT_EQ(gl::GlShaderGroup::variantKey(four, key), 0xcaa7b247u);
    // The key is appended as lower-case hexadecimal without padding, so zero becomes a single
    // digit.
    EXPECT_EQ(gl::GlShaderGroup::variantName("X", 0), "X#0");
    // Another pixel ratio, another name.
    EXPECT_NE(gl::GlShaderGroup::variantKey(four, gfx::ShaderBuildParameters(2.0f, false).cacheKey),
              gl::GlShaderGroup::variantKey(four, key));

    auto first = circle->variantFor(*context, oneFour, "a_pos");
    EXPECT_EQ(observer.count("pre"), 1u);
    EXPECT_EQ(observer.events.back().defines, "#define HAS_UNIFORM_u_color\n#define HAS_UNIFORM_u_opacity\n");
    EXPECT_EQ(observer.events.back().shaderId, 5);
    EXPECT_EQ(observer.events.back().backend, 0);
    auto again = circle->variantFor(*context, fourOne, "a_pos");
    // The same pointer comes back although the ids were inserted in reverse, so the request was
    // answered from the cache.
    EXPECT_EQ(again, first);
    EXPECT_EQ(observer.count("pre"), 1u) << "a cached variant compiles nothing";
    // Variants are stored under the group name plus the key, which ties the literal checked above
    // to the name variantFor actually used.
    EXPECT_TRUE(circle->containsVariant(gl::GlShaderGroup::variantName("CircleShader", 0xc7969a52u)));
    // Property 4 is part of the first set, but a partial match does not count: the smaller set
    // needs a compile of its own.
    auto other = circle->variantFor(*context, four, "a_pos");
    EXPECT_NE(other, first);
    EXPECT_EQ(observer.count("pre"), 2u);
}

// A leading "a_" is replaced by "u_", and other names get "u_" put in front. So a_radius becomes
// u_radius, while ab_c starts with an "a" but not with "a_" and becomes u_ab_c.
TEST_F(GlShaderPrograms, UniformDefinesDropOnlyALeadingAttributePrefix) {
    gfx::UniformPropertySet set;
    set.insert("a_radius", 2);
    set.insert("stroke_width", 6);
    set.insert("ab_c", 7);
    EXPECT_EQ(gl::GlShaderGroup::uniformDefines(set),
              "#define HAS_UNIFORM_u_radius\n#define HAS_UNIFORM_u_stroke_width\n#define HAS_UNIFORM_u_ab_c\n");
    EXPECT_EQ(gl::GlShaderGroup::uniformDefines({}), "");
}

TEST_F(GlShaderPrograms, ABrokenBodyLogsThrowsAndIsNotCached) {
    vdr::test::LogCapture log;
    // A copy, so that the change below stays out of the shared table the other tests read.
    gl::ShaderGroupDescriptor broken = gl::shaders::shaderGroups[0];
    broken.vertexSource = "void main() { gl_Position = undeclared_thing; }\n";
    auto g = std::make_shared<gl::GlShaderGroup>(broken, parameters);
    EXPECT_THROW(g->variantFor(*context, {}, "a_pos"), std::runtime_error);
    EXPECT_TRUE(log.contains("Shader failed to compile: ", "ERROR"));
    // A failed compile ends with "failed" in place of "post", so a listener gets exactly one
    // closing event for its "pre".
    ASSERT_EQ(observer.events.size(), 2u);
    EXPECT_EQ(observer.events[0].what, "pre");
    EXPECT_EQ(observer.events[1].what, "failed");
    EXPECT_EQ(observer.events[1].shaderId, 3);
    EXPECT_EQ(observer.count("post"), 0u);
    // The second request has to go through the compiler again. Had the first left an entry in the
    // group, it would return that entry and the "pre" count would stay at 1.
    EXPECT_THROW(g->variantFor(*context, {}, "a_pos"), std::runtime_error);
    EXPECT_EQ(observer.count("pre"), 2u) << "the failed variant must be compiled again";
    // GL reports a failed compile through the shader's status and not as an error flag, so nothing
    // may be pending here.
    EXPECT_EQ(context->checkError(), "");
}

TEST_F(GlShaderPrograms, ALinkFailureIsReportedAsSuch) {
    vdr::test::LogCapture log;
    gl::ShaderGroupDescriptor broken = gl::shaders::shaderGroups[0];
    // Compiles, but the fragment stage reads a varying the vertex stage never writes.
    broken.fragmentSource = "in highp vec4 v_missing;\nvoid main() { fragColor = v_missing; }\n";
    gl::GlShaderGroup g(broken, parameters);
    // A try block is used because the message matters: it tells a link failure from a compile
    // failure. FAIL returns from the test, so it cannot be confused with the expected exception.
    try {
        g.variantFor(*context, {}, "a_pos");
        FAIL() << "linked a program that must not link";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "program failed to link");
    }
    EXPECT_TRUE(log.contains("Program failed to link: ", "ERROR"));
    // Link failures arrive through the same callback as compile failures.
    EXPECT_EQ(observer.count("failed"), 1u);
}

TEST_F(GlShaderPrograms, RegistrationAddsTheGroupsInOrderAndRefusesASecondRound) {
    gfx::ShaderRegistry reg;
    gl::registerBuiltinShaderGroups(reg, parameters);
    for (const auto& d : gl::shaders::shaderGroups)
        EXPECT_TRUE(reg.containsGroup(std::string(d.name))) << d.name;
    // Shader ids do not follow the table positions: entry 22 has id 27 and entry 23 has id 25. An
    // id therefore cannot be used as an index into the table.
    EXPECT_EQ(gl::shaders::shaderGroups[22].name, "LineSDFShader");
    EXPECT_EQ(gl::shaders::shaderGroups[22].shaderId, 27);
    EXPECT_EQ(gl::shaders::shaderGroups[23].shaderId, 25);
    // The message names the group on which the second round stopped, which shows that
    // BackgroundShader is the first to be registered.
    try {
        gl::registerBuiltinShaderGroups(reg, parameters);
        FAIL() << "registered the groups twice";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to register BackgroundShader with shader registry!");
    }
    // The first call succeeds after the built-in groups are in place, so they do not include the
    // clipping-mask program; only repeating this call is refused.
    gl::registerClippingMaskProgram(reg, parameters);
    try {
        gl::registerClippingMaskProgram(reg, parameters);
        FAIL() << "registered the clipping-mask program twice";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to register ClippingMaskProgram with shader registry!");
    }
}

TEST_F(GlShaderPrograms, AVariantNameTakenByAnotherKindIsARegistrationError) {
    auto g = group("BackgroundShader");
    // Builds the very name variantFor will use for an empty set, so that the slot can be occupied
    // beforehand.
    const std::string name =
        gl::GlShaderGroup::variantName("BackgroundShader", gl::GlShaderGroup::variantKey({}, parameters.cacheKey));
    ASSERT_TRUE(g->addVariant(gl::ClippingMaskProgram::create(parameters), name));
    // The name is taken, but findProgram reports only programs of the expected kind. variantFor
    // therefore cannot treat the entry as a cached result, and fails when registering its own
    // under that name.
    EXPECT_EQ(g->findProgram(name), nullptr);
    try {
        g->variantFor(*context, {}, "a_pos");
        FAIL() << "overwrote a variant of another kind";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to register " + name + " with shader group!");
    }
}

TEST_F(GlShaderPrograms, TheClippingMaskProgramCompilesFromItsParameters) {
    // Called only for its side effect: it creates and fills the registry that the next line
    // dereferences.
    group("BackgroundShader");
    auto found = registry->embeddedGroup().findVariant("ClippingMaskProgram");
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->kindName(), "ClippingMaskProgram");
    // The mask program is a variant inside the embedded group, so looking it up as a group of its
    // own finds nothing.
    EXPECT_EQ(registry->findGroup("ClippingMaskProgram"), nullptr);
    auto& mask = static_cast<gl::ClippingMaskProgram&>(*found);
    EXPECT_TRUE(mask.getInstances().empty());
    const auto& p = mask.getParameters();
    EXPECT_EQ(p.getDefinesText(), parameters.getDefinesText());

    // Builds two programs from the same sources, one with the position define and one without, and
    // files them under keys 0 and 1.
    for (const std::string extra : {"#define HAS_UNIFORM_u_pos\n", ""}) {
        gl::UniqueShader vertex;
        gl::UniqueShader fragment;
        // GLSL ES requires the version directive on the first line. The defines come before the
        // prelude and the body so that both can test them.
        const std::string v = "#version 300 es\n" + p.getDefinesText() + extra +
                              std::string(gl::shaders::vertexPrelude) + p.getVertexSource(gfx::BackendType::OpenGL);
        const std::string f = "#version 300 es\n" + p.getDefinesText() + extra +
                              std::string(gl::shaders::fragmentPrelude) + p.getFragmentSource(gfx::BackendType::OpenGL);
        ASSERT_NO_THROW(context->compileShader(vertex, GL_VERTEX_SHADER, v));
        ASSERT_NO_THROW(context->compileShader(fragment, GL_FRAGMENT_SHADER, f));
        auto instance = std::make_unique<gl::ClippingMaskProgramInstance>();
        ASSERT_NO_THROW(context->createProgram(instance->program, vertex.get(), fragment.get(), "a_pos"));
        // A missing attribute becomes -1, GL's own marker, and then fails the check against 0
        // below.
        instance->positionLocation = context->attributeLocation(instance->program.get(), "a_pos").value_or(-1);
        instance->matrixLocation = gl().glGetUniformLocation(instance->program.get(), "u_matrix");
        EXPECT_EQ(instance->positionLocation, 0);
        EXPECT_NE(instance->matrixLocation, -1);
        // The pointer is moved from here, so all checks on the instance have to come before this
        // line.
        mask.getInstances().emplace(static_cast<std::uint8_t>(extra.empty() ? 1 : 0), std::move(instance));
    }
    EXPECT_EQ(mask.getInstances().size(), 2u);
    EXPECT_EQ(context->checkError(), "");
}

// Watches the real table's shader calls.
struct ShaderCalls {
    // The replacement functions capture nothing, so the real entry points and the logs must be
    // reachable as statics. They outlive a test, which is why a user has to clear the vectors
    // first.
    static inline decltype(gl::GlFunctions::glCreateShader) realCreate = nullptr;
    static inline decltype(gl::GlFunctions::glShaderSource) realSource = nullptr;
    static inline decltype(gl::GlFunctions::glDeleteShader) realDelete = nullptr;
    static inline std::vector<GLuint> created;
    static inline std::vector<gl::GLsizei> pieces;
    static inline std::vector<GLuint> deleted;
};

// Takes the real function table and wraps three of its entries so that they log to ShaderCalls and
// then do the real work. Programs built through this backend are therefore genuine.
class WatchedBackend final : public gl::OpenGLRendererBackend {
public:
    WatchedBackend() : OpenGLRendererBackend(gfx::ContextMode::Unique) {}

protected:
    gl::GlFunctions resolveFunctions() override {
        gl::GlFunctions f = OpenGLRendererBackend::resolveFunctions();
        // The originals have to be saved before the entries are replaced; otherwise a wrapper
        // would end up calling itself.
        ShaderCalls::realCreate = f.glCreateShader;
        ShaderCalls::realSource = f.glShaderSource;
        ShaderCalls::realDelete = f.glDeleteShader;
        f.glCreateShader = [](GLenum type) {
            // The real call comes first because the name to be logged is its result.
            const GLuint name = ShaderCalls::realCreate(type);
            ShaderCalls::created.push_back(name);
            return name;
        };
        f.glShaderSource = [](GLuint shader, gl::GLsizei count, const gl::GLchar* const* texts, const GLint* lengths) {
            ShaderCalls::pieces.push_back(count);
            ShaderCalls::realSource(shader, count, texts, lengths);
        };
        f.glDeleteShader = [](GLuint name) {
            ShaderCalls::deleted.push_back(name);
            ShaderCalls::realDelete(name);
        };
        return f;
    }
};

TEST_F(GlShaderPrograms, StagesGetFivePiecesAndAreDeletedInTheNextSweep) {
    ShaderCalls::created.clear();
    ShaderCalls::pieces.clear();
    ShaderCalls::deleted.clear();
    WatchedBackend watched;
    auto& own = watched.getGlContext();
    // Declared after the backend, so that it and the shaders it holds are destroyed first.
    gfx::ShaderRegistry reg;
    watched.registerShaders(reg, parameters);
    auto shader = reg.findGroup("DebugShader")->variantFor(own, {}, "a_pos");
    const auto& program = static_cast<const gl::GlShaderProgram&>(*shader);
    ASSERT_EQ(ShaderCalls::created.size(), 2u);
    // One source call per stage, each passing its text as five separate strings.
    EXPECT_EQ(ShaderCalls::pieces, (std::vector<gl::GLsizei>{5, 5}));
    EXPECT_TRUE(ShaderCalls::deleted.empty()) << "names are queued, not deleted, at release";
    own.deleteAbandonedObjects();
    // Both lists are sorted because only the set of names matters, not the order in which the
    // sweep deletes them.
    std::sort(ShaderCalls::deleted.begin(), ShaderCalls::deleted.end());
    std::sort(ShaderCalls::created.begin(), ShaderCalls::created.end());
    EXPECT_EQ(ShaderCalls::deleted, ShaderCalls::created);
    // The linked program lives on without its stages.
    GLint linked = 0;
    gl().glGetProgramiv(program.getProgramName(), GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    EXPECT_EQ(own.checkError(), "");
}

}  // namespace

namespace {

TEST_F(GlShaderPrograms, TheContextFindsAGroupsDefaultVariant) {
    // Makes sure the registry exists before it is dereferenced below.
    group("FillShader");
    auto shader = context->findGroupShader(*registry, "FillShader");
    ASSERT_NE(shader, nullptr);
    // Pointer equality, together with the single "pre" event, shows that both routes share one
    // cached variant.
    EXPECT_EQ(shader, group("FillShader")->variantFor(*context, {}, "a_pos"));
    EXPECT_EQ(observer.count("pre"), 1u);
    EXPECT_EQ(context->findGroupShader(*registry, "NoSuchShader"), nullptr);
}

}  // namespace

namespace {

// Both samplers of this group are listed under slot 0. The table keeps one location per slot, so
// u_image1 replaces u_image0 and slots 1 and 2 stay empty.
TEST_F(GlShaderPrograms, TheRasterSamplersShareSlotZeroAndTheLaterEntryWins) {
    auto shader = group("RasterShader")->variantFor(*context, {}, "a_pos");
    const auto& program = static_cast<const gl::GlShaderProgram&>(*shader);
    const GLint image0 = gl().glGetUniformLocation(program.getProgramName(), "u_image0");
    const GLint image1 = gl().glGetUniformLocation(program.getProgramName(), "u_image1");
    ASSERT_NE(image0, -1);
    ASSERT_NE(image1, -1);
    // With equal locations the next check could not tell which entry had won.
    ASSERT_NE(image0, image1);
    EXPECT_EQ(program.getSamplerLocation(0), image1);
    EXPECT_EQ(program.getSamplerLocation(1), std::nullopt);
    EXPECT_EQ(program.getSamplerLocation(2), std::nullopt);
}

}  // namespace
