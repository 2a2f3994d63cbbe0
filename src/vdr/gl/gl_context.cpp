/*
 * Carries out graphics work on an OpenGL context: it creates GL objects, turns depth, stencil,
 * color and cull modes into GL state, issues draws and clears, and reads pixels back. Most state
 * changes pass through the cache, so names that are about to be deleted are first marked dirty
 * there. Handles that let go of a name call no GL; the name waits in the abandoned lists until
 * deleteAbandonedObjects runs. Each frame goes from startFrame, which makes a fence, to
 * finishFrame, which inserts it. Debug output needs initializeExtensions before enableDebugOutput.
 */
#include <vdr/gl/gl_context.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/context_observer.hpp>
#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/draw_mode.hpp>
#include <vdr/gfx/stencil_mode.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_buffer_resource.hpp>
#include <vdr/gl/gl_command_recorder.hpp>
#include <vdr/gl/gl_drawable_builder.hpp>
#include <vdr/gl/gl_enum.hpp>
#include <vdr/gl/gl_fence.hpp>
#include <vdr/gl/gl_offscreen_surface.hpp>
#include <vdr/gl/gl_renderer_backend.hpp>
#include <vdr/gl/gl_texture.hpp>
#include <vdr/gl/gl_texture_pool.hpp>
#include <vdr/gl/gl_uniform_buffer.hpp>
#include <vdr/gl/gl_uniform_buffer_allocator.hpp>
#include <vdr/gl/gl_uniform_buffer_array.hpp>
#include <vdr/gl/gl_vertex_attribute.hpp>
#include <vdr/gl/gl_vertex_attribute_binding.hpp>
#include <vdr/util/logging.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vdr::gl {

namespace {

// Keeps the observer pointer from ever being null, so getObserver can dereference it unchecked.
// All contexts share this one object.
gfx::ContextObserver& nullObserver() {
    static gfx::ContextObserver observer;
    return observer;
}

// Guards gpuText and gpuLogged, which belong to the process and not to a single context.
std::mutex& gpuMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a mutable reference, so callers hold gpuMutex for as long as they use it.
std::string& gpuText() {
    static std::string text;
    return text;
}

// Goes to true once and stays there; read and written under gpuMutex.
bool gpuLogged = false;

// The result indexes the abandoned array without a bounds check. That array has 7 lists, so a new
// kind with value 7 or more needs a larger array.
constexpr std::size_t index(GlObjectKind kind) {
    return static_cast<std::size_t>(kind);
}

using DebugMessageControl = void (*)(GLenum source, GLenum type, GLenum severity, GLsizei count, const GLuint* ids,
                                     GLboolean enabled);
using DebugMessageCallback = void (*)(GLDEBUGPROC callback, const void* userParam);

// Tries the KHR function first and the ARB one second, each only if its extension is listed. With
// just GL_ARB_debug_output in the text, the first pair is skipped and the lookup of the arb name
// is returned.
GlProc findDebugFunction(const std::string& extensions, const GlProcLookup& lookup, const char* khr, const char* arb) {
    const std::pair<const char*, const char*> candidates[] = {{"GL_KHR_debug", khr}, {"GL_ARB_debug_output", arb}};
    for (const auto& [extension, function] : candidates) {
        if (extensions.find(extension) == std::string::npos)
            continue;
        // A listed extension whose function cannot be found does not end the search; the next
        // candidate still gets its turn.
        if (GlProc proc = lookup(function))
            return proc;
    }
    return nullptr;
}

const char* sourceName(GLenum source) {
    // The order must match the GL constants, which are consecutive. GL_DEBUG_SOURCE_APPLICATION is
    // 0x824A, and minus 0x8246 for the API source that gives 4, the fifth name.
    static constexpr const char* names[] = {
        "DEBUG_SOURCE_API",         "DEBUG_SOURCE_WINDOW_SYSTEM", "DEBUG_SOURCE_SHADER_COMPILER",
        "DEBUG_SOURCE_THIRD_PARTY", "DEBUG_SOURCE_APPLICATION",   "DEBUG_SOURCE_OTHER"};
    if (source >= GL_DEBUG_SOURCE_API && source <= GL_DEBUG_SOURCE_OTHER)
        return names[source - GL_DEBUG_SOURCE_API];
    return "(unknown)";
}

const char* typeName(GLenum type) {
    // The type values do not form one consecutive run, so a table indexed by difference, as in
    // sourceName, would not work here.
    switch (type) {
        case GL_DEBUG_TYPE_ERROR:
            return "DEBUG_TYPE_ERROR";
        case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR:
            return "DEBUG_TYPE_DEPRECATED_BEHAVIOR";
        case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR:
            return "DEBUG_TYPE_UNDEFINED_BEHAVIOR";
        case GL_DEBUG_TYPE_PORTABILITY:
            return "DEBUG_TYPE_PORTABILITY";
        case GL_DEBUG_TYPE_PERFORMANCE:
            return "DEBUG_TYPE_PERFORMANCE";
        case GL_DEBUG_TYPE_OTHER:
        case GL_DEBUG_TYPE_PUSH_GROUP:
            return "DEBUG_TYPE_OTHER";
        case GL_DEBUG_TYPE_MARKER:
            return "DEBUG_TYPE_MARKER";
        case GL_DEBUG_TYPE_POP_GROUP:
            return "DEBUG_TYPE_POP_GROUP";
        default:
            return "(unknown)";
    }
}

}  // namespace

