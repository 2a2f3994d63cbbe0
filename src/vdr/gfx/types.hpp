#pragma once

#include <cstdint>

namespace vdr::gfx {

// Backend-neutral codes; each backend maps them to its own values.

enum class CompareFunction : std::uint8_t {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};

enum class StencilOpType : std::uint8_t {
    Zero = 0,
    Keep = 1,
    Replace = 2,
    Increment = 3,
    Decrement = 4,
    Invert = 5,
    IncrementWrap = 6,
    DecrementWrap = 7,
};

enum class BlendEquation : std::uint8_t {
    Add = 0,
    Subtract = 1,
    ReverseSubtract = 2,
};

enum class BlendFactor : std::uint8_t {
    Zero = 0,
    One = 1,
    SrcColor = 2,
    OneMinusSrcColor = 3,
    SrcAlpha = 4,
    OneMinusSrcAlpha = 5,
    DstAlpha = 6,
    OneMinusDstAlpha = 7,
    DstColor = 8,
    OneMinusDstColor = 9,
    SrcAlphaSaturate = 10,
    ConstantColor = 11,
    OneMinusConstantColor = 12,
    ConstantAlpha = 13,
    OneMinusConstantAlpha = 14,
};

enum class CullFaceSideType : std::uint8_t {
    Front = 0,
    Back = 1,
    FrontAndBack = 2,
};

enum class CullFaceWindingType : std::uint8_t {
    Clockwise = 0,
    CounterClockwise = 1,
};

enum class PrimitiveType : std::uint8_t {
    Points = 0,
    Lines = 1,
    LineLoop = 2,
    LineStrip = 3,
    Triangles = 4,
    TriangleStrip = 5,
    TriangleFan = 6,
};

enum class BufferUsageType : std::uint8_t {
    StreamDraw = 0,
    StaticDraw = 1,
    DynamicDraw = 2,
};

enum class TexturePixelType : std::uint8_t {
    RGBA = 0,
    Alpha = 1,
    Stencil = 2,
    Depth = 3,
    Luminance = 4,
};

enum class TextureChannelDataType : std::uint8_t {
    UnsignedByte = 0,
    HalfFloat = 1,
    Float = 2,
};

enum class RenderbufferPixelType : std::uint8_t {
    RGBA = 0,
    Depth = 1,
    DepthStencil = 2,
};

// 0: the GL context belongs to this system alone; 1: the host draws into it too.
enum class ContextMode : std::uint8_t {
    Unique = 0,
    Shared = 1,
};

}  // namespace vdr::gfx

namespace vdr::gfx {

// Selects a shader source slot; OpenGL is the only backend, and 4 marks a slot without source.
enum class BackendType : std::uint8_t {
    OpenGL = 0,
    None = 4,
};

}  // namespace vdr::gfx
