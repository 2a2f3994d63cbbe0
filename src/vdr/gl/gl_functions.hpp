/*
 * Holds the OpenGL ES entry points as a table of function pointers, so that GL calls go through an
 * object that can be swapped. One macro list drives it: the struct expands the list into members,
 * and resolve expands it again to look each name up, so an entry added to the list appears in
 * both. The signatures are written by hand and resolve casts to them, so the compiler cannot
 * notice one that differs from the real function. The table has to be filled before use, and
 * bindFramebuffer adds the one piece of behaviour on top of the raw pointers.
 */
#pragma once

#include <vdr/gl/types.hpp>

#include <functional>

namespace vdr::gl {

// Every OpenGL ES entry point the engine calls: X(result, name, (parameters), (arguments)).
// The ES 2.0 set first, then the ES 3.0 set, then what the Qt backend needs of its own.
#define VDR_GL_FUNCTIONS(X)                                                                                            \
    X(void, glActiveTexture, (GLenum texture), (texture))                                                              \
    X(void, glAttachShader, (GLuint program, GLuint shader), (program, shader))                                        \
    X(void, glBindAttribLocation, (GLuint program, GLuint index, const GLchar* name), (program, index, name))          \
    X(void, glBindBuffer, (GLenum target, GLuint buffer), (target, buffer))                                            \
    X(void, glBindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer))                             \
    X(void, glBindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer))                          \
    X(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))                                         \
    X(void, glBlendColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                                  \
    X(void, glBlendEquation, (GLenum mode), (mode))                                                                    \
    X(void, glBlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))                                         \
    X(void, glBufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),                            \
      (target, size, data, usage))                                                                                     \
    X(void, glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data),                      \
      (target, offset, size, data))                                                                                    \
    X(GLenum, glCheckFramebufferStatus, (GLenum target), (target))                                                     \
    X(void, glClear, (GLbitfield mask), (mask))                                                                        \
    X(void, glClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                                  \
    X(void, glClearDepthf, (GLfloat d), (d))                                                                           \
    X(void, glClearStencil, (GLint s), (s))                                                                            \
    X(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))                           \
    X(void, glCompileShader, (GLuint shader), (shader))                                                                \
    X(GLuint, glCreateProgram, (), ())                                                                                 \
    X(GLuint, glCreateShader, (GLenum type), (type))                                                                   \
    X(void, glCullFace, (GLenum mode), (mode))                                                                         \
    X(void, glDeleteBuffers, (GLsizei n, const GLuint* buffers), (n, buffers))                                         \
    X(void, glDeleteFramebuffers, (GLsizei n, const GLuint* framebuffers), (n, framebuffers))                          \
    X(void, glDeleteProgram, (GLuint program), (program))                                                              \
    X(void, glDeleteRenderbuffers, (GLsizei n, const GLuint* renderbuffers), (n, renderbuffers))                       \
    X(void, glDeleteShader, (GLuint shader), (shader))                                                                 \
    X(void, glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))                                      \
    X(void, glDepthFunc, (GLenum func), (func))                                                                        \
    X(void, glDepthMask, (GLboolean flag), (flag))                                                                     \
    X(void, glDepthRangef, (GLfloat n, GLfloat f), (n, f))                                                             \
    X(void, glDetachShader, (GLuint program, GLuint shader), (program, shader))                                        \
    X(void, glDisable, (GLenum cap), (cap))                                                                            \
    X(void, glDisableVertexAttribArray, (GLuint index), (index))                                                       \
    X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))                             \
    X(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),                            \
      (mode, count, type, indices))                                                                                    \
    X(void, glEnable, (GLenum cap), (cap))                                                                             \
    X(void, glEnableVertexAttribArray, (GLuint index), (index))                                                        \
    X(void, glFinish, (), ())                                                                                          \
    X(void, glFramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level), \
      (target, attachment, textarget, texture, level))                                                                 \
    X(void, glFrontFace, (GLenum mode), (mode))                                                                        \
    X(void, glGenBuffers, (GLsizei n, GLuint * buffers), (n, buffers))                                                 \
    X(void, glGenerateMipmap, (GLenum target), (target))                                                               \
    X(void, glGenFramebuffers, (GLsizei n, GLuint * framebuffers), (n, framebuffers))                                  \
    X(void, glGenRenderbuffers, (GLsizei n, GLuint * renderbuffers), (n, renderbuffers))                               \
    X(void, glGenTextures, (GLsizei n, GLuint * textures), (n, textures))                                              \
    X(void, glGetActiveAttrib,                                                                                         \
      (GLuint program, GLuint index, GLsizei bufSize, GLsizei * length, GLint * size, GLenum * type, GLchar * name),   \
      (program, index, bufSize, length, size, type, name))                                                             \
    X(GLint, glGetAttribLocation, (GLuint program, const GLchar* name), (program, name))                               \
    X(GLenum, glGetError, (), ())                                                                                      \
    X(void, glGetIntegerv, (GLenum pname, GLint * data), (pname, data))                                                \
    X(void, glGetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei * length, GLchar * infoLog),                \
      (program, bufSize, length, infoLog))                                                                             \
    X(void, glGetProgramiv, (GLuint program, GLenum pname, GLint * params), (program, pname, params))                  \
    X(void, glGetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * infoLog),                  \
      (shader, bufSize, length, infoLog))                                                                              \
    X(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint * params), (shader, pname, params))                     \
    X(const GLubyte*, glGetString, (GLenum name), (name))                                                              \
    X(GLint, glGetUniformLocation, (GLuint program, const GLchar* name), (program, name))                              \
    X(void, glLineWidth, (GLfloat width), (width))                                                                     \
    X(void, glLinkProgram, (GLuint program), (program))                                                                \
    X(void, glPixelStorei, (GLenum pname, GLint param), (pname, param))                                                \
    X(void, glReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels), \
      (x, y, width, height, format, type, pixels))                                                                     \
    X(void, glRenderbufferStorage, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height),              \
      (target, internalformat, width, height))                                                                         \
    X(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))                       \
    X(void, glShaderSource, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length),          \
      (shader, count, string, length))                                                                                 \
    X(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))                                   \
    X(void, glStencilMask, (GLuint mask), (mask))                                                                      \
    X(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass))                              \
    X(void, glTexImage2D,                                                                                              \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format,   \
       GLenum type, const void* pixels),                                                                               \
      (target, level, internalformat, width, height, border, format, type, pixels))                                    \
    X(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))                     \
    X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))                       \
    X(void, glTexSubImage2D,                                                                                           \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format,         \
       GLenum type, const void* pixels),                                                                               \
      (target, level, xoffset, yoffset, width, height, format, type, pixels))                                          \
    X(void, glUniform1i, (GLint location, GLint v0), (location, v0))                                                   \
    X(void, glUniform4fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))             \
    X(void, glUniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),            \
      (location, count, transpose, value))                                                                             \
    X(void, glUseProgram, (GLuint program), (program))                                                                 \
    X(void, glVertexAttribPointer,                                                                                     \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer),              \
      (index, size, type, normalized, stride, pointer))                                                                \
    X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))                      \
    X(void, glBindVertexArray, (GLuint array), (array))                                                                \
    X(void, glDeleteVertexArrays, (GLsizei n, const GLuint* arrays), (n, arrays))                                      \
    X(void, glGenVertexArrays, (GLsizei n, GLuint * arrays), (n, arrays))                                              \
    X(void, glBindBufferBase, (GLenum target, GLuint index, GLuint buffer), (target, index, buffer))                   \
    X(void, glBindBufferRange, (GLenum target, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size),         \
      (target, index, buffer, offset, size))                                                                           \
    X(void, glCopyBufferSubData,                                                                                       \
      (GLenum readTarget, GLenum writeTarget, GLintptr readOffset, GLintptr writeOffset, GLsizeiptr size),             \
      (readTarget, writeTarget, readOffset, writeOffset, size))                                                        \
    X(void*, glMapBufferRange, (GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access),                 \
      (target, offset, length, access))                                                                                \
    X(GLboolean, glUnmapBuffer, (GLenum target), (target))                                                             \
    X(GLuint, glGetUniformBlockIndex, (GLuint program, const GLchar* name), (program, name))                           \
    X(void, glGetActiveUniformBlockiv, (GLuint program, GLuint index, GLenum pname, GLint * params),                   \
      (program, index, pname, params))                                                                                 \
    X(void, glUniformBlockBinding, (GLuint program, GLuint index, GLuint binding), (program, index, binding))          \
    X(GLsync, glFenceSync, (GLenum condition, GLbitfield flags), (condition, flags))                                   \
    X(void, glDeleteSync, (GLsync sync), (sync))                                                                       \
    X(GLenum, glClientWaitSync, (GLsync sync, GLbitfield flags, GLuint64 timeout), (sync, flags, timeout))             \
    X(void, glGetFramebufferAttachmentParameteriv, (GLenum target, GLenum attachment, GLenum pname, GLint * params),   \
      (target, attachment, pname, params))                                                                             \
    X(void, glFramebufferRenderbuffer,                                                                                 \
      (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer),                              \
      (target, attachment, renderbuffertarget, renderbuffer))

