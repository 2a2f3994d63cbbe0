/*
 * Stamps an id into the stencil buffer over a tile's square. Each draw sets the fixed depth,
 * stencil, colour and culling state, then for each segment finds or compiles a program instance,
 * updates its matrix if needed, binds a vertex array and draws. Compiled instances are kept in the
 * program passed in, while vertex arrays and last matrices are kept in this geometry's Impl.
 */
#include <vdr/renderer/clipping_mask_geometry.hpp>

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/draw_mode.hpp>
#include <vdr/gfx/stencil_mode.hpp>
#include <vdr/gl/clipping_mask_program.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/generated/shader_sources.hpp>
#include <vdr/gl/gl_buffer_resource.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_vertex_attribute_binding.hpp>
#include <vdr/util/logging.hpp>

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace vdr {

namespace {

using Matrix = std::array<float, 16>;

// Builds one variant of the mask program. Both stages get the same head, which starts with the
// version line because GLSL ES requires it first; the defines follow before the prelude and source
// so that conditionals there can see them.
std::unique_ptr<gl::ClippingMaskProgramInstance> compileInstance(gl::GlContext& context,
                                                                 const gl::ClippingMaskProgram& program,
                                                                 bool withoutPositions) {
    const auto& parameters = program.getParameters();
    const std::string extra = withoutPositions ? "#define HAS_UNIFORM_u_pos\n" : "";
    const std::string head = "#version 300 es\n" + parameters.getDefinesText() + extra;
    gl::UniqueShader vertex;
    gl::UniqueShader fragment;
    context.compileShader(
        vertex, GL_VERTEX_SHADER,
        head + std::string(gl::shaders::vertexPrelude) + parameters.getVertexSource(gfx::BackendType::OpenGL));
    context.compileShader(
        fragment, GL_FRAGMENT_SHADER,
        head + std::string(gl::shaders::fragmentPrelude) + parameters.getFragmentSource(gfx::BackendType::OpenGL));
    auto instance = std::make_unique<gl::ClippingMaskProgramInstance>();
    context.createProgram(instance->program, vertex.get(), fragment.get(), "a_pos");
    // The location is -1 when the linked program has no active a_pos.
    instance->positionLocation = context.attributeLocation(instance->program.get(), "a_pos").value_or(-1);
    instance->matrixLocation = context.functions().glGetUniformLocation(instance->program.get(), "u_matrix");
    return instance;
}

}  // namespace

struct ClippingMaskGeometry::Impl {
    // By segment and label.
    std::map<std::pair<std::size_t, std::string>, std::unique_ptr<gl::GlVertexArrayRecord>> vertexArrays;
    // The matrix last given to each instance's program.
    std::map<const gl::ClippingMaskProgramInstance*, Matrix> lastMatrix;
};

ClippingMaskGeometry::ClippingMaskGeometry() : impl(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
ClippingMaskGeometry::~ClippingMaskGeometry() = default;

void ClippingMaskGeometry::draw(gfx::Context& context, gfx::CompiledShader& program, const mat4& matrix,
                                std::int32_t id) {
    auto* glContext = dynamic_cast<gl::GlContext*>(&context);
    auto* mask = dynamic_cast<gl::ClippingMaskProgram*>(&program);
    // Another backend's context or another kind of program fails the casts, and the call returns
    // before changing any state.
    if (!glContext || !mask)
        return;

    glContext->applyDepthMode({gfx::CompareFunction::Always, false, 0.0f, 1.0f});
    gfx::StencilMode stencil;
    // The test passes everywhere and the pass operation is Replace, so covered pixels take the id
    // whatever they held before. The mask spans eight bits.
    stencil.test = gfx::StencilMode::Test::Always;
    stencil.ref = id;
    stencil.mask = 0xFF;
    stencil.pass = gfx::StencilOpType::Replace;
    glContext->applyStencilMode(stencil);
    glContext->applyColorMode(gfx::ColorMode::disabled());
    // Without culling, the winding of the triangles does not matter, even if the matrix mirrors
    // the square.
    glContext->applyCullFaceMode(gfx::CullFaceMode::disabled());

    // Narrowed once for all segments. The cache below compares these floats, so a difference lost
    // in the narrowing causes no upload.
    Matrix floats;
    for (std::size_t k = 0; k < floats.size(); ++k)
        floats[k] = static_cast<float>(matrix[k]);

    const auto* vertexBuffer = dynamic_cast<const gl::GlVertexBufferResource*>(vertices);
    const auto* indexBuffer = dynamic_cast<const gl::GlIndexBufferResource*>(indices);
    // The id is part of the label, so each pairing of segment and id has its own vertex array; id
    // 5 gives clipping/5.
    const std::string label = "clipping/" + std::to_string(id);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const gfx::Segment& segment = segments[k];
        std::optional<gl::AttributeBinding> binding;
        // The segment's vertex offset goes into the binding and not into the draw call, so indices
        // count from the segment's first vertex. With no GL vertex buffer the binding stays empty,
        // and key 0 selects the variant compiled with HAS_UNIFORM_u_pos.
        if (vertexBuffer)
            binding = gl::AttributeBinding{
                vertexType, 0, vertexStride, vertexBuffer, segment.vertexOffset, vertexBuffer->serial()};
        const std::uint8_t key = binding ? 1 : 0;

        auto& instances = mask->getInstances();
        auto found = instances.find(key);
        if (found == instances.end()) {
            try {
                found = instances.emplace(key, compileInstance(*glContext, *mask, !binding)).first;
            } catch (const std::runtime_error& e) {
                // A failed compile skips this segment and stores nothing, so the next segment or
                // draw with the same key tries again.
                logMessage(LogSeverity::Error, LogEvent::OpenGL, e.what());
                continue;
            }
        }
        gl::ClippingMaskProgramInstance& instance = *found->second;
        // Must come before the matrix upload, since glUniformMatrix4fv writes to the program in
        // use.
        glContext->state().useProgram(instance.program.get());
        const auto last = impl->lastMatrix.find(&instance);
        // GL keeps uniform values with the program object, so an unchanged matrix survives
        // switches to other programs and need not be sent again. This relies on nothing else
        // writing this instance's u_matrix.
        if (last == impl->lastMatrix.end() || last->second != floats) {
            glContext->functions().glUniformMatrix4fv(instance.matrixLocation, 1, GL_FALSE, floats.data());
            impl->lastMatrix[&instance] = floats;
        }

        auto record = impl->vertexArrays.find({k, label});
        if (record == impl->vertexArrays.end())
            record = impl->vertexArrays.emplace(std::make_pair(k, label), glContext->makeVertexArray()).first;
        gl::AttributeBindings bindings(1);
        bindings[0] = binding;
        // Comes before the draw because the vertex array holds both the attribute layout and the
        // index buffer that drawElements reads.
        glContext->bindVertexAttributes(*record->second, indexBuffer, bindings);
        glContext->drawElements({gfx::PrimitiveType::Triangles, 1.0f}, segment.indexOffset, segment.indexLength);
    }
}

}  // namespace vdr
