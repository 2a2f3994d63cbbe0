/*
 * Fills a GL drawable from the vertices, indices and segments that the builder has gathered.
 * makeDrawable and makeSegment supply the GL types behind the base class's interface, and init
 * then moves the gathered data into currentDrawable. Because init also empties that data, one
 * builder can produce several drawables in turn, each starting from nothing. currentDrawable has
 * to be set, and has to be a GlDrawable, before init runs.
 */
#include <vdr/gl/gl_drawable_builder.hpp>

#include <vdr/gfx/drawable_builder_impl.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_drawable.hpp>

#include <cstring>

namespace vdr::gl {

GlDrawableBuilder::GlDrawableBuilder(GlContext& context_, std::string name_)
    : gfx::DrawableBuilder(std::move(name_)), context(context_) {}

GlDrawableBuilder::~GlDrawableBuilder() = default;

std::unique_ptr<gfx::DrawSegment> GlDrawableBuilder::makeSegment(gfx::DrawMode mode, const gfx::Segment& segment) {
    return std::make_unique<GlSegment>(mode, segment);
}

// The name set for this particular drawable wins; an empty one falls back to the builder's own
// name.
std::unique_ptr<gfx::Drawable> GlDrawableBuilder::makeDrawable() {
    return std::make_unique<GlDrawable>(context, drawableName.empty() ? name : drawableName);
}

void GlDrawableBuilder::init() {
    // The downcast is unchecked. It holds as long as currentDrawable came from makeDrawable, which
    // creates nothing but GlDrawable objects.
    auto& drawable = static_cast<GlDrawable&>(*currentDrawable);
    auto& held = data();
    drawable.setVertexAttributeIndex(vertexAttributeIndex);
    // Raw vertices take precedence: with a non-zero raw count, anything in held.vertices is not
    // uploaded and is simply cleared below. The count, not the size of the byte vector, decides
    // the branch.
    if (held.rawVerticesCount != 0) {
        drawable.setVertices(std::move(held.rawVertices), held.rawVerticesCount, held.rawVerticesType);
    } else {
        // The typed positions are copied into a byte vector, since setVertices takes ownership of
        // raw bytes. The size is in bytes here, while the count handed over below stays in
        // vertices.
        const auto& positions = held.vertices.vector();
        std::vector<std::uint8_t> bytes(positions.size() * sizeof(gfx::Vertex2S));
        // An empty vector may return a null data pointer, and memcpy must not be given one even
        // for zero bytes.
        if (!bytes.empty())
            std::memcpy(bytes.data(), positions.data(), bytes.size());
        drawable.setVertices(std::move(bytes), positions.size(), 9);
    }
    // Shared indices win over the ones built here. Without them, buildIndexes is moved into a new
    // shared vector, so the drawable receives a vector even when no index was added, in which case
    // it is empty.
    auto indexes = held.sharedIndexes ? std::move(held.sharedIndexes)
                                      : std::make_shared<gfx::IndexVector>(std::move(held.buildIndexes));
    drawable.setIndexData(std::move(indexes), std::move(held.segments));

    // The reset has to come after the moves above. A moved-from vector is valid but its content is
    // unspecified, so each one is cleared explicitly. held.vertices was copied rather than moved
    // and would otherwise show up again in the next drawable.
    held.vertices.clear();
    held.rawVertices.clear();
    // A count left over from this drawable would send the next init down the raw branch with an
    // empty byte vector.
    held.rawVerticesCount = 0;
    held.rawVerticesType = gfx::attributeDataTypeNone;
    held.buildIndexes.clear();
    held.sharedIndexes.reset();
    held.segments.clear();
    textures = {};
}

}  // namespace vdr::gl