using GlProc = void (*)();
// Looks an entry point up by name; null when the implementation lacks it.
using GlProcLookup = std::function<GlProc(const char* name)>;

// One table of GL entry points, resolved once from the context they will be
// called on. Tests hand the engine a recording table instead.
struct GlFunctions {
// Declares one pointer per list entry. The params argument already carries its parentheses, so the
// glClear entry becomes void (*glClear)(GLbitfield mask) = nullptr, and glFinish, with an empty
// list, becomes void (*glFinish)() = nullptr. The args column is not needed here; it suits an
// expansion that forwards the call. Since each member has the GL function's own name, a call
// through the table reads like the plain GL call.
#define VDR_GL_MEMBER(result, name, params, args) result(*name) params = nullptr;
    // The null defaults let a default-constructed table be filled in by hand, with only the
    // entries that will be called. They also make an absent entry point testable: calling through
    // a null member is undefined behaviour, so code that may run where a function is lacking has
    // to compare the pointer with null first.
    VDR_GL_FUNCTIONS(VDR_GL_MEMBER)
#undef VDR_GL_MEMBER

    // The name of the host's default framebuffer, which framebuffer 0 stands for.
    GLuint (*defaultFramebufferObject)() = nullptr;

    // Entry points the lookup lacks stay null.
    static GlFunctions resolve(const GlProcLookup& lookup);

    // Framebuffer 0 binds the host's default framebuffer.
    void bindFramebuffer(GLenum target, GLuint framebuffer) const {
        // The host is asked again on each bind instead of once, so a host whose framebuffer name
        // changes is followed. With a hook that returns 3, a request for 0 binds 3, while a
        // request for 5 binds 5 without calling the hook; with no hook, 0 is passed through
        // unchanged. Calling the glBindFramebuffer member directly skips this mapping, so code
        // that means the host's framebuffer should come through here. glBindFramebuffer itself
        // must be non-null.
        glBindFramebuffer(target,
                          framebuffer == 0 && defaultFramebufferObject ? defaultFramebufferObject() : framebuffer);
    }
};

}  // namespace vdr::gl
