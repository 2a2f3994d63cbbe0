#pragma once

#include <vdr/gl/types.hpp>
#include <vdr/util/mat4.hpp>

#include <array>
#include <optional>

namespace vdr::gl {

struct GlFunctions;

// For render layers and the clipping mask, which set uniforms themselves.
GLint uniformLocation(const GlFunctions& gl, GLuint program, const char* name);
// Narrows the double matrix to floats, column by column.
void setUniformMatrix4(const GlFunctions& gl, GLint location, const mat4& matrix);
void setUniformVec4(const GlFunctions& gl, GLint location, const std::array<float, 4>& value);

}  // namespace vdr::gl
