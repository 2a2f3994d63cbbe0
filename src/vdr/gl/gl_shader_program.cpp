/*
 * Compiles and links one shader variant, then asks the linked program what survived linking.
 * Uniform blocks are bound to fixed points, sampler locations are stored by texture id, and active
 * attributes are stored by the slot their table entry names. All of this is done once in create(),
 * so the finished object answers later queries from its own fields without calling GL. The
 * context's observer hears of the start, the successful link and any failure.
 */
#include <vdr/gfx/context_observer.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/generated/shader_sources.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/gl_vertex_attribute.hpp>
#include <vdr/util/unique_id.hpp>

#include <string>
#include <vector>

namespace vdr::gl {

namespace {

// The attribute data type code of a GL attribute type; empty for the types drawables never feed.
std::optional<gfx::AttributeDataType> attributeDataType(GLenum type) {
    // The matrix types share one code with GL_FLOAT_VEC4, so this code alone can't tell them
    // apart; create() therefore also stores the exact GL type. A type that falls to the default
    // makes create() skip the attribute without failing.
    switch (type) {
        case GL_INT:
            return 17;
        case GL_INT_VEC2:
            return 18;
        case GL_INT_VEC3:
            return 19;
        case GL_INT_VEC4:
            return 20;
        case GL_UNSIGNED_INT:
            return 21;
        case GL_FLOAT:
            return 25;
        case GL_FLOAT_VEC2:
            return 26;
        case GL_FLOAT_VEC3:
            return 27;
        case GL_FLOAT_VEC4:
        case GL_FLOAT_MAT2:
        case GL_FLOAT_MAT3:
        case GL_FLOAT_MAT4:
            return 28;
        default:
            return std::nullopt;
    }
}

}  // namespace

// Takes over the program name, so destroying this object queues it for deletion. The instance
// attributes aren't passed in and stay default-constructed.
GlShaderProgram::GlShaderProgram(UniqueProgram program_, gfx::VertexAttributeArray attributes,
                                 std::array<GLenum, gfx::VertexAttributeArray::slotCount> attributeTypes_,
                                 std::array<std::optional<GLint>, 2> samplers)
    : uniqueId(util::nextUniqueId()),
      program(std::move(program_)),
      vertexAttributes(std::move(attributes)),
      attributeTypes(attributeTypes_),
      samplerLocations(samplers) {}

std::optional<GLint> GlShaderProgram::getSamplerLocation(std::size_t textureId) const {
    return textureId < samplerLocations.size() ? samplerLocations[textureId] : std::nullopt;
}

GLenum GlShaderProgram::getAttributeGlType(std::size_t slot) const {
    return slot < attributeTypes.size() ? attributeTypes[slot] : 0;
}

std::shared_ptr<GlShaderProgram> GlShaderProgram::create(
    gfx::Context& context_, const gfx::ShaderBuildParameters& parameters, std::string_view firstAttribute,
    std::span<const ShaderUniformBlockEntry> uniformBlocks, std::span<const ShaderTextureEntry> textures,
    std::span<const ShaderAttributeEntry> attributes, std::string_view vertexBody, std::string_view fragmentBody,
    const std::string& extraDefines) {
    // The context must be a GlContext; the cast doesn't check it.
    auto& context = static_cast<GlContext&>(context_);
    const auto& gl = context.functions();
    auto& observer = context.getObserver();
    const int shaderId = static_cast<int>(parameters.shaderId);
    constexpr int backend = static_cast<int>(gfx::BackendType::OpenGL);
    observer.onPreCompileShader(shaderId, backend, extraDefines);

    // Stage names are queued for deletion whichever way this ends; only the linked program stays.
    UniqueShader vertexShader;
    UniqueShader fragmentShader;
    try {
        // GLSL ES requires the version directive ahead of everything else, so it is the first
        // piece of both stages. The defines come before the prelude and body so that preprocessor
        // tests there can see them.
        constexpr std::string_view version = "#version 300 es\n";
        const std::string_view defines = parameters.getDefinesText();
        const std::array<std::string_view, 5> vertexPieces{version, defines, extraDefines, shaders::vertexPrelude,
                                                           vertexBody};
        const std::array<std::string_view, 5> fragmentPieces{version, defines, extraDefines, shaders::fragmentPrelude,
                                                             fragmentBody};
        context.compileShader(vertexShader, GL_VERTEX_SHADER, vertexPieces);
        context.compileShader(fragmentShader, GL_FRAGMENT_SHADER, fragmentPieces);
        UniqueProgram program;
        // A string_view needn't end in a null character, while the GL side takes C strings; the
        // block and sampler names below are copied for the same reason.
        const std::string location0(firstAttribute);
        context.createProgram(program, vertexShader.get(), fragmentShader.get(), location0.c_str());
        // Reported as soon as linking succeeds. The queries below are still inside the try, so an
        // exception from them reports a failure after this success.
        observer.onPostCompileShader(shaderId, backend, extraDefines);

        for (const auto& block : uniformBlocks) {
            const std::string name(block.name);
            const GLuint index = gl.glGetUniformBlockIndex(program.get(), name.c_str());
            if (index == GL_INVALID_INDEX)
                continue;  // The linker dropped a block no stage uses.
            GLint size = 0;
            gl.glGetActiveUniformBlockiv(program.get(), index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
            // The binding is stored in the program object and the call names the program, so it
            // needn't be in use and the binding needn't be repeated per draw.
            gl.glUniformBlockBinding(program.get(), index, static_cast<GLuint>(block.binding));
        }

        // Optional values, since 0 is a valid uniform location and can't stand for "absent".
        // Location -1 means the linker found no such active uniform, and texture ids other than 0
        // and 1 are ignored.
        std::array<std::optional<GLint>, 2> samplers;
        for (const auto& texture : textures) {
            const std::string name(texture.name);
            const GLint location = gl.glGetUniformLocation(program.get(), name.c_str());
            if (location != -1 && texture.id >= 0 && static_cast<std::size_t>(texture.id) < samplers.size())
                samplers[static_cast<std::size_t>(texture.id)] = location;
        }

        // Attributes of the GL kind, carrying their GL type, so the upload pass can convert values to them.
        GlVertexAttributeArray vertexAttributes;
        std::array<GLenum, gfx::VertexAttributeArray::slotCount> types{};
        GLint count = 0;
        GLint maxLength = 0;
        gl.glGetProgramiv(program.get(), GL_ACTIVE_ATTRIBUTES, &count);
        gl.glGetProgramiv(program.get(), GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLength);
        // The reported maximum includes the terminator but is 0 when the program has no active
        // attributes; the minimum of 1 keeps the buffer non-empty.
        std::vector<GLchar> name(static_cast<std::size_t>(std::max<GLint>(maxLength, 1)), '\0');
        for (GLint i = 0; i < count; ++i) {
            GLsizei length = 0;
            GLint elements = 0;
            GLenum type = 0;
            std::fill(name.begin(), name.end(), '\0');
            gl.glGetActiveAttrib(program.get(), static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length,
                                 &elements, &type, name.data());
            const std::string_view text(name.data(), static_cast<std::size_t>(std::max<GLsizei>(length, 0)));
            // Built-in inputs such as gl_VertexID can be listed as active but have no location to
            // query.
            if (length < 1 || text.starts_with("gl_"))
                continue;
            const auto dataType = attributeDataType(type);
            if (!dataType)
                continue;
            const std::string attributeName(text);
            // The index i only enumerates active attributes and is unrelated to the location,
            // which has to be looked up by name.
            const GLint location = gl.glGetAttribLocation(program.get(), attributeName.c_str());
            // Every catalogue attribute declares its location; one outside the table has no slot to go to.
            if (location < 0 || static_cast<std::size_t>(location) >= attributes.size())
                continue;
            // The location indexes the attribute table and the entry's id gives the slot, so the
            // table's order must match the locations declared in the shader. If the entry at index
            // 2 has id 7, the attribute at location 2 is stored in slot 7.
            const auto slot = static_cast<std::size_t>(attributes[static_cast<std::size_t>(location)].id);
            // The type is recorded only if the array made an attribute; otherwise the slot keeps
            // 0, which getAttributeGlType() reports as absent.
            if (const auto& made = vertexAttributes.set(slot, location, *dataType,
                                                        static_cast<std::size_t>(std::max<GLint>(elements, 0)))) {
                static_cast<GlVertexAttribute&>(*made).setGLType(type);
                types[slot] = type;
            }
        }

        auto result =
            std::make_shared<GlShaderProgram>(std::move(program), std::move(vertexAttributes), types, samplers);
        return result;
    } catch (...) {
        // Any exception type gets here, not just compile errors. The program's owner has already
        // been destroyed by unwinding, and the two shader owners follow when the rethrow leaves
        // the function.
        observer.onShaderCompileFailed(shaderId, backend, extraDefines);
        throw;
    }
}

}  // namespace vdr::gl
