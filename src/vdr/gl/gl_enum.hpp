#pragma once

#include <vdr/gfx/types.hpp>
#include <vdr/gl/types.hpp>

namespace vdr::gl {

// Backend-neutral codes to GL values; a code outside its table gives GL_INVALID_ENUM.
GLenum toGL(gfx::CompareFunction value);
GLenum toGL(gfx::StencilOpType value);
GLenum toGL(gfx::BlendEquation value);
GLenum toGL(gfx::BlendFactor value);
GLenum toGL(gfx::CullFaceSideType value);
GLenum toGL(gfx::CullFaceWindingType value);
GLenum toGL(gfx::PrimitiveType value);
GLenum toGL(gfx::BufferUsageType value);
GLenum toGL(gfx::TexturePixelType value);
GLenum toGL(gfx::TextureChannelDataType value);
GLenum toGL(gfx::RenderbufferPixelType value);
GLenum internalFormat(gfx::TexturePixelType format, gfx::TextureChannelDataType type);

}  // namespace vdr::gl
