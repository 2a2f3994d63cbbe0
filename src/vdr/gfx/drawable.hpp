#pragma once

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/draw_mode.hpp>
#include <vdr/gfx/draw_segment.hpp>
#include <vdr/gfx/segment.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/util/tile_id.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vdr {
class Bucket;
class DrawableTweaker;
class LayerTweaker;
class TileDrawItem;
}  // namespace vdr

namespace vdr::gfx {

class CompiledShader;
class DrawFrame;
class IndexVector;
class Texture2D;
class UniformBufferArray;
class VertexAttributeArray;

// Layer-specific extra data a render layer attaches to its drawables.
class DrawableData {
public:
    virtual ~DrawableData() = default;
};

// The unit of drawing: one program, its vertex and index data with draw
// segments, up to two textures, its own uniform blocks and the fixed-function
// state it is drawn with. Made by a drawable builder, owned by a layer group.
// Render thread only.
class Drawable {
public:
    static constexpr std::size_t textureSlots = 2;
    using Textures = std::array<std::shared_ptr<Texture2D>, textureSlots>;
    using Tweakers = std::vector<std::shared_ptr<DrawableTweaker>>;
    // The render tiles the drawable was built from; the renderer owns the items.
    using RenderTiles = std::vector<const TileDrawItem*>;
    using Origin = std::pair<double, double>;

    explicit Drawable(std::string name);
    virtual ~Drawable();
    Drawable(const Drawable&) = delete;
    Drawable& operator=(const Drawable&) = delete;

    // Draws every segment with the drawable's program, modes, blocks and textures.
    virtual void draw(DrawFrame& frame) = 0;

    virtual void setShader(std::shared_ptr<CompiledShader> value) { shader = std::move(value); }
    virtual void setLineWidth(std::int32_t value) { lineWidth = value; }
    virtual void setEnableStencil(bool value) { enableStencil = value; }
    virtual void setEnableDepth(bool value) { enableDepth = value; }
    virtual void setSubLayerIndex(std::int32_t value) { subLayerIndex = value; }
    virtual void setDepthType(std::uint8_t value) { depthType = value; }
    virtual void setCullFaceMode(const CullFaceMode& mode);
    // The blend factors are kept only for the blending kinds.
    virtual void setColorMode(const ColorMode& mode);

    // Replaces attributes, index data and segments; clears the attribute update time.
    virtual void updateVertexAttributes(std::shared_ptr<VertexAttributeArray> attributes, std::size_t vertexCount,
                                        DrawMode mode, std::shared_ptr<IndexVector> indexes, const Segment* segments,
                                        std::size_t segmentCount) = 0;
    // Raw vertex bytes for the attribute at the builder's vertex attribute index.
    virtual void setVertices(std::vector<std::uint8_t>&& data, std::size_t count, AttributeDataType type) = 0;
    virtual void setIndexData(std::shared_ptr<IndexVector> indexes, DrawSegmentList&& segments) = 0;
    virtual const UniformBufferArray& getUniformBuffers() const = 0;
    virtual UniformBufferArray& mutableUniformBuffers() = 0;

    const ColorMode& getColorMode() const;
    const CullFaceMode& getCullFaceMode() const;

    // Slots 0 and 1; any other slot reads empty and ignores writes.
    const std::shared_ptr<Texture2D>& getTexture(std::size_t slot) const;
    void setTexture(std::shared_ptr<Texture2D> texture, std::size_t slot);
    const Textures& getTextures() const { return textures; }

    // The binder set is the layer's own type; the layer that stores it reads it back as that type.
    template <typename Binders = void>
    void setBucket(std::shared_ptr<Bucket> bucket, const Binders* binders) {
        setBucketErased(std::move(bucket), static_cast<const void*>(binders));
    }
    const std::shared_ptr<Bucket>& getBucket() const;
    template <typename Binders>
    const Binders* getPaintValueBinders() const {
        return static_cast<const Binders*>(paintValueBinders());
    }
    void setRenderTile(std::shared_ptr<const RenderTiles> tiles, const TileDrawItem* tile);
    const TileDrawItem* getRenderTile() const;
    const std::shared_ptr<const RenderTiles>& getRenderTiles() const;

