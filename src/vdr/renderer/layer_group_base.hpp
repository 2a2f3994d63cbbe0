#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vdr {

class LayerTweaker;
class RenderTree;
class RenderTreeSource;
struct FrameDrawContext;
namespace gfx {
class Drawable;
class UniformBufferArray;
class UploadPass;
}  // namespace gfx

// Drawables by draw priority, then by id.
struct DrawableOrder {
    bool operator()(const gfx::Drawable* a, const gfx::Drawable* b) const;
    bool operator()(const std::unique_ptr<gfx::Drawable>& a, const std::unique_ptr<gfx::Drawable>& b) const {
        return (*this)(a.get(), b.get());
    }
};

// The drawables of one layer (or of one debug purpose), visited by the frame's
// passes in layer-index order. Render thread only.
class LayerGroupBase {
public:
    enum class Kind : std::uint8_t {
        Plain = 0,
        Tile = 1,
    };

    virtual ~LayerGroupBase();
    LayerGroupBase(const LayerGroupBase&) = delete;
    LayerGroupBase& operator=(const LayerGroupBase&) = delete;

    virtual void setLayerIndex(std::int32_t index) { layerIndex = index; }
    virtual std::size_t getDrawableCount() const = 0;
    // Returns how many were destroyed.
    virtual std::size_t clearDrawables() = 0;
    virtual void upload(gfx::UploadPass& pass) {}
    virtual void render(RenderTreeSource& scene, FrameDrawContext& frame) {}
    // Once per frame, after every pass.
    virtual void postRender(RenderTreeSource& scene, FrameDrawContext& frame) {}
    // The group's own uniform blocks, written by its layer tweakers.
    virtual gfx::UniformBufferArray& getUniformBuffers() = 0;
    virtual const gfx::UniformBufferArray& getUniformBuffers() const = 0;

    // Appends; the render layer that made the tweaker keeps it alive.
    void attachTweaker(const std::shared_ptr<LayerTweaker>& tweaker);
    // Runs every live tweaker in order and forgets the ones that are gone.
    void runTweakers(const RenderTree& tree, FrameDrawContext& frame);
    void initDrawableTweakers(gfx::Drawable& drawable);

    std::uint64_t getId() const { return id; }
    Kind getKind() const { return kind; }
    bool getEnabled() const { return enabled; }
    void setEnabled(bool value) { enabled = value; }
    std::int32_t getLayerIndex() const { return layerIndex; }
    const std::string& getName() const { return name; }
    std::size_t getTweakerCount() const { return layerTweakers.size(); }

protected:
    LayerGroupBase(Kind kind, std::int32_t layerIndex, std::string name);

    const std::uint64_t id;
    const Kind kind;
    bool enabled = true;
    std::int32_t layerIndex;
    std::vector<std::weak_ptr<LayerTweaker>> layerTweakers;
    std::string name;
};

}  // namespace vdr
