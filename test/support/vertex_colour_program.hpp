#pragma once

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_object.hpp>

#include <optional>

namespace vdr::test {

// A program that draws a_pos in clip space with each vertex's a_color, for
// tests that judge how attributes reach the shader.
struct VertexColourProgram {
    explicit VertexColourProgram(gl::GlContext& context) {
        context.compileShader(vertex, GL_VERTEX_SHADER,
                              "#version 300 es\nin vec2 a_pos;\nin vec4 a_color;\nout vec4 v_color;\n"
                              "void main() { v_color = a_color; gl_Position = vec4(a_pos, 0.0, 1.0); }\n");
        context.compileShader(fragment, GL_FRAGMENT_SHADER,
                              "#version 300 es\nprecision mediump float;\nin vec4 v_color;\nout vec4 fragColor;\n"
                              "void main() { fragColor = v_color; }\n");
        context.createProgram(program, vertex.get(), fragment.get(), "a_pos");
        colorLocation = context.attributeLocation(program.get(), "a_color");
    }

    gl::UniqueShader vertex;
    gl::UniqueShader fragment;
    gl::UniqueProgram program;
    std::optional<gl::GLint> colorLocation;
};

}  // namespace vdr::test