// Members are built in the order of their declaration, so allocator and frameBuffers receive this
// context before cache and pool exist. Their constructors must not reach for either through it.
GlContext::GlContext(GlRendererBackend& backend_, const GlFunctions& functions)
    : gl(functions),
      observer(&nullObserver()),
      backend(backend_),
      allocator(std::make_unique<GlUniformBufferAllocator>(*this)),
      frameBuffers(std::make_unique<GlUniformBufferArray>(*this)),
      cache(gl),
      pool(std::make_unique<GlTexturePool>(*this, texturePoolBudget)) {
    gl.glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxVertexAttributes);
    // Starting at 0 means that a query which writes nothing leaves the limit at 0; a negative
    // answer becomes 0 as well.
    GLint largest = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    maxTextureSize_ = largest > 0 ? std::uint32_t(largest) : 0;
}

GlContext::~GlContext() {
    if (!cleanupOnDestroy)
        return;
    const auto& pool_ = backend.getThreadPool();
    // Pending jobs run before the cleanup, so that names they release are already queued when the
    // lists are emptied below.
    if (pool_.scheduler)
        pool_.scheduler->runRenderJobs(pool_.tag, true);
    // GL puts off deleting a program while it is in use, so the current one is unbound first.
    gl.glUseProgram(0);
    // The abandoned lists are destroyed before frameBuffers, since members go in reverse order.
    // Its buffers have to be let go now, while there is still a list to take their names.
    frameBuffers->clear();
    deleteAbandonedObjects();
    // Abandoned textures go to the pool and not to glDeleteTextures, so the pool is shrunk only
    // after they have arrived.
    pool->shrink();
}

// The observer is not owned: it must outlive this context or be detached first. Passing null
// detaches it and puts the shared default back.
void GlContext::attachObserver(gfx::ContextObserver* observer_) {
    observer = observer_ ? observer_ : &nullObserver();
}

void GlContext::startFrame() {
    const auto& threads = backend.getThreadPool();
    if (threads.scheduler)
        threads.scheduler->runRenderJobs(threads.tag, false);
    // Each frame gets a fence of its own; shared ownership lets holders of an earlier one keep it.
    // It has to exist before defragment, which receives it.
    frameFence = std::make_shared<GlFence>(*this);
    // Every fifth frame defragments. The counter goes 1, 2, 3, 4 over the first four calls; the
    // fifth finds 4, defragments and sets it back to 0.
    if (frameCounter == 4) {
        allocator->defragment(frameFence);
        frameCounter = 0;
    } else {
        frameCounter++;
    }
}

// The fence goes in after the commands issued since startFrame, so it stands for all of them.
// Without an earlier startFrame there is no fence and nothing happens.
void GlContext::finishFrame() {
    if (frameFence)
        frameFence->insert();
}