    double getCreationTime() const { return creationTime; }
    bool getEnabled() const { return enabled; }
    void setEnabled(bool value) { enabled = value; }
    bool getEnableStencil() const { return enableStencil; }
    bool getEnableDepth() const { return enableDepth; }
    bool getIs3D() const { return is3D; }
    void setIs3D(bool value) { is3D = value; }
    // Off: the drawable writes depth (and stencil) only, as a depth pre-pass does.
    bool getEnableColor() const { return enableColor; }
    void setEnableColor(bool value) { enableColor = value; }
    bool getIsTweakersOnly() const { return tweakersOnly; }
    void setIsTweakersOnly(bool value) { tweakersOnly = value; }
    const std::string& getName() const { return name; }
    void setName(std::string value) { name = std::move(value); }
    std::uint64_t getID() const { return id; }
    const std::shared_ptr<CompiledShader>& getShader() const { return shader; }
    // Bits of the passes: 1 opaque, 2 translucent, 4 3D.
    std::uint8_t getRenderPass() const { return renderPass; }
    void setRenderPass(std::uint8_t value) { renderPass = value; }
    const std::optional<OverscaledTileID>& getTileID() const { return tileID; }
    void setTileID(std::optional<OverscaledTileID> value) { tileID = value; }
    std::int64_t getDrawPriority() const { return drawPriority; }
    void setDrawPriority(std::int64_t value) { drawPriority = value; }
    std::int32_t getLineWidth() const { return lineWidth; }
    std::int32_t getSubLayerIndex() const { return subLayerIndex; }
    std::uint8_t getDepthType() const { return depthType; }
    DrawableData* getData() const { return data.get(); }
    void setData(std::unique_ptr<DrawableData> value) { data = std::move(value); }
    const std::shared_ptr<VertexAttributeArray>& getVertexAttributes() const { return vertexAttributes; }
    // Clears the attribute update time, so the next upload sends every attribute.
    void setVertexAttributes(std::shared_ptr<VertexAttributeArray> value);
    const std::shared_ptr<VertexAttributeArray>& getInstanceAttributes() const { return instanceAttributes; }
    void setInstanceAttributes(std::shared_ptr<VertexAttributeArray> value) { instanceAttributes = std::move(value); }
    const std::optional<double>& getAttributeUpdateTime() const { return attributeUpdateTime; }
    void setAttributeUpdateTime(std::optional<double> value) { attributeUpdateTime = value; }
    const Tweakers& getTweakers() const { return tweakers; }
    void setTweakers(Tweakers value) { tweakers = std::move(value); }
    void addTweaker(std::shared_ptr<DrawableTweaker> tweaker) { tweakers.push_back(std::move(tweaker)); }
    const std::shared_ptr<LayerTweaker>& getLayerTweaker() const { return layerTweaker; }
    void setLayerTweaker(std::shared_ptr<LayerTweaker> value) { layerTweaker = std::move(value); }
    std::int32_t getKind() const { return kind; }
    void setKind(std::int32_t value) { kind = value; }
    const std::optional<Origin>& getOrigin() const { return origin; }
    void setOrigin(std::optional<Origin> value) { origin = value; }

protected:
    // "{<id>}/<name>", as log lines name the drawable.
    std::string describe() const;

    const double creationTime;
    bool enabled = true;
    bool enableStencil = false;
    bool enableDepth = true;
    bool is3D = false;
    bool enableColor = true;
    bool tweakersOnly = false;
    std::string name;
    const std::uint64_t id;
    std::shared_ptr<CompiledShader> shader;
    std::uint8_t renderPass = 1;
    std::optional<OverscaledTileID> tileID;
    std::int64_t drawPriority = 0;
    std::int32_t lineWidth = 1;
    std::int32_t subLayerIndex = 0;
    std::uint8_t depthType = 0;
    std::unique_ptr<DrawableData> data;
    std::shared_ptr<VertexAttributeArray> vertexAttributes;
    std::shared_ptr<VertexAttributeArray> instanceAttributes;
    std::optional<double> attributeUpdateTime;

private:
    struct Impl;

    void setBucketErased(std::shared_ptr<Bucket> bucket, const void* binders);
    const void* paintValueBinders() const;

    std::unique_ptr<Impl> impl;
    Textures textures;
    Tweakers tweakers;
    std::shared_ptr<LayerTweaker> layerTweaker;
    std::int32_t kind = 0;
    std::optional<Origin> origin;
};

}  // namespace vdr::gfx
