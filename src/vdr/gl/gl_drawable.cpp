/*
 * Draws one mesh with its shader, textures and uniform buffers, and keeps its GL buffers and
 * vertex arrays in step with the data it was given. The setters only store data; upload turns it
 * into buffers and one vertex array per segment, and draw sets state and issues the calls. upload
 * has to come first, because draw passes over segments that have no vertex array. Dirty flags,
 * modification times and the index buffer generation tell upload what changed, so unchanged vertex
 * data keeps its bindings.
 */
#include <vdr/gl/gl_drawable.hpp>

#include <vdr/gfx/draw_frame.hpp>
#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/gl/gl_buffer_resource.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/gl_texture.hpp>
#include <vdr/gl/gl_uniform_buffer_array.hpp>
#include <vdr/gl/gl_upload_pass.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/math.hpp>

namespace vdr::gl {

GlSegment::GlSegment(gfx::DrawMode mode_, const gfx::Segment& segment_) : gfx::DrawSegment(mode_, segment_) {}

GlSegment::~GlSegment() = default;

void GlSegment::setVertexArray(std::unique_ptr<GlVertexArrayRecord> value) {
    vertexArray = std::move(value);
}

struct GlDrawable::Impl {
    explicit Impl(GlContext& context) : uniformBuffers(context) {}

