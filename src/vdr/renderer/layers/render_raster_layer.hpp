/*
 * Declares the render side of a raster layer: its animated paint, a handle to the Impl behind it,
 * and the shader, quad and group shared by its drawables. evaluate reads what transition left in
 * paint and implHandle, and update reads what evaluate and prepare left behind.
 */
#pragma once

#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/layers/generated/raster_layer_impl.hpp>
#include <vdr/style/layers/generated/raster_layer_properties.hpp>

#include <memory>
#include <vector>

namespace vdr {

class ImageSourceRenderData;
class RasterBucket;
struct RasterLayoutVertex;
namespace gfx {
class CompiledShader;
class Drawable;
class IndexVector;
template <typename T>
class VertexVector;
}  // namespace gfx

// Draws the images of a raster source's tiles, or the one image of an image
// source over the tiles it covers. Render thread only.
class RenderRasterLayer final : public RenderLayer {
public:
    explicit RenderRasterLayer(Immutable<style::RasterLayer::Impl> impl);
    ~RenderRasterLayer() override;

    void transition(const style::TransitionParameters& parameters) override;
    void evaluate(const style::PropertyEvaluationParameters& parameters) override;
    bool isTransitioning() const override;
    bool isCrossfading() const override { return false; }
    void prepare(const LayerPrepareParameters& parameters) override;
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;
    void onLayerRemoved(UniqueChangeRequestVec& changes) override;
    void setLayerIndex(std::int32_t index, UniqueChangeRequestVec& changes) override;
    void setWillRender(bool render, UniqueChangeRequestVec& changes) override;

    // Null until update first meets an image with geometry.
    const std::shared_ptr<LayerGroupBase>& getImageLayerGroup() const { return imageLayerGroup; }

private:
    struct Paint {
        style::AnimatedProperty<float> brightnessMax;
        style::AnimatedProperty<float> brightnessMin;
        style::AnimatedProperty<float> contrast;
        style::AnimatedProperty<float> fadeDuration;
        style::AnimatedProperty<float> hueRotate;
        style::AnimatedProperty<float> opacity;
        style::AnimatedProperty<style::RasterResamplingType> resampling;
        style::AnimatedProperty<float> saturation;
    };

    const style::RasterLayer::Impl& impl() const;
    // A new Impl comes as a plain pointer; snapshots need it as a handle.
    void adoptImpl();
    // The bucket is not const because its texture is created and cached in it.
    std::vector<std::unique_ptr<gfx::Drawable>> buildDrawables(gfx::Context& context, RasterBucket& bucket);

    // Refers to the same object as baseImpl once adoptImpl has run.
    Immutable<style::RasterLayer::Impl> implHandle;
    Paint paint;
    // Not owned: it comes from the source in prepare and is replaced there each frame. Null when
    // there is no source or the source offers no image data.
    const ImageSourceRenderData* imageData = nullptr;
    std::shared_ptr<gfx::CompiledShader> shader;
    // Separate from the base's group because image drawables are placed by a matrix and have no
    // tile ID.
    std::shared_ptr<LayerGroupBase> imageLayerGroup;
    // Made once in the first update that has a shader, then shared by all drawables without a
    // mask.
    std::shared_ptr<gfx::VertexVector<RasterLayoutVertex>> quadVertices;
    std::shared_ptr<gfx::IndexVector> quadIndices;
};

}  // namespace vdr