// GL may hand out a deleted name again. If buffer 7 were deleted while the cache still held 7,
// binding a new buffer 7 would look redundant and be skipped; so matching entries are marked dirty
// before their names go. Each list is emptied afterwards, so that no name is deleted twice.
void GlContext::deleteAbandonedObjects() {
    auto& programs = abandoned[index(GlObjectKind::Program)];
    for (GLuint name : programs) {
        if (cache.program.get() == name)
            cache.program.setDirty();
        gl.glDeleteProgram(name);
    }
    programs.clear();

    auto& shaders = abandoned[index(GlObjectKind::Shader)];
    for (GLuint name : shaders)
        gl.glDeleteShader(name);
    shaders.clear();

    auto& buffers = abandoned[index(GlObjectKind::Buffer)];
    if (!buffers.empty()) {
        for (GLuint name : buffers) {
            if (cache.arrayBuffer.get() == name)
                cache.arrayBuffer.setDirty();
            else if (cache.elementBuffer.get() == name)
                cache.elementBuffer.setDirty();
        }
        gl.glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
        // Buffers and framebuffers are counted down here, at deletion, whereas a texture is
        // already counted down when its name is queued.
        stats.buffers -= static_cast<std::int32_t>(buffers.size());
        buffers.clear();
    }

    auto& textures = abandoned[index(GlObjectKind::Texture)];
    for (GLuint name : textures) {
        // One texture can be bound to several units, so the search goes on after a match.
        for (auto& unit : cache.texture) {
            if (unit.get() == name)
                unit.setDirty();
        }
        // The pool takes the name over. The units were marked first, so a later bind of the same
        // name is really issued.
        pool->release(name);
    }
    textures.clear();

    auto& arrays = abandoned[index(GlObjectKind::VertexArray)];
    if (!arrays.empty()) {
        for (GLuint name : arrays) {
            if (cache.vertexArray.get() == name)
                cache.vertexArray.setDirty();
        }
        gl.glDeleteVertexArrays(static_cast<GLsizei>(arrays.size()), arrays.data());
        arrays.clear();
    }

    auto& framebuffers = abandoned[index(GlObjectKind::Framebuffer)];
    if (!framebuffers.empty()) {
        for (GLuint name : framebuffers) {
            // Deleting the bound framebuffer makes GL fall back to framebuffer 0, which the cache
            // would not notice by itself.
            if (cache.framebuffer.get() == name)
                cache.framebuffer.setDirty();
        }
        gl.glDeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
        stats.framebuffers -= static_cast<std::int32_t>(framebuffers.size());
        framebuffers.clear();
    }

    auto& renderbuffers = abandoned[index(GlObjectKind::Renderbuffer)];
    if (!renderbuffers.empty()) {
        gl.glDeleteRenderbuffers(static_cast<GLsizei>(renderbuffers.size()), renderbuffers.data());
        renderbuffers.clear();
    }
}

// Abandoned textures must reach the pool before it shrinks. glFinish then blocks until GL has
// completed the commands issued so far, so this call can stall and does not belong in the middle
// of a frame.
void GlContext::releaseMemory() {
    deleteAbandonedObjects();
    pool->shrink();
    gl.glFinish();
}

std::unique_ptr<gfx::OffscreenSurface> GlContext::makeOffscreenSurface(std::uint32_t width, std::uint32_t height,
                                                                       gfx::TextureChannelDataType type) {
    return std::make_unique<GlOffscreenSurface>(*this, Size{width, height}, type);
}

std::unique_ptr<gfx::CommandRecorder> GlContext::makeCommandRecorder() {
    backend.updateAssumedState();
    // In shared mode other code uses the same GL context and may have changed its state. Marking
    // the cache dirty makes the next setters reach GL even for values it believes are already set.
    if (backend.getContextMode() == gfx::ContextMode::Shared)
        markStateDirty();
    return std::make_unique<GlCommandRecorder>(*this);
}

// The stencil write mask in force decides which bits are cleared. The result is the running number
// of these clears, this one included.
std::int32_t GlContext::clearStencil(std::int32_t value) {
    gl.glClearStencil(value);
    gl.glClear(GL_STENCIL_BUFFER_BIT);
    return ++stats.stencilBufferClears;
}