    gfx::DrawSegmentList segments;
    std::shared_ptr<gfx::IndexVector> indexes;
    std::vector<std::uint8_t> vertices;
    std::size_t vertexCount = 0;
    gfx::AttributeDataType vertexType = gfx::attributeDataTypeNone;
    // Empty until the first upload builds it; being empty is what forces that rebuild.
    AttributeBindings bindings;
    // The vertex buffers made along with the bindings; the two are replaced together.
    std::vector<std::unique_ptr<gfx::VertexBufferResource>> buffers;
    GlUniformBufferArray uniformBuffers;
    std::int32_t vertexAttributeIndex = 0;
    // The index buffer generation the segments' vertex arrays were bound with.
    std::uint64_t boundIndexGeneration = 0;
};

GlDrawable::GlDrawable(GlContext& context_, std::string name_)
    : gfx::Drawable(std::move(name_)), context(context_), impl(std::make_unique<Impl>(context_)) {}

GlDrawable::~GlDrawable() = default;

// Gives null, with a warning on each call, when the shader is missing, of another kind or has
// program name 0. The kind is compared first because the static_cast checks nothing.
const GlShaderProgram* GlDrawable::program() const {
    const GlShaderProgram* found = nullptr;
    if (shader && shader->kindName() == GlShaderProgram::kind)
        found = static_cast<const GlShaderProgram*>(shader.get());
    if (!found || found->getProgramName() == 0) {
        logMessage(LogSeverity::Warning, LogEvent::General, "Missing shader for drawable " + describe());
        return nullptr;
    }
    return found;
}

void GlDrawable::draw(gfx::DrawFrame& frame) {
    if (tweakersOnly)
        return;
    const GlShaderProgram* glProgram = program();
    if (!glProgram)
        return;
    auto& state = context.state();
    state.useProgram(glProgram->getProgramName());

    // Switched-off depth wins over is3D; the sublayer matters only for drawables that are not 3D.
    if (!enableDepth)
        context.applyDepthMode(gfx::DepthMode::disabled());
    else if (is3D)
        context.applyDepthMode(frame.depthModeFor3D());
    else
        context.applyDepthMode(frame.depthModeForSublayer(static_cast<std::uint8_t>(subLayerIndex), depthType != 0));

    // A 3D drawable's stencil belongs to its layer group.
    if (!is3D) {
        // Clipping needs a tile to clip to, so a drawable without a tileID is drawn with the
        // stencil test off.
        if (enableStencil && tileID)
            context.applyStencilMode(frame.stencilModeForClipping(WorldTileID{tileID->wrap, tileID->canonical}));
        else
            context.applyStencilMode(gfx::StencilMode::disabled());
    }
    context.applyColorMode(enableColor ? getColorMode() : gfx::ColorMode::disabled());
    context.applyCullFaceMode(getCullFaceMode());

    impl->uniformBuffers.bind();
    // Units are given out only to textures that have a sampler in the program. With slots 0 and 2
    // in use and slot 1 empty, they get units 0 and 1.
    std::int32_t unit = 0;
    for (std::size_t slot = 0; slot < textureSlots; ++slot) {
        const auto& texture = getTexture(slot);
        const auto location = glProgram->getSamplerLocation(slot);
        if (texture && location)
            static_cast<GlTexture&>(*texture).bind(*location, unit++);
    }

    for (const auto& segment : impl->segments) {
        const auto& glSegment = static_cast<const GlSegment&>(*segment);
        const auto& record = glSegment.getVertexArray();
        // Skips segments with nothing to draw and those for which upload has not yet made a vertex
        // array.
        if (glSegment.getSegment().indexLength == 0 || !record || record->vertexArray.get() == 0)
            continue;
        state.bindVertexArray(record->vertexArray.get());
        context.drawElements(glSegment.getMode(), glSegment.getSegment().indexOffset,
                             glSegment.getSegment().indexLength);
    }
    // Keeps index buffer binds made after this draw from changing the last segment's vertex array.
    state.bindVertexArray(0);

    for (const auto& texture : getTextures()) {
        if (texture)
            static_cast<GlTexture&>(*texture).unbind();
    }
    impl->uniformBuffers.unbind();
}

void GlDrawable::upload(gfx::UploadPass& pass) {
    if (tweakersOnly)
        return;
    const GlShaderProgram* glProgram = program();
    if (!glProgram)
        return;
    auto& glPass = static_cast<GlUploadPass&>(pass);

    auto& indexes = impl->indexes;
    // Creates the index buffer the first time and again after a change. Clearing the flag keeps
    // other drawables that share the vector from uploading it again.
    if (indexes && (!indexes->getBuffer() || indexes->isDirty())) {
        indexes->setBuffer(
            glPass.createIndexBuffer(indexes->data(), indexes->bytes(), gfx::BufferUsageType::StaticDraw));
        indexes->setDirty(false);
    }

    bool rebuild = impl->bindings.empty();
    // Shared views (placed symbols' opacities and positions) change from frame to frame while the camera
    // moves; they bring their own buffers up to date, and the interleaved one stays as it is.
    bool sharedChanged = false;
    if (!rebuild && vertexAttributes) {
        // Without a time of the last upload there is nothing to compare shared data with, so
        // everything is rebuilt.
        rebuild = !attributeUpdateTime;
        // Stops at the first dirty attribute of its own, since one is enough to rebuild the lot.
        // Shared data is judged by its modification time instead of the flag.
        for (std::size_t slot = 0; !rebuild && slot < gfx::VertexAttributeArray::slotCount; ++slot) {
            const auto& attribute = vertexAttributes->get(slot);
            if (!attribute)
                continue;
            if (const auto& shared = attribute->getSharedRawData())
                sharedChanged = sharedChanged || shared->getLastModified() > *attributeUpdateTime;
            else
                rebuild = attribute->isDirty();
        }
    }
    bool rebind = rebuild;
    if (!rebuild && sharedChanged) {
        // The result tells whether the vertex arrays have to be bound anew.
        rebind = glPass.refreshSharedAttributes(glProgram->getVertexAttributes(), vertexAttributes.get(),
                                                gfx::BufferUsageType::StaticDraw, impl->bindings);
    }
    if (rebuild) {
        // A negative index becomes slotCount, one past the last slot, where a plain cast would
        // give a huge number. Without such an attribute the location passed on is -1.
        const auto& rawAttribute = glProgram->getVertexAttributes().get(static_cast<std::size_t>(
            impl->vertexAttributeIndex < 0 ? gfx::VertexAttributeArray::slotCount : impl->vertexAttributeIndex));
        const std::int32_t rawLocation = rawAttribute ? rawAttribute->getIndex() : -1;
        // Collected in a local vector, so the old buffers live until the new bindings have
        // replaced those that refer to them.
        std::vector<std::unique_ptr<gfx::VertexBufferResource>> buffers;
        impl->bindings = glPass.uploadVertexAttributes(impl->vertexCount, impl->vertexType, rawLocation, impl->vertices,
                                                       glProgram->getVertexAttributes(), vertexAttributes.get(),
                                                       gfx::BufferUsageType::StaticDraw, buffers);
        impl->buffers = std::move(buffers);
    }

    const auto* indexBuffer = indexes ? static_cast<const GlIndexBufferResource*>(indexes->getBuffer()) : nullptr;
    // A shared index vector rewritten elsewhere (a re-sort) brings a new buffer the arrays still miss.
    const bool newIndexBuffer = indexes && indexes->getBufferGeneration() != impl->boundIndexGeneration;
    for (auto& segment : impl->segments) {
        auto& glSegment = static_cast<GlSegment&>(*segment);
        if (glSegment.getSegment().indexLength == 0)
            continue;
        // The bindings are shared by all segments and get each one's base vertex in turn. Indices
        // are 16-bit and count from that base: in a segment with vertexOffset 65000, index 10
        // reads vertex 65010.
        for (auto& binding : impl->bindings) {
            if (binding)
                binding->vertexOffset = glSegment.getSegment().vertexOffset;
        }
        if (!glSegment.getVertexArray() && indexes) {
            auto record = context.makeVertexArray();
            context.bindVertexAttributes(*record, indexBuffer, impl->bindings);
            // A record without a GL name is dropped, so the segment stays undrawn and the next
            // upload tries again.
            if (record->vertexArray.get() != 0)
                glSegment.setVertexArray(std::move(record));
        } else if (glSegment.getVertexArray() && (rebind || newIndexBuffer)) {
            // Rebuilt bindings point at new buffers; the array must follow them. A new index buffer may
            // reuse the old one's name, so its binding is issued whatever the record holds.
            if (newIndexBuffer)
                glSegment.getVertexArray()->elementBuffer.setDirty();
            context.bindVertexAttributes(*glSegment.getVertexArray(), indexBuffer, impl->bindings);
        }
    }

    bool texturesWait = false;
    for (const auto& texture : getTextures())
        texturesWait = texturesWait || (texture && texture->needsUpload());
    if (texturesWait) {
        for (const auto& texture : getTextures()) {
            if (texture)
                texture->uploadHeldImage();
        }
    }
    // Stored after the loop, since each segment must still see the difference from the old
    // generation.
    if (indexes)
        impl->boundIndexGeneration = indexes->getBufferGeneration();
    // Shared data modified later than this moment is picked up by the next upload.
    attributeUpdateTime = util::monotonicSeconds();
}

// The new segments start without vertex arrays, so the next upload makes one for each that has
// indices. The old segments are dropped together with theirs.
void GlDrawable::updateVertexAttributes(std::shared_ptr<gfx::VertexAttributeArray> attributes, std::size_t vertexCount,
                                        gfx::DrawMode mode, std::shared_ptr<gfx::IndexVector> indexes,
                                        const gfx::Segment* segments, std::size_t segmentCount) {
    setVertexAttributes(std::move(attributes));
    impl->vertexCount = vertexCount;
    gfx::DrawSegmentList list;
    list.reserve(segmentCount);
    for (std::size_t k = 0; k < segmentCount; ++k)
        list.push_back(std::make_unique<GlSegment>(mode, segments[k]));
    impl->indexes = std::move(indexes);
    impl->segments = std::move(list);
}

// The bytes are read when upload rebuilds the bindings, and feed the program attribute chosen by
// setVertexAttributeIndex.
void GlDrawable::setVertices(std::vector<std::uint8_t>&& data_, std::size_t count, gfx::AttributeDataType type) {
    impl->vertices = std::move(data_);
    impl->vertexCount = count;
    impl->vertexType = type;
}

// Each segment must be a GlSegment, because draw and upload cast to that type unchecked.
void GlDrawable::setIndexData(std::shared_ptr<gfx::IndexVector> indexes, gfx::DrawSegmentList&& segments) {
    impl->indexes = std::move(indexes);
    impl->segments = std::move(segments);
}

const gfx::UniformBufferArray& GlDrawable::getUniformBuffers() const {
    return impl->uniformBuffers;
}

gfx::UniformBufferArray& GlDrawable::mutableUniformBuffers() {
    return impl->uniformBuffers;
}

void GlDrawable::setVertexAttributeIndex(std::int32_t value) {
    impl->vertexAttributeIndex = value;
}

std::size_t GlDrawable::getVertexCount() const {
    return impl->vertexCount;
}

const std::shared_ptr<gfx::IndexVector>& GlDrawable::getIndexData() const {
    return impl->indexes;
}

const gfx::DrawSegmentList& GlDrawable::getSegments() const {
    return impl->segments;
}

const AttributeBindings& GlDrawable::getAttributeBindings() const {
    return impl->bindings;
}

}  // namespace vdr::gl
