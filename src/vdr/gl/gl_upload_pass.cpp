/*
 * Creates and fills GL vertex and index buffers, and turns a drawable's attributes into bindings
 * of buffer, offset and stride. uploadVertexAttributes packs ordinary attributes into scratch
 * bytes that become one new buffer, while attributes with a shared view go through bindSharedView
 * to a buffer kept with the view. refreshSharedAttributes later repeats only the shared part on
 * the bindings from that first call. Creations and updates are also added to the context's
 * rendering statistics.
 */
#include <vdr/gl/gl_upload_pass.hpp>

#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_buffer_resource.hpp>
#include <vdr/gl/gl_command_recorder.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_enum.hpp>
#include <vdr/gl/gl_vertex_attribute.hpp>
#include <vdr/util/logging.hpp>

#include <string>
#include <vdr/util/math.hpp>

namespace vdr::gl {

namespace {

// Only reserves a name; the storage comes with the caller's glBufferData.
UniqueBuffer genBuffer(GlContext& context) {
    GLuint name = 0;
    context.functions().glGenBuffers(1, &name);
    return UniqueBuffer(context, name);
}

// Adds to the totals that vertex and index buffers share; the caller adds the counts of its own
// kind.
void countCreation(gfx::RenderStatistics& stats, std::uint32_t size) {
    stats.buffers++;
    stats.totalBuffers++;
    stats.bufferMemory += size;
}

void countUpdate(gfx::RenderStatistics& stats, std::uint32_t size) {
    stats.totalBufferUpdates++;
    stats.bufferUpdates++;
    stats.totalBufferUpdateBytes += size;
}

}  // namespace

GlUploadPass::GlUploadPass(GlCommandRecorder& recorder_, const char* name)
    : recorder(recorder_), group(recorder_, name) {}

GlContext& GlUploadPass::getContext() {
    return recorder.getContext();
}

const GlContext& GlUploadPass::getContext() const {
    return recorder.getContext();
}

// The size must fit 32 bits, because the resource and the statistics keep the narrowed value.
std::unique_ptr<gfx::VertexBufferResource> GlUploadPass::createVertexBuffer(const void* data, std::size_t size,
                                                                            gfx::BufferUsageType usage) {
    auto& context = getContext();
    UniqueBuffer buffer = genBuffer(context);
    context.state().bindArrayBuffer(buffer.get());
    context.functions().glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), data, toGL(usage));
    const auto bytes = static_cast<std::uint32_t>(size);
    auto& stats = context.renderingStats();
    stats.vertexBuffers++;
    stats.vertexBufferMemory += bytes;
    countCreation(stats, bytes);
    return std::make_unique<GlVertexBufferResource>(context, std::move(buffer), bytes, util::monotonicSeconds());
}

// Overwrites from byte 0 within the existing storage, so size must not exceed the buffer's:
// glBufferSubData cannot grow it. bindSharedView checks this before it calls.
void GlUploadPass::updateVertexBuffer(gfx::VertexBufferResource& resource, const void* data, std::size_t size) {
    auto& context = getContext();
    context.state().bindArrayBuffer(static_cast<GlVertexBufferResource&>(resource).name());
    context.functions().glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(size), data);
    auto& stats = context.renderingStats();
    stats.vertexBufferUpdateBytes += static_cast<std::uint32_t>(size);
    countUpdate(stats, static_cast<std::uint32_t>(size));
}

std::unique_ptr<gfx::IndexBufferResource> GlUploadPass::createIndexBuffer(const void* data, std::size_t size,
                                                                          gfx::BufferUsageType usage) {
    auto& context = getContext();
    UniqueBuffer buffer = genBuffer(context);
    // The element binding belongs to the bound vertex array: bind the buffer to array 0's.
    context.state().bindVertexArray(0);
    context.state().bindElementBuffer(buffer.get());
    context.functions().glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), data, toGL(usage));
    const auto bytes = static_cast<std::uint32_t>(size);
    auto& stats = context.renderingStats();
    stats.indexBuffers++;
    stats.indexBufferMemory += bytes;
    countCreation(stats, bytes);
    return std::make_unique<GlIndexBufferResource>(context, std::move(buffer), bytes);
}

void GlUploadPass::updateIndexBuffer(gfx::IndexBufferResource& resource, const void* data, std::size_t size) {
    auto& context = getContext();
    // As in createIndexBuffer, array 0 comes first; otherwise the next bind would replace the
    // element buffer of whichever vertex array is bound.
    context.state().bindVertexArray(0);
    context.state().bindElementBuffer(static_cast<GlIndexBufferResource&>(resource).name());
    context.functions().glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(size), data);
    auto& stats = context.renderingStats();
    stats.indexBufferUpdateBytes += static_cast<std::uint32_t>(size);
    countUpdate(stats, static_cast<std::uint32_t>(size));
}