void GlContext::markStateDirty() {
    cache.markDirty();
}

std::shared_ptr<gfx::VertexAttributeArray> GlContext::makeVertexAttributeArray() const {
    return std::make_shared<GlVertexAttributeArray>();
}

std::unique_ptr<gfx::DrawableBuilder> GlContext::makeDrawableBuilder(std::string name) {
    return std::make_unique<GlDrawableBuilder>(*this, std::move(name));
}

// The size is narrowed to 32 bits and has to fit. The last parameter has no effect here, and
// storage comes from the context's shared allocator.
std::shared_ptr<gfx::UniformBuffer> GlContext::makeUniformBuffer(const void* data, std::size_t size, bool) {
    return std::make_shared<GlUniformBuffer>(*this, data, static_cast<std::uint32_t>(size), *allocator);
}

std::unique_ptr<gfx::UniformBufferArray> GlContext::makeUniformBufferArray() {
    return std::make_unique<GlUniformBufferArray>(*this);
}

std::shared_ptr<gfx::Texture2D> GlContext::makeTexture() {
    return std::make_shared<GlTexture>(*this);
}

gfx::UniformBufferArray& GlContext::frameUniformBuffers() {
    return *frameBuffers;
}

const gfx::UniformBufferArray& GlContext::frameUniformBuffers() const {
    return *frameBuffers;
}

void GlContext::bindFrameUniformBuffers() {
    frameBuffers->bind();
}

void GlContext::unbindFrameUniformBuffers() {
    frameBuffers->unbind();
}

// If GL yields no name, the record holds 0; callers test for that before they use it, as
// GlDrawable::upload does. Nothing is bound here.
std::unique_ptr<GlVertexArrayRecord> GlContext::makeVertexArray() {
    GLuint name = 0;
    gl.glGenVertexArrays(1, &name);
    auto record = std::make_unique<GlVertexArrayRecord>();
    record->vertexArray = UniqueVertexArray(*this, name);
    return record;
}

void GlContext::restoreDefaultState(const gfx::DepthMode& depth, const gfx::ColorMode& color) {
    // The element buffer binding is part of a vertex array, so unbinding the array keeps later
    // index buffer binds from altering it.
    cache.bindVertexArray(0);
    applyDepthMode(depth);
    applyStencilMode(gfx::StencilMode::disabled());
    applyColorMode(color);
    applyCullFaceMode(gfx::CullFaceMode::disabled());
}

void GlContext::initializeExtensions(const GlProcLookup& lookup) {
    const auto* text = reinterpret_cast<const char*>(gl.glGetString(GL_EXTENSIONS));
    // Without an extension text, debugging stays unset and the renderer is not recorded either.
    if (!text)
        return;
    const std::string extensions(text);
    const auto* rendererText = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
    // A std::string must not be built from a null pointer, so a missing renderer becomes an empty
    // text.
    const std::string renderer = rendererText ? rendererText : "";
    {
        std::lock_guard<std::mutex> lock(gpuMutex());
        // Only the first context to get here stores and logs its renderer; later ones leave that
        // text as it is, even on another GPU.
        if (!gpuLogged) {
            gpuLogged = true;
            gpuText() = renderer;
            logMessage(LogSeverity::Info, LogEvent::General, "GPU Identifier: " + renderer);
        }
    }
    // Both words are required: ANGLE running on Direct3D goes without debug output, while ANGLE on
    // another backend continues to the lookup.
    if (renderer.find("ANGLE") != std::string::npos && renderer.find("Direct3D") != std::string::npos)
        return;
    debugging =
        DebugFunctions{findDebugFunction(extensions, lookup, "glDebugMessageControl", "glDebugMessageControlARB"),
                       findDebugFunction(extensions, lookup, "glDebugMessageCallback", "glDebugMessageCallbackARB")};
}

// The optional can be set while a function in it is null, for example when neither extension is
// listed, so the pointers are tested as well.
bool GlContext::hasDebugOutput() const {
    return debugging && debugging->control && debugging->callback;
}

