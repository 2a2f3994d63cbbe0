#pragma once

// The GL scalar types, for headers that must not pull in a GL or Qt GL header.
// They match Khronos' definitions, so they mix with them where both are seen.

#include <cstddef>
#include <cstdint>

struct __GLsync;

namespace vdr::gl {

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLbyte = signed char;
using GLubyte = unsigned char;
using GLshort = short;
using GLushort = unsigned short;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;
using GLfloat = float;
using GLchar = char;
using GLintptr = std::intptr_t;
using GLsizeiptr = std::intptr_t;
using GLint64 = std::int64_t;
using GLuint64 = std::uint64_t;
using GLsync = ::__GLsync*;
using GLDEBUGPROC = void (*)(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                             const GLchar* message, const void* userParam);

}  // namespace vdr::gl