// Reuses, refreshes or replaces the view's buffer. A view of 100 elements of 12 bytes needs 1200
// bytes: a buffer of at least 1200 stays and is rewritten only if the data is newer than its
// upload, while a smaller one gives way to a new buffer of 1200. An empty view that has no buffer
// yields nullopt. The view must not be null, which both callers check first.
std::optional<AttributeBinding> GlUploadPass::bindSharedView(const gfx::VertexAttribute& source,
                                                             gfx::BufferUsageType usage) {
    // A shared view keeps a buffer of its own across drawables and frames.
    const auto& view = source.getSharedRawData();
    const std::size_t bytes = view->getRawCount() * view->getRawSize();
    auto* owned = static_cast<GlVertexBufferResource*>(view->getBuffer());
    if (owned && owned->getSize() >= bytes) {
        if (view->getLastModified() > owned->getUploadTime()) {
            updateVertexBuffer(*owned, view->getRawData(), bytes);
            // Stores the data's own modification time, so the same contents are not uploaded again
            // and a later change still compares as newer.
            owned->setUploadTime(view->getLastModified());
        }
    } else if (bytes >= 1) {
        view->setBuffer(createVertexBuffer(view->getRawData(), bytes, usage));
        owned = static_cast<GlVertexBufferResource*>(view->getBuffer());
    }
    if (!owned)
        return std::nullopt;
    // The binding holds a raw pointer to a resource the view keeps. The serial goes with it
    // because a replacement resource may land at the old one's address.
    return AttributeBinding{source.getSharedType(),
                            static_cast<std::uint32_t>(source.getSharedOffset()),
                            static_cast<std::uint32_t>(source.getSharedStride()),
                            owned,
                            static_cast<std::uint32_t>(source.getSharedVertexOffset()),
                            owned->serial()};
}

// Expects the bindings uploadVertexAttributes made from the same attributes. New data written into
// a buffer that is large enough leaves the binding equal, so it does not count as a change.
bool GlUploadPass::refreshSharedAttributes(const gfx::VertexAttributeArray& defaults,
                                           const gfx::VertexAttributeArray* overrides, gfx::BufferUsageType usage,
                                           AttributeBindings& bindings) {
    bool changed = false;
    for (std::size_t i = 0; i < gfx::VertexAttributeArray::slotCount; ++i) {
        const auto* fallback = dynamic_cast<const GlVertexAttribute*>(defaults.get(i).get());
        // The shader's default decides whether a slot is used and at which location; the override
        // only supplies the data.
        if (!fallback || fallback->getIndex() < 0)
            continue;
        const gfx::VertexAttribute* override = overrides ? overrides->get(i).get() : nullptr;
        const gfx::VertexAttribute& source = override ? *override : static_cast<const gfx::VertexAttribute&>(*fallback);
        if (!source.getSharedRawData())
            continue;
        const auto location = static_cast<std::size_t>(fallback->getIndex());
        // Bindings are indexed by shader location, not by slot, so location 9 needs 10 entries.
        if (bindings.size() < location + 1)
            bindings.resize(location + 1);
        auto binding = bindSharedView(source, usage);
        // The segments set the vertex offset of every binding before they bind; only the rest tells a change.
        if (binding && bindings[location])
            binding->vertexOffset = bindings[location]->vertexOffset;
        if (binding != bindings[location]) {
            bindings[location] = binding;
            changed = true;
        }
    }
    return changed;
}

