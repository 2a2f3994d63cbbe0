#pragma once

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/draw_mode.hpp>
#include <vdr/gfx/draw_segment.hpp>
#include <vdr/gfx/segment.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_vector.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vdr {
class DrawableTweaker;
}  // namespace vdr

namespace vdr::gfx {

class CompiledShader;
class Context;
class Drawable;
class IndexVector;
class Texture2D;
class VertexAttributeArray;

// Turns vertices, indices and segments into drawables that share one set of
// settings: every flush with vertices emits one drawable. The settings stay
// between flushes; textures have to be set again before each. Made by
// `Context::makeDrawableBuilder`; render thread only.
class DrawableBuilder {
public:
    using Textures = std::array<std::shared_ptr<Texture2D>, 2>;
    using Tweakers = std::vector<std::shared_ptr<DrawableTweaker>>;
    using Origin = std::pair<double, double>;
    using Drawables = std::vector<std::unique_ptr<Drawable>>;

    explicit DrawableBuilder(std::string name);
    virtual ~DrawableBuilder();
    DrawableBuilder(const DrawableBuilder&) = delete;
    DrawableBuilder& operator=(const DrawableBuilder&) = delete;

    // The backend's segment for a record.
    virtual std::unique_ptr<DrawSegment> makeSegment(DrawMode mode, const Segment& segment) = 0;
    // A new backend drawable named with the drawable name, or the builder's name when that is empty.
    virtual std::unique_ptr<Drawable> makeDrawable() = 0;
    // Hands the accumulated vertices, indices and segments to the current drawable and empties them.
    virtual void init() = 0;

    void setColorMode(const ColorMode& mode);
    void setCullFaceMode(const CullFaceMode& mode);
    const ColorMode& getColorMode() const;
    const CullFaceMode& getCullFaceMode() const;

    const std::string& getName() const { return name; }
    const std::string& getDrawableName() const { return drawableName; }
    void setDrawableName(std::string value) { drawableName = std::move(value); }
    std::int32_t getVertexAttributeIndex() const { return vertexAttributeIndex; }
    void setVertexAttributeIndex(std::int32_t value) { vertexAttributeIndex = value; }
    std::uint8_t getRenderPass() const { return renderPass; }
    void setRenderPass(std::uint8_t value) { renderPass = value; }
    bool getEnabled() const { return enabled; }
    void setEnabled(bool value) { enabled = value; }
    bool getEnableStencil() const { return enableStencil; }
    void setEnableStencil(bool value) { enableStencil = value; }
    bool getEnableDepth() const { return enableDepth; }
    void setEnableDepth(bool value) { enableDepth = value; }
    bool getIs3D() const { return is3D; }
    void setIs3D(bool value) { is3D = value; }
    bool getEnableColor() const { return enableColor; }
    void setEnableColor(bool value) { enableColor = value; }
    float getLineWidth() const { return lineWidth; }
    void setLineWidth(float value) { lineWidth = value; }
    std::int64_t getDrawPriority() const { return drawPriority; }
    // Also re-prioritises the current drawable.
    void setDrawPriority(std::int64_t value);
    std::int32_t getSubLayerIndex() const { return subLayerIndex; }
    void setSubLayerIndex(std::int32_t value) { subLayerIndex = value; }
    std::uint8_t getDepthType() const { return depthType; }
    void setDepthType(std::uint8_t value) { depthType = value; }
    const std::shared_ptr<CompiledShader>& getShader() const { return shader; }
    void setShader(std::shared_ptr<CompiledShader> value) { shader = std::move(value); }
    const std::shared_ptr<VertexAttributeArray>& getVertexAttributes() const { return vertexAttributes; }
    void setVertexAttributes(std::shared_ptr<VertexAttributeArray> value) { vertexAttributes = std::move(value); }
    const std::shared_ptr<VertexAttributeArray>& getInstanceAttributes() const { return instanceAttributes; }
    void setInstanceAttributes(std::shared_ptr<VertexAttributeArray> value) { instanceAttributes = std::move(value); }
    const std::optional<Origin>& getOrigin() const { return origin; }
    // Applies to the next flush's drawable only.
    void setOrigin(std::optional<Origin> value) { origin = value; }

    // Slots 0 and 1; any other slot reads empty and ignores writes.
    const std::shared_ptr<Texture2D>& getTexture(std::size_t slot) const;
    void setTexture(std::shared_ptr<Texture2D> texture, std::size_t slot);
    const Tweakers& getTweakers() const { return tweakers; }
    void addTweaker(std::shared_ptr<DrawableTweaker> tweaker) { tweakers.push_back(std::move(tweaker)); }
    void clearTweakers() { tweakers.clear(); }

    // Appends `count` vertices from `first` on; returns how many the builder held before.
    std::size_t addVertices(const std::vector<Vertex2S>& vertices, std::size_t first, std::size_t count);
    void setRawVertices(std::vector<std::uint8_t>&& bytes, std::size_t count, AttributeDataType type);
    // Nothing happens without indices.
    void setSegments(DrawMode mode, std::shared_ptr<IndexVector> indexes, const Segment* segments,
                     std::size_t segmentCount);
    void setSegments(DrawMode mode, std::shared_ptr<IndexVector> indexes, const SegmentVector& segments) {
        setSegments(mode, std::move(indexes), segments.data(), segments.size());
    }
    void setSegmentsFromIndexVector(DrawMode mode, std::vector<std::uint16_t> indexes, const Segment* segments,
                                    std::size_t segmentCount);
    // The larger of the raw vertex count and the 4-byte vertices held.
    std::size_t hasVertices() const;

    // With `create`, makes the current drawable when there is none.
    Drawable* getCurrentDrawable(bool create);
    // Emits the current drawable, made with every setting when vertices are held.
    void flush(Context& context);
    Drawables takeDrawables();

protected:
    struct Impl;
    Impl& data() { return *impl; }

    std::string name;
    std::string drawableName;
    std::int32_t vertexAttributeIndex = 0;
    std::uint8_t renderPass = 1;
    bool enabled = true;
    bool enableStencil = false;
    bool enableDepth = true;
    bool is3D = false;
    bool enableColor = true;
    float lineWidth = 1;
    std::int64_t drawPriority = 0;
    std::int32_t subLayerIndex = 0;
    std::uint8_t depthType = 0;
    std::shared_ptr<CompiledShader> shader;
    std::unique_ptr<Drawable> currentDrawable;
    Drawables drawables;
    Textures textures;
    Tweakers tweakers;
    std::shared_ptr<VertexAttributeArray> vertexAttributes;
    std::shared_ptr<VertexAttributeArray> instanceAttributes;
    std::optional<Origin> origin;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr::gfx
