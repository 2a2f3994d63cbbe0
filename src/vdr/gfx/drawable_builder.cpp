/*
 * Collects vertices, segments, textures and draw state, then turns them into drawables. Callers
 * set state and add geometry, call flush() to finish the current drawable, and collect the results
 * with takeDrawables(). Most settings are copied at flush(), so the values in force at that moment
 * count, not those at the time the vertices were added.
 */
#include <vdr/gfx/drawable_builder.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder_impl.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>

#include <algorithm>
#include <stdexcept>

namespace vdr::gfx {

namespace {
const std::shared_ptr<Texture2D> emptyTexture;
}  // namespace

DrawableBuilder::DrawableBuilder(std::string name_) : name(std::move(name_)), impl(std::make_unique<Impl>()) {}

DrawableBuilder::~DrawableBuilder() = default;

void DrawableBuilder::setColorMode(const ColorMode& mode) {
    impl->colorMode = mode;
    // Unused factors return to their defaults, as in Drawable::setColorMode, so equivalent Replace
    // modes compare equal.
    if (mode.blend == ColorMode::Blend::Replace) {
        impl->colorMode.srcFactor = ColorMode{}.srcFactor;
        impl->colorMode.dstFactor = ColorMode{}.dstFactor;
    }
}

void DrawableBuilder::setCullFaceMode(const CullFaceMode& mode) {
    impl->cullFaceMode = mode;
}

const ColorMode& DrawableBuilder::getColorMode() const {
    return impl->colorMode;
}

const CullFaceMode& DrawableBuilder::getCullFaceMode() const {
    return impl->cullFaceMode;
}

void DrawableBuilder::setDrawPriority(std::int64_t value) {
    drawPriority = value;
    // Passed on at once because a flush without vertices skips the state copy, yet still queues a
    // drawable that already exists.
    if (currentDrawable)
        currentDrawable->setDrawPriority(value);
}

const std::shared_ptr<Texture2D>& DrawableBuilder::getTexture(std::size_t slot) const {
    return slot < textures.size() ? textures[slot] : emptyTexture;
}

void DrawableBuilder::setTexture(std::shared_ptr<Texture2D> texture, std::size_t slot) {
    if (slot < textures.size())
        textures[slot] = std::move(texture);
}

// Returns the position of the first added vertex, which callers can use as an index base. With 4
// held, adding first = 2 and count = 3 from 5 vertices returns 4 and leaves 7 held.
std::size_t DrawableBuilder::addVertices(const std::vector<Vertex2S>& vertices, std::size_t first, std::size_t count) {
    auto& held = impl->vertices.vector();
    const std::size_t before = held.size();
    // Testing first before subtracting prevents unsigned wraparound, and avoiding first + count
    // prevents overflow. A throw leaves the held vertices unchanged.
    if (first > vertices.size() || count > vertices.size() - first)
        throw std::out_of_range("DrawableBuilder::addVertices: range outside the vertices");
    held.insert(held.end(), vertices.begin() + static_cast<std::ptrdiff_t>(first),
                vertices.begin() + static_cast<std::ptrdiff_t>(first + count));
    impl->vertices.setDirty();
    return before;
}

void DrawableBuilder::setRawVertices(std::vector<std::uint8_t>&& bytes, std::size_t count, AttributeDataType type) {
    // Replaces earlier raw bytes, unlike addVertices, which appends.
    impl->rawVertices = std::move(bytes);
    impl->rawVerticesCount = count;
    impl->rawVerticesType = type;
}

void DrawableBuilder::setSegments(DrawMode mode, std::shared_ptr<IndexVector> indexes, const Segment* segments,
                                  std::size_t segmentCount) {
    // Without indexes the segments are dropped as well, and whatever was set before stays.
    if (!indexes || indexes->empty())
        return;
    // The index vector is replaced but segments accumulate, so segments from earlier calls must
    // also be valid against the newest vector.
    impl->sharedIndexes = std::move(indexes);
    for (std::size_t k = 0; k < segmentCount; ++k)
        impl->segments.push_back(makeSegment(mode, segments[k]));
}

void DrawableBuilder::setSegmentsFromIndexVector(DrawMode mode, std::vector<std::uint16_t> indexes,
                                                 const Segment* segments, std::size_t segmentCount) {
    setSegments(mode, std::make_shared<IndexVector>(std::move(indexes)), segments, segmentCount);
}

// Gives a count, not a flag: the larger of the raw and typed counts, so 0 raw and 6 typed vertices
// give 6.
std::size_t DrawableBuilder::hasVertices() const {
    return std::max(impl->rawVerticesCount, impl->vertices.elements());
}

// The builder keeps ownership; the result is null when nothing is current and create is false.
Drawable* DrawableBuilder::getCurrentDrawable(bool create) {
    if (!currentDrawable && create)
        currentDrawable = makeDrawable();
    return currentDrawable.get();
}

void DrawableBuilder::flush(Context& context) {
    // With no vertices, no drawable is made and no state is copied.
    if (hasVertices() != 0) {
        Drawable& drawable = *getCurrentDrawable(true);
        drawable.setEnabled(enabled);
        drawable.setLineWidth(static_cast<std::int32_t>(lineWidth));
        drawable.setEnableStencil(enableStencil);
        drawable.setDrawPriority(drawPriority);
        drawable.setRenderPass(renderPass);
        drawable.setSubLayerIndex(subLayerIndex);
        drawable.setEnableDepth(enableDepth);
        drawable.setDepthType(depthType);
        drawable.setIs3D(is3D);
        drawable.setEnableColor(enableColor);
        drawable.setColorMode(impl->colorMode);
        drawable.setCullFaceMode(impl->cullFaceMode);
        drawable.setShader(shader);
        drawable.setTexture(textures[0], 0);
        drawable.setTexture(textures[1], 1);
        drawable.setTweakers(tweakers);
        drawable.setOrigin(origin);
        // Without an array of its own, the builder gives the drawable a fresh empty one.
        drawable.setVertexAttributes(vertexAttributes ? vertexAttributes : context.makeVertexAttributeArray());
        // Skipped when null, so instance attributes set directly on the current drawable survive.
        if (instanceAttributes)
            drawable.setInstanceAttributes(instanceAttributes);
        // Runs after the state is copied, so it can rely on the drawable's shader, modes and
        // attributes being set.
        init();
        // The origin applies to one drawable; the other settings copied above are not reset here
        // and carry over to the next.
        origin.reset();
    }
    // Moving empties currentDrawable, so the next request can create a new one.
    if (currentDrawable)
        drawables.push_back(std::move(currentDrawable));
}

DrawableBuilder::Drawables DrawableBuilder::takeDrawables() {
    // Leaves an empty list behind, so a drawable is handed out once.
    return std::exchange(drawables, {});
}

}  // namespace vdr::gfx
