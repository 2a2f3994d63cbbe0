/*
 * Fills a GL function table whose entries log their calls and answer from the public fields of the
 * one live FakeGlFunctions. The entries are plain function pointers without captures, so each
 * finds its state through current(). The constructor first gives the whole table a generic
 * recorder, then replaces the entries that need names, scripted answers or captured data. Tests
 * set the scripts, run code against the table and afterwards read the log, the live names and the
 * stored bytes. Nothing here locks.
 */
#include "support/fake_gl_functions.hpp"

#include <vdr/gl/enums.hpp>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace vdr::test {

using namespace vdr::gl;

namespace {

// Set by the constructor and cleared by the destructor; this is how the captureless table entries
// reach their object.
FakeGlFunctions* liveFake = nullptr;

// Pointers and other non-arithmetic arguments become 0 rather than being dropped, so the later
// arguments keep their positions in the log.
template <typename T>
double asNumber(T value) {
    if constexpr (std::is_arithmetic_v<T>)
        return static_cast<double>(value);
    else
        return 0;
}

// The answer is a value-initialized R, so 0 or a null pointer. Output parameters are not written,
// which is why calls that fill memory need their own entries.
template <typename R, typename... A>
R recordCall(const char* name, A... args) {
    FakeGlFunctions::current().record(name, {asNumber(args)...});
    if constexpr (!std::is_void_v<R>)
        return R{};
}

// The args of a table entry come with their parentheses, so writing the macro name before them
// forms a call: (a, b) gives ", a, b" and () gives nothing. Without __VA_OPT__ an entry with no
// arguments would leave a stray comma after its name.
#define VDR_PREPEND_COMMA(...) __VA_OPT__(, ) __VA_ARGS__

void fillGeneric(GlFunctions& t) {
#define VDR_FAKE(result, name, params, args) \
    t.name = [] params -> result { return recordCall<result>(#name VDR_PREPEND_COMMA args); };
    VDR_GL_FUNCTIONS(VDR_FAKE)
#undef VDR_FAKE
}

// Logs the count followed by the names handed out. The first request for two buffers on a new fake
// writes 1 and 2 to the output and logs {2, 1, 2}.
template <FakeGlFunctions::Kind K>
void gen(const char* name, GLsizei n, GLuint* out) {
    auto& fake = FakeGlFunctions::current();
    std::vector<double> args{double(n)};
    for (GLsizei i = 0; i < n; ++i) {
        out[i] = fake.generate(K);
        args.push_back(out[i]);
    }
    fake.record(name, std::move(args));
}

// Logs in the same shape as gen. A name that is not live, 0 included, is still logged, and erasing
// it changes nothing.
template <FakeGlFunctions::Kind K>
void del(const char* name, GLsizei n, const GLuint* names) {
    auto& fake = FakeGlFunctions::current();
    std::vector<double> args{double(n)};
    for (GLsizei i = 0; i < n; ++i) {
        fake.remove(K, names[i]);
        args.push_back(names[i]);
    }
    fake.record(name, std::move(args));
}

// The id list is left out, so the log holds five arguments and the enabled flag is at index 4.
void debugMessageControl(GLenum source, GLenum type, GLenum severity, GLsizei count, const GLuint*, GLboolean enabled) {
    auto& fake = FakeGlFunctions::current();
    fake.debugControlCalls++;
    fake.record("glDebugMessageControl",
                {double(source), double(type), double(severity), double(count), double(enabled)});
}

void debugMessageCallback(GLDEBUGPROC callback, const void*) {
    auto& fake = FakeGlFunctions::current();
    fake.debugCallback = callback;
    fake.record("glDebugMessageCallback", {});
}

}  // namespace

// Throwing before liveFake is assigned leaves the earlier fake registered, because the destructor
// does not run for an object whose constructor threw.
FakeGlFunctions::FakeGlFunctions() : framebufferStatus(GL_FRAMEBUFFER_COMPLETE), clientWaitResult(GL_ALREADY_SIGNALED) {
    if (liveFake)
        throw std::logic_error("one FakeGlFunctions at a time");
    liveFake = this;
    strings[GL_VENDOR] = "Fake";
    strings[GL_RENDERER] = "Fake GL renderer";
    strings[GL_VERSION] = "OpenGL ES 3.0 Fake";
    strings[GL_EXTENSIONS] = "GL_KHR_debug GL_OES_vertex_array_object";
    // llvmpipe reports 16; devices report 64 to 256.
    integers[GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT] = 16;
    integers[GL_MAX_VERTEX_ATTRIBS] = 16;
    integers[GL_MAX_TEXTURE_SIZE] = 16384;

    // Must come before the assignments below: it writes the whole table and would replace the
    // special entries with generic ones.
    fillGeneric(functions);
    functions.glGenBuffers = [](GLsizei n, GLuint* out) { gen<Kind::Buffer>("glGenBuffers", n, out); };
    functions.glGenFramebuffers = [](GLsizei n, GLuint* out) { gen<Kind::Framebuffer>("glGenFramebuffers", n, out); };
    functions.glGenRenderbuffers = [](GLsizei n, GLuint* out) {
        gen<Kind::Renderbuffer>("glGenRenderbuffers", n, out);
    };
    functions.glGenTextures = [](GLsizei n, GLuint* out) { gen<Kind::Texture>("glGenTextures", n, out); };
    functions.glGenVertexArrays = [](GLsizei n, GLuint* out) { gen<Kind::VertexArray>("glGenVertexArrays", n, out); };
    functions.glDeleteBuffers = [](GLsizei n, const GLuint* v) { del<Kind::Buffer>("glDeleteBuffers", n, v); };
    functions.glDeleteFramebuffers = [](GLsizei n, const GLuint* v) {
        del<Kind::Framebuffer>("glDeleteFramebuffers", n, v);
    };
    functions.glDeleteRenderbuffers = [](GLsizei n, const GLuint* v) {
        del<Kind::Renderbuffer>("glDeleteRenderbuffers", n, v);
    };
    functions.glDeleteTextures = [](GLsizei n, const GLuint* v) { del<Kind::Texture>("glDeleteTextures", n, v); };
    functions.glDeleteVertexArrays = [](GLsizei n, const GLuint* v) {
        del<Kind::VertexArray>("glDeleteVertexArrays", n, v);
    };
    functions.glCreateProgram = []() -> GLuint {
        auto& fake = current();
        const GLuint name = fake.generate(Kind::Program);
        fake.record("glCreateProgram", {double(name)});
        return name;
    };
    // The new name is logged after the real argument, so a test can tell from the log which shader
    // got which type.
    functions.glCreateShader = [](GLenum type) -> GLuint {
        auto& fake = current();
        const GLuint name = fake.generate(Kind::Shader);
        fake.record("glCreateShader", {double(type), double(name)});
        return name;
    };
    // del expects an array, so the single name is passed by address with a count of 1; deleting
    // program 3 logs {1, 3}.
    functions.glDeleteProgram = [](GLuint name) { del<Kind::Program>("glDeleteProgram", 1, &name); };
    // While shadersBuild is off nothing is written, so the caller sees whatever it had put in the
    // output before the call.
    functions.glGetShaderiv = [](GLuint shader, GLenum pname, GLint* out) {
        auto& fake = current();
        fake.record("glGetShaderiv", {double(shader), double(pname)});
        if (fake.shadersBuild && pname == 0x8B81)  // GL_COMPILE_STATUS
            *out = 1;
    };
    functions.glGetProgramiv = [](GLuint program, GLenum pname, GLint* out) {
        auto& fake = current();
        fake.record("glGetProgramiv", {double(program), double(pname)});
        if (fake.shadersBuild && pname == 0x8B82)  // GL_LINK_STATUS
            *out = 1;
    };
    functions.glDeleteShader = [](GLuint name) { del<Kind::Shader>("glDeleteShader", 1, &name); };
    // The pointer leads into the string held by the map, so it lasts only until that entry is
    // changed or erased. A name without an entry answers null.
    functions.glGetString = [](GLenum name) -> const GLubyte* {
        auto& fake = current();
        fake.record("glGetString", {double(name)});
        const auto it = fake.strings.find(name);
        return it == fake.strings.end() ? nullptr : reinterpret_cast<const GLubyte*>(it->second.c_str());
    };
    // Takes one scripted error per call, oldest first, then answers GL_NO_ERROR, so a loop that
    // drains errors comes to an end.
    functions.glGetError = []() -> GLenum {
        auto& fake = current();
        fake.record("glGetError", {});
        if (fake.errors.empty())
            return GL_NO_ERROR;
        const GLenum error = fake.errors.front();
        fake.errors.pop_front();
        return error;
    };
    functions.glCheckFramebufferStatus = [](GLenum target) -> GLenum {
        auto& fake = current();
        fake.record("glCheckFramebufferStatus", {double(target)});
        return fake.framebufferStatus;
    };
    functions.glClientWaitSync = [](GLsync sync, GLbitfield flags, GLuint64 timeout) -> GLenum {
        auto& fake = current();
        fake.record("glClientWaitSync",
                    {double(reinterpret_cast<std::uintptr_t>(sync)), double(flags), double(timeout)});
        return fake.clientWaitResult;
    };
    functions.glFenceSync = [](GLenum condition, GLbitfield flags) -> GLsync {
        // Being static, the counter runs on from one fake to the next, so handles do not repeat
        // between tests. The first is 0x1010, the second 0x1020; they are never dereferenced here.
        static std::uintptr_t next = 0x1000;
        current().record("glFenceSync", {double(condition), double(flags)});
        return reinterpret_cast<GLsync>(next += 0x10);
    };
    // Writes exactly one integer, whatever is queried; a parameter without a script reads as 0.
    functions.glGetIntegerv = [](GLenum pname, GLint* data) {
        auto& fake = current();
        fake.record("glGetIntegerv", {double(pname)});
        const auto it = fake.integers.find(pname);
        *data = it == fake.integers.end() ? 0 : it->second;
    };
    // The data pointer is logged as 0 whether or not there is data. A call with null, which only
    // reserves storage, leaves the bytes of the previous upload in lastBufferData.
    functions.glBufferData = [](GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
        auto& fake = current();
        fake.record("glBufferData", {double(target), double(size), 0, double(usage)});
        if (data) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            fake.lastBufferData.assign(bytes, bytes + size);
        }
    };
    // The pointer is a byte offset into the bound buffer: record it.
    functions.glVertexAttribPointer = [](GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                         const void* pointer) {
        current().record("glVertexAttribPointer", {double(index), double(size), double(type), double(normalized),
                                                   double(stride), double(reinterpret_cast<std::uintptr_t>(pointer))});
    };
    functions.glMapBufferRange = [](GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) -> void* {
        auto& fake = current();
        fake.record("glMapBufferRange", {double(target), double(offset), double(length), double(access)});
        if (fake.failMaps)
            return nullptr;
        // The 0xCD fill makes bytes the caller never wrote stand out from zeros it did write.
        // There is one mapping for all targets, so mapping again overwrites the earlier one and
        // may move its memory.
        fake.mapping.assign(static_cast<std::size_t>(length), 0xCD);
        return fake.mapping.data();
    };
    functions.glUnmapBuffer = [](GLenum target) -> GLboolean {
        auto& fake = current();
        fake.record("glUnmapBuffer", {double(target)});
        // Stores a copy, so a later map that refills the buffer does not alter the writes already
        // kept.
        fake.mappedWrites.push_back(fake.mapping);
        return 1;
    };
    // One binding is kept for all targets, so binding a read framebuffer also changes where the
    // next texture attachment is noted.
    functions.glBindFramebuffer = [](GLenum target, GLuint name) {
        auto& fake = current();
        fake.boundFramebuffer = name;
        fake.record("glBindFramebuffer", {double(target), double(name)});
    };
    functions.glFramebufferTexture2D = [](GLenum target, GLenum attachment, GLenum textarget, GLuint texture,
                                          GLint level) {
        auto& fake = current();
        // Only colour attachment 0 is remembered, under the framebuffer bound at the time; other
        // attachments appear in the log alone.
        if (attachment == GL_COLOR_ATTACHMENT0)
            fake.colorAttachments[fake.boundFramebuffer] = texture;
        fake.record("glFramebufferTexture2D",
                    {double(target), double(attachment), double(textarget), double(texture), double(level)});
    };
    // Answers the colour texture of the bound framebuffer whichever attachment and parameter are
    // asked for, or 0 when none was attached.
    functions.glGetFramebufferAttachmentParameteriv = [](GLenum target, GLenum attachment, GLenum pname,
                                                         GLint* params) {
        auto& fake = current();
        fake.record("glGetFramebufferAttachmentParameteriv", {double(target), double(attachment), double(pname)});
        const auto it = fake.colorAttachments.find(fake.boundFramebuffer);
        *params = it == fake.colorAttachments.end() ? 0 : static_cast<GLint>(it->second);
    };
    // Row r of the image is filled with the byte r, so a flip shows.
    functions.glReadPixels = [](GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                                void* pixels) {
        current().record("glReadPixels",
                         {double(x), double(y), double(width), double(height), double(format), double(type)});
        // Formats other than GL_RGBA count as one byte a pixel. For a 64 by 48 RGBA read, row 47
        // starts at byte 47 * 64 * 4 = 12032 and holds 256 bytes of value 47. Values repeat from
        // row 256 on, as memset keeps the low byte only.
        const std::size_t pixelBytes = format == GL_RGBA ? 4 : 1;
        auto* bytes = static_cast<std::uint8_t*>(pixels);
        for (GLsizei row = 0; row < height; ++row)
            std::memset(bytes + row * width * pixelBytes, row, width * pixelBytes);
    };
}

// Frees the slot so that the next test can construct its own fake.
FakeGlFunctions::~FakeGlFunctions() {
    liveFake = nullptr;
}

// A table entry called after its fake is gone throws here instead of going through a null pointer.
FakeGlFunctions& FakeGlFunctions::current() {
    if (!liveFake)
        throw std::logic_error("GL call without a FakeGlFunctions");
    return *liveFake;
}

// The debug names are tested first, so offerDebugFunctions decides about them, and the ARB
// spellings get the same functions. The macro then expands to one comparison for each table entry;
// an unknown name falls through to null.
GlProc FakeGlFunctions::procAddress(const char* name) const {
    const std::string_view wanted(name);
    if (wanted == "glDebugMessageControl" || wanted == "glDebugMessageControlARB")
        return offerDebugFunctions ? reinterpret_cast<GlProc>(&debugMessageControl) : nullptr;
    if (wanted == "glDebugMessageCallback" || wanted == "glDebugMessageCallbackARB")
        return offerDebugFunctions ? reinterpret_cast<GlProc>(&debugMessageCallback) : nullptr;
#define VDR_FAKE_LOOKUP(result, fn, params, args) \
    if (wanted == #fn)                            \
        return reinterpret_cast<GlProc>(functions.fn);
    VDR_GL_FUNCTIONS(VDR_FAKE_LOOKUP)
#undef VDR_FAKE_LOOKUP
    return nullptr;
}

std::size_t FakeGlFunctions::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& call : log)
        n += call.name == name;
    return n;
}

// Returns copies, so the result stays usable after clearCalls or further recording.
std::vector<FakeGlFunctions::Call> FakeGlFunctions::callsTo(std::string_view name) const {
    std::vector<Call> result;
    for (const auto& call : log) {
        if (call.name == name)
            result.push_back(call);
    }
    return result;
}

void FakeGlFunctions::record(const char* name, std::vector<double> args) {
    log.push_back({name, std::move(args)});
}

// Each kind numbers its names from 1, so buffer 1 and texture 1 can both be live. Names are not
// reused: after 1 and 2 are made and 1 is removed, the next is 3.
GLuint FakeGlFunctions::generate(Kind kind) {
    const auto k = static_cast<std::size_t>(kind);
    const GLuint name = nextName[k]++;
    live[k].insert(name);
    return name;
}

// Adds no log entry, but the name counts as live and uses up a number of its kind.
GLuint FakeGlFunctions::hostGenerate(Kind kind) {
    return generate(kind);
}

void FakeGlFunctions::remove(Kind kind, GLuint name) {
    live[static_cast<std::size_t>(kind)].erase(name);
}

}  // namespace vdr::test
