// Compiling and linking every built-in group's default variant on a cold registry, beside raw GL
// compiling and linking the same texts; and a cached variant lookup, beside a plain hash-map find
// of the variant's name. Run under scripts/with-display.sh with QT_QPA_PLATFORM=xcb.
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_property_set.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/generated/shader_sources.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_group.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>

#include "support/bench_gl_context.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

using namespace vdr;

namespace {

// Mesa's disk cache would turn a cold compile into a lookup.
bench::GlBenchContext& glOnce() {
    // Set before the shared context is asked for, so that the driver finds it when it starts up;
    // the final 1 replaces a value already in the environment.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    return bench::glOnce();
}

void BM_VariantForEveryGroupCold(benchmark::State& state) {
    auto& g = glOnce();
    if (!g.backend) {
        state.SkipWithError("no OpenGL ES 3.0 context");
        return;
    }
    auto& context = g.backend->getGlContext();
    const gfx::ShaderBuildParameters parameters(1.0f, false);
    for (auto _ : state) {
        // A new registry for each iteration, so that no variant built in the previous one can be
        // found again. Creating it and registering the groups therefore count in the measured
        // time.
        gfx::ShaderRegistry registry;
        gl::registerBuiltinShaderGroups(registry, parameters);
        for (const auto& d : gl::shaders::shaderGroups)
            benchmark::DoNotOptimize(
                registry.findGroup(std::string(d.name))->variantFor(context, {}, d.firstAttribute));
        // Waits until the driver has carried out everything issued so far, so that work it put off
        // is timed here and not lost to the pause below.
        context.functions().glFinish();
        state.PauseTiming();
        context.deleteAbandonedObjects();
        state.ResumeTiming();
    }
}
// The iteration count is fixed because each iteration already compiles every group; the library
// does not search for a count of its own.
BENCHMARK(BM_VariantForEveryGroupCold)->Unit(benchmark::kMillisecond)->Iterations(5);

// Peer: the same five pieces per stage through raw GL, without reflection or caching.
void BM_RawGlEveryGroupCold(benchmark::State& state) {
    auto& g = glOnce();
    if (!g.backend) {
        state.SkipWithError("no OpenGL ES 3.0 context");
        return;
    }
    const auto& f = g.backend->getGlContext().functions();
    const gfx::ShaderBuildParameters parameters(1.0f, false);
    const std::string& defines = parameters.getDefinesText();
    auto stage = [&](gl::GLenum type, std::string_view prelude, std::string_view body) {
        // The order matters: GLSL ES accepts #version only at the very start of the text, and the
        // defines must precede the prelude and body that may use them. The third piece is empty
        // but is still passed, which keeps the count at five.
        const std::string_view pieces[] = {"#version 300 es\n", defines, "", prelude, body};
        const gl::GLchar* texts[5];
        gl::GLint lengths[5];
        for (int i = 0; i < 5; ++i) {
            // The pieces are views without a promised terminator, so glShaderSource gets an
            // explicit length for each of them.
            texts[i] = pieces[i].data();
            lengths[i] = static_cast<gl::GLint>(pieces[i].size());
        }
        const gl::GLuint shader = f.glCreateShader(type);
        f.glShaderSource(shader, 5, texts, lengths);
        f.glCompileShader(shader);
        return shader;
    };
    for (auto _ : state) {
        std::vector<gl::GLuint> programs;
        for (const auto& d : gl::shaders::shaderGroups) {
            const gl::GLuint vertex = stage(GL_VERTEX_SHADER, gl::shaders::vertexPrelude, d.vertexSource);
            const gl::GLuint fragment = stage(GL_FRAGMENT_SHADER, gl::shaders::fragmentPrelude, d.fragmentSource);
            const gl::GLuint program = f.glCreateProgram();
            f.glAttachShader(program, vertex);
            f.glAttachShader(program, fragment);
            const std::string first(d.firstAttribute);
            // An attribute binding takes effect only at the next link, so this has to come before
            // glLinkProgram. The name is copied into a string first because GL expects it to be
            // null-terminated.
            f.glBindAttribLocation(program, 0, first.c_str());
            f.glLinkProgram(program);
            gl::GLint linked = 0;
            // The status cannot be given before the link has ended, so a driver that links in the
            // background has to finish here, inside the measured time.
            f.glGetProgramiv(program, GL_LINK_STATUS, &linked);
            benchmark::DoNotOptimize(linked);
            // The shaders are still attached, so GL only marks them now and frees them together
            // with their program.
            f.glDeleteShader(vertex);
            f.glDeleteShader(fragment);
            programs.push_back(program);
        }
        f.glFinish();
        state.PauseTiming();
        // Deleting happens with the clock stopped, which is why the names were collected instead
        // of being deleted one by one.
        for (const gl::GLuint program : programs)
            f.glDeleteProgram(program);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RawGlEveryGroupCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VariantForCached(benchmark::State& state) {
    auto& g = glOnce();
    if (!g.backend) {
        state.SkipWithError("no OpenGL ES 3.0 context");
        return;
    }
    auto& context = g.backend->getGlContext();
    gfx::ShaderRegistry registry;
    gl::registerBuiltinShaderGroups(registry, gfx::ShaderBuildParameters(1.0f, false));
    auto circle = registry.findGroup("CircleShader");
    gfx::UniformPropertySet properties;
    properties.insert("a_color", 1);
    properties.insert("a_opacity", 4);
    // The first request builds the variant outside the timed loop. The loop then repeats it with
    // the same properties and first attribute, so it measures the lookup alone.
    circle->variantFor(context, properties, "a_pos");
    for (auto _ : state)
        benchmark::DoNotOptimize(circle->variantFor(context, properties, "a_pos"));
}
BENCHMARK(BM_VariantForCached);

// Peer: a hash-map find of the already built variant name, behind no lock.
void BM_HashMapFindOfTheName(benchmark::State& state) {
    std::unordered_map<std::string, std::shared_ptr<int>> variants;
    variants.max_load_factor(0.8f);
    // Made once before the loop, so that hashing and comparing the name are timed but putting it
    // together is not.
    const std::string name = "CircleShader#c7969a52";
    variants.emplace(name, std::make_shared<int>(1));
    for (auto _ : state) {
        auto it = variants.find(name);
        benchmark::DoNotOptimize(it->second);
    }
}
BENCHMARK(BM_HashMapFindOfTheName);

}  // namespace
