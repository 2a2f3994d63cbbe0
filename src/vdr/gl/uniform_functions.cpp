/*
 * Thin wrappers that send uniform lookups and values through the given GL function table; the
 * setters write to the program in use at the time of the call, so that program must be bound
 * first.
 */
#include <vdr/gl/uniform_functions.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_functions.hpp>

namespace vdr::gl {

GLint uniformLocation(const GlFunctions& gl, GLuint program, const char* name) {
    return gl.glGetUniformLocation(program, name);
}

void setUniformMatrix4(const GlFunctions& gl, GLint location, const mat4& matrix) {
    std::array<GLfloat, 16> values;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<GLfloat>(matrix[i]);
    gl.glUniformMatrix4fv(location, 1, GL_FALSE, values.data());
}

void setUniformVec4(const GlFunctions& gl, GLint location, const std::array<float, 4>& value) {
    gl.glUniform4fv(location, 1, value.data());
}

}  // namespace vdr::gl