void GlContext::enableDebugOutput() {
    if (!hasDebugOutput())
        return;
    // GlProc is a generic function pointer; it must be cast back to the real signature before the
    // call.
    const auto control = reinterpret_cast<DebugMessageControl>(debugging->control);
    // A count of 0 with null ids addresses all messages of the given severity. High and medium are
    // switched on, notifications off, and low keeps the setting it has.
    control(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_HIGH, 0, nullptr, GL_TRUE);
    control(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_MEDIUM, 0, nullptr, GL_TRUE);
    control(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0, nullptr, GL_FALSE);
    // The callback needs no user pointer, because it is static and uses no context.
    reinterpret_cast<DebugMessageCallback>(debugging->callback)(&GlContext::debugMessageCallback, nullptr);
}

// Returns a copy made under the lock, so the caller can keep it without holding the mutex.
std::string GlContext::gpuIdentifier() {
    std::lock_guard<std::mutex> lock(gpuMutex());
    return gpuText();
}

// GL may call this from a thread of its own unless output is synchronous, so it touches no context
// member. A line reads like "GL_DEBUG_SOURCE_API GL_DEBUG_TYPE_ERROR 1280 GL_DEBUG_SEVERITY_HIGH -
// text".
void GlContext::debugMessageCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei,
                                     const GLchar* message, const void*) {
    LogSeverity level;
    const char* severityName;
    switch (severity) {
        case GL_DEBUG_SEVERITY_HIGH:
            level = LogSeverity::Error;
            severityName = "DEBUG_SEVERITY_HIGH";
            break;
        case GL_DEBUG_SEVERITY_MEDIUM:
            level = LogSeverity::Warning;
            severityName = "DEBUG_SEVERITY_MEDIUM";
            break;
        case GL_DEBUG_SEVERITY_LOW:
            level = LogSeverity::Info;
            severityName = "DEBUG_SEVERITY_LOW";
            break;
        default:
            // Notifications and unknown severities are dropped without a log entry.
            return;
    }
    logMessage(level, LogEvent::OpenGL,
               std::string("GL_") + sourceName(source) + " GL_" + typeName(type) + " " + std::to_string(id) + " GL_" +
                   severityName + " - " + (message ? message : ""));
}