// Blocks lie one after another rather than mixed per vertex. With 4 raw vertices of 12 bytes, the
// raw block fills bytes 0 to 47, and an attribute of 8-byte stride then starts at offset 48 and
// ends at 80. Offsets are recorded while packing, and the buffer is created once, after the last
// block.
AttributeBindings GlUploadPass::uploadVertexAttributes(
    std::size_t vertexCount, gfx::AttributeDataType rawType, std::int32_t rawIndex,
    const std::vector<std::uint8_t>& rawBytes, const gfx::VertexAttributeArray& defaults,
    const gfx::VertexAttributeArray* overrides, gfx::BufferUsageType usage,
    std::vector<std::unique_ptr<gfx::VertexBufferResource>>& buffers) {
    AttributeBindings bindings(gfx::VertexAttributeArray::slotCount);
    // Scratch bytes kept by the pass, so a frame of many drawables allocates them once.
    auto& interleaved = scratch;
    interleaved.clear();
    if (rawIndex != -1 && !rawBytes.empty() && vertexCount > 0) {
        interleaved.reserve(rawBytes.size() + vertexCount * (static_cast<std::size_t>(defaults.getTotalSize()) + 16));
        interleaved.assign(rawBytes.begin(), rawBytes.end());
        // This may also shorten the list, which is still empty here; the loop below grows it again
        // for higher locations.
        bindings.resize(static_cast<std::size_t>(rawIndex) + 1);
        // The raw stride follows from the byte count: 1200 bytes for 100 vertices give 12. A null
        // buffer marks a binding that waits for the packed buffer.
        bindings[static_cast<std::size_t>(rawIndex)] =
            AttributeBinding{rawType, 0, static_cast<std::uint32_t>(rawBytes.size() / vertexCount), nullptr, 0};
    }
    auto& converted = convertedScratch;
    for (std::size_t i = 0; i < gfx::VertexAttributeArray::slotCount; ++i) {
        const auto* fallback = dynamic_cast<const GlVertexAttribute*>(defaults.get(i).get());
        gfx::VertexAttribute* override = overrides ? overrides->get(i).get() : nullptr;
        // The shader has no attribute in this slot, so the override's change has nowhere to go and
        // its dirty mark is simply cleared.
        if (!fallback) {
            if (override)
                override->setDirty(false);
            continue;
        }
        const auto stride = static_cast<std::size_t>(fallback->getStride());
        const std::int32_t location = fallback->getIndex();
        if (location < 0)
            continue;
        if (bindings.size() < static_cast<std::size_t>(location) + 1)
            bindings.resize(static_cast<std::size_t>(location) + 1);
        const gfx::VertexAttribute& source = override ? *override : static_cast<const gfx::VertexAttribute&>(*fallback);
        // Shared data stays out of the packed bytes. This test comes before the raw index check,
        // so a shared view at the raw location replaces the raw binding.
        if (source.getSharedRawData()) {
            if (auto binding = bindSharedView(source, usage))
                bindings[static_cast<std::size_t>(location)] = binding;
            continue;
        }
        // The raw vertices already fill this location.
        if (location == rawIndex)
            continue;
        // Converts to the type of the shader's attribute, whatever type the override's values
        // have, so the stride taken from the default fits the bytes.
        GlVertexAttribute::convertAll(source, fallback->getGLType(), converted);
        const std::size_t n = converted.size();
        const auto offset = static_cast<std::uint32_t>(interleaved.size());
        if (n == vertexCount * stride && n > 0) {
            interleaved.insert(interleaved.end(), converted.begin(), converted.end());
        } else if (n == stride && n > 0) {
            for (std::size_t v = 0; v < vertexCount; ++v)
                interleaved.insert(interleaved.end(), converted.begin(), converted.end());
        } else {
            // Any other length, including none at all, leaves the location unbound and the
            // override's dirty mark as it was.
            logMessage(LogSeverity::Warning, LogEvent::General,
                       "Got " + std::to_string(n) + " bytes for attribute '" + std::to_string(i) + "' (" +
                           std::to_string(location) + "), expected " + std::to_string(stride) + " or " +
                           std::to_string(vertexCount * stride));
            continue;
        }
        if (override)
            override->setDirty(false);
        bindings[static_cast<std::size_t>(location)] =
            AttributeBinding{fallback->getDataType(), offset, static_cast<std::uint32_t>(stride), nullptr, 0};
        // Rounds the end up to a multiple of 16, so a block ending at byte 72 is followed by one
        // at (72 + 15) / 16 * 16 = 80.
        interleaved.resize((interleaved.size() + 15) / 16 * 16, 0);
    }
    // With nothing packed, as when all attributes are shared views, no buffer is made.
    if (interleaved.empty())
        return bindings;
    auto buffer = createVertexBuffer(interleaved.data(), interleaved.size(), usage);
    const auto* glBuffer = static_cast<const GlVertexBufferResource*>(buffer.get());
    // Gives the new buffer to the bindings still waiting for one; shared views already carry their
    // own and are passed over.
    for (auto& binding : bindings) {
        if (binding && !binding->buffer) {
            binding->buffer = glBuffer;
            binding->bufferSerial = glBuffer->serial();
        }
    }
    // Moving the owner does not move the resource, so the raw pointers in the bindings hold for as
    // long as the caller keeps this entry.
    buffers.push_back(std::move(buffer));
    return bindings;
}

}  // namespace vdr::gl
