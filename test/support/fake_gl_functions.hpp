#pragma once

#include <vdr/gl/gl_functions.hpp>
#include <vdr/gl/types.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vdr::test {

// A GL function table that records every call and answers from scripts, so
// tests can count GL traffic without a GPU. One may be live at a time; it
// stands in for GL on the thread that uses it.
class FakeGlFunctions {
public:
    struct Call {
        std::string name;
        std::vector<double> args;
    };
    enum class Kind { Buffer, Framebuffer, Renderbuffer, Texture, VertexArray, Program, Shader };

    FakeGlFunctions();
    ~FakeGlFunctions();
    FakeGlFunctions(const FakeGlFunctions&) = delete;
    FakeGlFunctions& operator=(const FakeGlFunctions&) = delete;

    const gl::GlFunctions& table() const { return functions; }
    // Answers like a platform's lookup: the table's entries, plus the debug
    // functions while `offerDebugFunctions` is set.
    gl::GlProc procAddress(const char* name) const;

    std::size_t count(std::string_view name) const;
    std::vector<Call> callsTo(std::string_view name) const;
    const std::vector<Call>& calls() const { return log; }
    std::size_t callCount() const { return log.size(); }
    void clearCalls() { log.clear(); }

    std::size_t liveNames(Kind kind) const { return live[static_cast<std::size_t>(kind)].size(); }
    bool isLive(Kind kind, gl::GLuint name) const { return live[static_cast<std::size_t>(kind)].count(name) != 0; }
    // Makes a name as a host would, outside the engine.
    gl::GLuint hostGenerate(Kind kind);

    // Scripts.
    std::map<gl::GLenum, std::string> strings;
    std::deque<gl::GLenum> errors;
    gl::GLenum framebufferStatus;
    gl::GLenum clientWaitResult;
    std::map<gl::GLenum, gl::GLint> integers;
    bool offerDebugFunctions = true;
    // Shaders compile and programs link while set; otherwise status queries leave their output alone.
    bool shadersBuild = false;
    // glMapBufferRange answers null while set.
    bool failMaps = false;
    // What each glMapBufferRange/glUnmapBuffer pair wrote, in order.
    std::vector<std::vector<std::uint8_t>> mappedWrites;
    std::vector<std::uint8_t> mapping;
    // The bytes of the latest glBufferData with data.
    std::vector<std::uint8_t> lastBufferData;

    // What the debug functions were given.
    gl::GLDEBUGPROC debugCallback = nullptr;
    std::size_t debugControlCalls = 0;

    // Internal: the live fake.
    static FakeGlFunctions& current();
    void record(const char* name, std::vector<double> args);
    gl::GLuint generate(Kind kind);
    void remove(Kind kind, gl::GLuint name);

    gl::GLuint boundFramebuffer = 0;
    std::map<gl::GLuint, gl::GLuint> colorAttachments;

private:
    gl::GlFunctions functions;
    std::vector<Call> log;
    std::set<gl::GLuint> live[7];
    gl::GLuint nextName[7] = {1, 1, 1, 1, 1, 1, 1};
};

}  // namespace vdr::test