// Clears just the buffers that were given a value. glClear obeys the write masks, so each mask is
// opened first; a mask left closed by an earlier draw would otherwise keep old content in place.
void GlContext::clear(std::optional<std::array<float, 4>> color, std::optional<float> depth,
                      std::optional<std::int32_t> stencil) {
    GLbitfield bits = 0;
    if (color) {
        cache.setClearColor(*color);
        cache.setColorMask({true, true, true, true});
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (depth) {
        cache.setClearDepth(*depth);
        cache.setDepthMask(true);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (stencil) {
        cache.setClearStencil(*stencil);
        bits |= GL_STENCIL_BUFFER_BIT;
        cache.setStencilMask(0xFFFFFFFF);
    }
    gl.glClear(bits);
    stats.frameCount++;
    // drawCalls therefore counts the draws since the last clear, while totalDrawCalls runs on.
    stats.drawCalls = 0;
}

void GlContext::applyDepthMode(const gfx::DepthMode& mode) {
    // GL writes no depth while the depth test is off. The test can be dropped only when everything
    // passes and nothing is written; Always with a mask has to keep it on.
    cache.setDepthTest(!(mode.func == gfx::CompareFunction::Always && !mode.mask));
    cache.setDepthFunc(mode.func);
    cache.setDepthMask(mode.mask);
    cache.setDepthRange({mode.rangeNear, mode.rangeFar});
}

void GlContext::applyStencilMode(const gfx::StencilMode& mode) {
    using Test = gfx::StencilMode::Test;
    // A test that passes everything and writes no bits has no effect, so it is switched off and
    // the other stencil settings stay untouched.
    if (mode.test == Test::Always && mode.mask == 0) {
        cache.setStencilTest(false);
        return;
    }
    cache.setStencilTest(true);
    cache.setStencilMask(mode.mask);
    cache.setStencilOps({mode.fail, mode.depthFail, mode.pass});
    const auto kind = static_cast<std::int32_t>(mode.test);
    // Tests 1 to 6 map to compare functions in reverse: 1 gives 6, 3 gives 4 and 6 gives 1. Both
    // enums must keep their numbering, or the cast silently picks another comparison. The
    // remaining tests do not depend on the stored value, so they pass a test mask of 0.
    if (kind >= 1 && kind <= 6)
        cache.setStencilFunc({static_cast<gfx::CompareFunction>(7 - kind), mode.ref, mode.testMask});
    else if (mode.test == Test::Never)
        cache.setStencilFunc({gfx::CompareFunction::Never, mode.ref, 0});
    else
        cache.setStencilFunc({gfx::CompareFunction::Always, mode.ref, 0});
}

void GlContext::applyColorMode(const gfx::ColorMode& mode) {
    using Blend = gfx::ColorMode::Blend;
    // With blending off, GL ignores blend color, equation and factors, so they are left as they
    // were.
    if (mode.blend == Blend::Replace) {
        cache.setBlend(false);
    } else {
        cache.setBlend(true);
        cache.setBlendColor(mode.blendColor);
        // Whatever is neither Add nor Subtract becomes ReverseSubtract, so a new Blend value would
        // need its own case.
        cache.setBlendEquation(mode.blend == Blend::Add        ? gfx::BlendEquation::Add
                               : mode.blend == Blend::Subtract ? gfx::BlendEquation::Subtract
                                                               : gfx::BlendEquation::ReverseSubtract);
        cache.setBlendFunc({mode.srcFactor, mode.dstFactor});
    }
    // The color mask counts with and without blending, hence its place outside the branch.
    cache.setColorMask(mode.mask);
}

void GlContext::applyCullFaceMode(const gfx::CullFaceMode& mode) {
    cache.setCullFace(mode.enabled);
    // Side and winding are passed on even when culling is off; they have no effect until it is
    // enabled.
    cache.setCullFaceSide(mode.side);
    cache.setFrontFace(mode.winding);
}

// The vertex array to draw from must be bound, with its index buffer. The offset counts 16-bit
// indices and GL wants bytes, so an indexOffset of 6 is passed as 12.
void GlContext::drawElements(const gfx::DrawMode& mode, std::size_t indexOffset, std::size_t indexCount) {
    if (mode.isLine())
        cache.setLineWidth(mode.lineWidth);
    gl.glDrawElements(toGL(mode.primitive), static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT,
                      reinterpret_cast<const void*>(indexOffset * sizeof(std::uint16_t)));
    stats.drawCalls++;
    stats.totalDrawCalls++;
}

namespace {

// Takes the two query functions as arguments, so shaders and programs share this code.
template <typename GetLength, typename GetLog>
std::string infoLog(GLuint name, GetLength getLength, GetLog getLog) {
    GLint length = 0;
    getLength(name, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the closing null character; 0 means there is no log.
    if (length <= 0)
        return {};
    std::string log(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    getLog(name, length, &written, log.data());
    // The written count leaves out the null character: a length of 20 gives a buffer of 20, and
    // with 19 written the text is cut to 19.
    log.resize(static_cast<std::size_t>(std::max<GLsizei>(written, 0)));
    return log;
}

}  // namespace

void GlContext::compileShader(UniqueShader& shader, GLenum type, const std::string& source) {
    // The view points into source, which stays alive for the whole call.
    const std::string_view piece(source);
    compileShader(shader, type, std::span<const std::string_view>(&piece, 1));
}

// On failure the handle gives its new name up before the exception leaves, so the caller does not
// keep a shader that cannot be used.
void GlContext::compileShader(UniqueShader& shader, GLenum type, std::span<const std::string_view> pieces) {
    shader = UniqueShader(*this, gl.glCreateShader(type));
    std::vector<const GLchar*> texts;
    std::vector<GLint> lengths;
    for (const std::string_view piece : pieces) {
        texts.push_back(piece.data());
        // A string_view need not end in a null character, so GL must get the length of each piece.
        lengths.push_back(static_cast<GLint>(piece.size()));
    }
    gl.glShaderSource(shader.get(), static_cast<GLsizei>(texts.size()), texts.data(), lengths.data());
    gl.glCompileShader(shader.get());
    GLint status = 0;
    gl.glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE)
        return;
    const std::string log = infoLog(shader.get(), gl.glGetShaderiv, gl.glGetShaderInfoLog);
    if (!log.empty())
        logMessage(LogSeverity::Error, LogEvent::Shader, "Shader failed to compile: " + log);
    // Only queues the name; glDeleteShader follows in deleteAbandonedObjects.
    shader.release();
    throw std::runtime_error("shader failed to compile");
}

void GlContext::createProgram(UniqueProgram& program, GLuint vertexShader, GLuint fragmentShader,
                              const char* location0Attribute) {
    program = UniqueProgram(*this, gl.glCreateProgram());
    gl.glAttachShader(program.get(), vertexShader);
    gl.glAttachShader(program.get(), fragmentShader);
    // An attribute location takes effect at link time, so this has to come before glLinkProgram.
    gl.glBindAttribLocation(program.get(), 0, location0Attribute);
    gl.glLinkProgram(program.get());
    GLint status = 0;
    gl.glGetProgramiv(program.get(), GL_LINK_STATUS, &status);
    if (status == GL_TRUE)
        return;
    const std::string log = infoLog(program.get(), gl.glGetProgramiv, gl.glGetProgramInfoLog);
    if (!log.empty())
        logMessage(LogSeverity::Error, LogEvent::Shader, "Program failed to link: " + log);
    program.release();
    throw std::runtime_error("program failed to link");
}

// GL also answers -1 for an attribute that is declared but not used by the program, so an empty
// result need not mean a misspelled name.
std::optional<GLint> GlContext::attributeLocation(GLuint program, const char* name) const {
    const GLint location = gl.glGetAttribLocation(program, name);
    if (location == -1)
        return std::nullopt;
    return location;
}

UniqueRenderbuffer GlContext::makeRenderbuffer(gfx::RenderbufferPixelType format, std::uint32_t width,
                                               std::uint32_t height) {
    GLuint name = 0;
    gl.glGenRenderbuffers(1, &name);
    UniqueRenderbuffer renderbuffer(*this, name);
    cache.bindRenderbuffer(name);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, toGL(format), static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    // deleteAbandonedObjects does not look for renderbuffers in the cache; putting the binding
    // back to 0 keeps this name from staying there.
    cache.bindRenderbuffer(0);
    return renderbuffer;
}

std::string GlContext::checkError() {
    std::string codes;
    // GL can hold several error flags, and each call returns and clears one. Errors 1280 and 1282
    // give "GL error codes: 1280 1282 " with a trailing space.
    for (GLenum error = gl.glGetError(); error != GL_NO_ERROR; error = gl.glGetError())
        codes += std::to_string(error) + " ";
    return codes.empty() ? codes : "GL error codes: " + codes;
}

// Tests whichever framebuffer is bound, so the caller binds the one it means beforehand.
void GlContext::checkFramebuffer() {
    switch (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER)) {
        case GL_FRAMEBUFFER_COMPLETE:
            return;
        case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
            throw std::runtime_error("Couldn't create framebuffer: incomplete attachment");
        case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
            throw std::runtime_error("Couldn't create framebuffer: incomplete missing attachment");
        case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS:
            throw std::runtime_error("Couldn't create framebuffer: incomplete dimensions");
        case GL_FRAMEBUFFER_UNSUPPORTED:
            throw std::runtime_error("Couldn't create framebuffer: unsupported");
        default:
            throw std::runtime_error("Couldn't create framebuffer: other");
    }
}

UniqueFramebuffer GlContext::createFramebuffer(GLuint texture) {
    GLuint name = 0;
    gl.glGenFramebuffers(1, &name);
    UniqueFramebuffer framebuffer(*this, name);
    // Counted as soon as the name exists, because deleteAbandonedObjects counts it down again even
    // if the check below throws.
    stats.framebuffers++;
    cache.bindFramebuffer(name);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    checkFramebuffer();
    // The new framebuffer is still bound on return.
    return framebuffer;
}

std::unique_ptr<std::uint8_t[]> GlContext::readFramebuffer(std::uint32_t width, std::uint32_t height,
                                                           std::uint8_t format, bool flip) {
    const std::size_t pixelBytes = format == 0 ? 4 : 1;
    const std::size_t stride = width * pixelBytes;
    auto data = std::make_unique<std::uint8_t[]>(stride * height);
    // With GL's default alignment of 4, a row of 5 one-byte pixels would take 8 bytes and run past
    // a buffer sized for 5 a row.
    cache.setPackAlignment(1);
    gl.glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                    toGL(static_cast<gfx::TexturePixelType>(format)), GL_UNSIGNED_BYTE, data.get());
    // GL delivers the bottom row first; flipping puts the top row first. Rows are swapped in
    // pairs, so with height 5 rows 0 and 4 and rows 1 and 3 change places and row 2 stays.
    if (flip && height > 1) {
        auto row = std::make_unique<std::uint8_t[]>(stride);
        for (std::uint32_t k = 0; k < height / 2; ++k) {
            std::uint8_t* top = data.get() + k * stride;
            std::uint8_t* bottom = data.get() + (height - 1 - k) * stride;
            std::memcpy(row.get(), top, stride);
            std::memcpy(top, bottom, stride);
            std::memcpy(bottom, row.get(), stride);
        }
    }
    return data;
}

// Makes no GL call. GlObject::release gives up ownership right after calling this, so a handle
// does not queue its name twice.
void GlContext::queueAbandonedName(GlObjectKind kind, GLuint name) {
    if (kind == GlObjectKind::Texture)
        stats.textures--;
    abandoned[index(kind)].push_back(name);
}

void GlContext::bindVertexAttributes(GlVertexArrayRecord& record, const GlIndexBufferResource* indexBuffer,
                                     const std::vector<std::optional<AttributeBinding>>& bindings) {
    // The element buffer and the attribute settings are stored in the bound vertex array, so it
    // has to be bound before anything below. It stays bound on return.
    cache.bindVertexArray(record.vertexArray.get());
    // Tracked in the record and not in the context's cache, because each vertex array has an index
    // buffer binding of its own.
    record.elementBuffer.set(indexBuffer ? indexBuffer->name() : 0,
                             [&](GLuint name) { gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name); });
    // Grows the record to one entry per location and keeps what is already known about the
    // existing ones.
    while (record.attributes.size() < bindings.size()) {
        AttributeBindingRecord fresh;
        fresh.location = static_cast<std::uint32_t>(record.attributes.size());
        record.attributes.push_back(fresh);
    }
    for (std::size_t k = 0; k < bindings.size(); ++k) {
        auto& applied = record.attributes[k];
        const auto& binding = bindings[k];
        // A dirty entry is applied even when the binding is equal, since the record cannot vouch
        // for what GL holds.
        if (!applied.dirty && applied.binding == binding)
            continue;
        applied.binding = binding;
        applied.dirty = false;
        const auto location = static_cast<GLuint>(k);
        if (binding && binding->buffer) {
            const GlVertexFormat format = vertexFormat(binding->dataType);
            // glVertexAttribPointer takes the buffer bound at the time of the call, so the order
            // of these two matters.
            cache.bindArrayBuffer(binding->buffer->name());
            gl.glEnableVertexAttribArray(location);
            // An attributeOffset of 4, a vertexOffset of 100 and a stride of 12 give 4 + 1200 =
            // 1204 bytes. Widening before the multiplication lets the product use the full pointer
            // width.
            const std::uintptr_t offset =
                binding->attributeOffset + std::uintptr_t{binding->vertexOffset} * binding->vertexStride;
            gl.glVertexAttribPointer(location, format.components, format.type, GL_FALSE,
                                     static_cast<GLsizei>(binding->vertexStride),
                                     reinterpret_cast<const void*>(offset));
        } else {
            // With its array disabled, the attribute reads one constant value for all vertices
            // instead of a buffer.
            gl.glDisableVertexAttribArray(location);
        }
    }
}

}  // namespace vdr::gl
