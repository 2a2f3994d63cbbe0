/*
 * Turns the tiles of a raster source, or the single image of an image source, into textured
 * drawables held in layer groups. transition and evaluate produce the paint snapshot and the
 * render pass, prepare fetches the tile list and the image data from the source, and update builds
 * drawables from both. Image data takes precedence in update and has its group rebuilt each time,
 * while tile drawables are kept as long as bucket, image, mask stamp, shader and tweaker still
 * match. Textures are cached in the buckets, so a rebuilt drawable causes an upload only for a new
 * image or a missing texture.
 */
#include <vdr/renderer/layers/render_raster_layer.hpp>

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/raster_bucket.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/layers/departed_drawables.hpp>
#include <vdr/renderer/sources/image_source_render_data.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/raster_layer_tweaker.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <memory>
#include <string>

namespace vdr {

namespace {

constexpr gfx::AttributeDataType short2 = 9;
constexpr gfx::AttributeDataType ushort2 = 13;
// Side of the quad that stands in for a tile without mask geometry. The value fits both the signed
// position and the unsigned second pair of a vertex.
constexpr std::int16_t quadExtent = 8192;

// What a tile's drawables were built from: the stamp of its bucket's mask geometry.
class TileMaskDrawableData final : public gfx::DrawableData {
public:
    explicit TileMaskDrawableData(double maskStamp_) : maskStamp(maskStamp_) {}
    // Compared for equality with the stamp of the bucket's vertices in update. It is const because
    // a new mask leads to new drawables, not to a changed stamp on old ones.
    const double maskStamp;
};

// Combines the newly declared value and its transition options with the animation that ran before.
// prior is moved from, so the caller has to assign the result back to the same property.
template <typename T>
style::AnimatedProperty<T> transitioned(const style::PaintProperty<style::StyleValue<T>>& declared,
                                        const style::TransitionParameters& parameters,
                                        style::AnimatedProperty<T>&& prior) {
    return style::DeclaredProperty<T>(declared.value, declared.transition).transition(parameters, std::move(prior));
}

}  // namespace

RenderRasterLayer::RenderRasterLayer(Immutable<style::RasterLayer::Impl> impl_)
    : RenderLayer(std::make_shared<style::RasterLayerProperties>(impl_)), implHandle(impl_) {
    // The properties start from the declared values alone; the declared transition options come in
    // with the first call of transition.
    const auto& declared = impl_->paint;
    paint.brightnessMax = style::AnimatedProperty<float>(declared.rasterBrightnessMax.value);
    paint.brightnessMin = style::AnimatedProperty<float>(declared.rasterBrightnessMin.value);
    paint.contrast = style::AnimatedProperty<float>(declared.rasterContrast.value);
    paint.fadeDuration = style::AnimatedProperty<float>(declared.rasterFadeDuration.value);
    paint.hueRotate = style::AnimatedProperty<float>(declared.rasterHueRotate.value);
    paint.opacity = style::AnimatedProperty<float>(declared.rasterOpacity.value);
    paint.resampling = style::AnimatedProperty<style::RasterResamplingType>(declared.rasterResampling.value);
    paint.saturation = style::AnimatedProperty<float>(declared.rasterSaturation.value);
    propertyDependencies = impl_->expressionDependencies();
}

RenderRasterLayer::~RenderRasterLayer() = default;

const style::RasterLayer::Impl& RenderRasterLayer::impl() const {
    // The cast is unchecked: it relies on baseImpl holding a raster Impl, as the constructor's
    // parameter type ensures at the start.
    return static_cast<const style::RasterLayer::Impl&>(*baseImpl);
}

void RenderRasterLayer::adoptImpl() {
    // Compared by address: the same object means nothing was replaced and no copy is needed.
    if (implHandle.get() == baseImpl.get())
        return;
    // The new Impl is copied into a handle, and baseImpl is then pointed at that copy. Without the
    // second step the two addresses would differ on the next call too, and each transition would
    // copy the Impl again.
    implHandle = makeMutable<style::RasterLayer::Impl>(static_cast<const style::RasterLayer::Impl&>(*baseImpl));
    baseImpl = implHandle.shared();
}

void RenderRasterLayer::transition(const style::TransitionParameters& parameters) {
    // Has to come first: it may replace baseImpl, into which the reference below points, and
    // evaluate puts implHandle into the snapshot.
    adoptImpl();
    const auto& declared = impl().paint;
    paint.brightnessMax = transitioned(declared.rasterBrightnessMax, parameters, std::move(paint.brightnessMax));
    paint.brightnessMin = transitioned(declared.rasterBrightnessMin, parameters, std::move(paint.brightnessMin));
    paint.contrast = transitioned(declared.rasterContrast, parameters, std::move(paint.contrast));
    paint.fadeDuration = transitioned(declared.rasterFadeDuration, parameters, std::move(paint.fadeDuration));
    paint.hueRotate = transitioned(declared.rasterHueRotate, parameters, std::move(paint.hueRotate));
    paint.opacity = transitioned(declared.rasterOpacity, parameters, std::move(paint.opacity));
    paint.resampling = transitioned(declared.rasterResampling, parameters, std::move(paint.resampling));
    paint.saturation = transitioned(declared.rasterSaturation, parameters, std::move(paint.saturation));
    propertyDependencies = impl().expressionDependencies();
}

void RenderRasterLayer::evaluate(const style::PropertyEvaluationParameters& parameters) {
    const auto number = [&](style::AnimatedProperty<float>& property, float fallback) {
        return property.evaluate(style::PropertyEvaluator<float>(parameters, fallback), parameters.now);
    };
    style::RasterEvaluatedPaint evaluated;
    evaluated.rasterBrightnessMax = number(paint.brightnessMax, 1);
    evaluated.rasterBrightnessMin = number(paint.brightnessMin, 0);
    evaluated.rasterContrast = number(paint.contrast, 0);
    evaluated.rasterFadeDuration = number(paint.fadeDuration, 300);
    evaluated.rasterHueRotate = number(paint.hueRotate, 0);
    evaluated.rasterOpacity = number(paint.opacity, 1);
    // There is nothing between two resampling types, so the blend holds the old one until the
    // transition is complete: t = 0.99 still gives a, t = 1 gives b.
    evaluated.rasterResampling = paint.resampling.evaluate(
        style::PropertyEvaluator<style::RasterResamplingType>(parameters, style::RasterResamplingType::Linear),
        parameters.now, [](const auto& a, const auto& b, float t) { return t < 1 ? a : b; });
    evaluated.rasterSaturation = number(paint.saturation, 0);

    auto properties = std::make_shared<style::RasterLayerProperties>(implHandle, evaluated);
    // A layer with opacity 0 or below asks for no render pass at all.
    passes = evaluated.rasterOpacity > 0 ? RenderPass::Translucent : RenderPass::None;
    properties->renderPasses = static_cast<std::uint8_t>(passes);
    evaluatedProperties = properties;
    // The tweaker exists only after the first successful update and keeps the snapshot it was
    // given, so from then on each new one has to be passed to it.
    if (layerTweaker)
        static_cast<RasterLayerTweaker&>(*layerTweaker).updateProperties(evaluatedProperties);
}

bool RenderRasterLayer::isTransitioning() const {
    // One running transition is enough. A property added to Paint has to be added here as well as
    // in the constructor, transition and evaluate, or its animation would not be reported as
    // running.
    return paint.brightnessMax.hasTransition() || paint.brightnessMin.hasTransition() ||
           paint.contrast.hasTransition() || paint.fadeDuration.hasTransition() || paint.hueRotate.hasTransition() ||
           paint.opacity.hasTransition() || paint.resampling.hasTransition() || paint.saturation.hasTransition();
}

void RenderRasterLayer::prepare(const LayerPrepareParameters& parameters) {
    // Both are taken anew for each frame. Without a source both become null, which makes the next
    // update empty the groups.
    renderTiles = parameters.source ? parameters.source->getRenderTiles() : nullptr;
    imageData = parameters.source ? parameters.source->getImageRenderData() : nullptr;
    selectRenderTiles();
}

void RenderRasterLayer::onLayerRemoved(UniqueChangeRequestVec& changes) {
    RenderLayer::onLayerRemoved(changes);
    // The base class does not know imageLayerGroup, so this override and the two below repeat for
    // it what the base does for its own group.
    activateLayerGroup(imageLayerGroup, false, changes);
}

void RenderRasterLayer::setLayerIndex(std::int32_t index, UniqueChangeRequestVec& changes) {
    RenderLayer::setLayerIndex(index, changes);
    changeLayerGroupIndex(imageLayerGroup, index, changes);
}

void RenderRasterLayer::setWillRender(bool render, UniqueChangeRequestVec& changes) {
    RenderLayer::setWillRender(render, changes);
    activateLayerGroup(imageLayerGroup, render, changes);
}

// Builds the drawables of one bucket, from its mask geometry or from the shared quad. The shader,
// the quad and the evaluated properties must be set before, which update sees to. The result
// carries no tile ID, layer tweaker or data yet; the caller adds them. It is empty when the image
// is too large.
std::vector<std::unique_ptr<gfx::Drawable>> RenderRasterLayer::buildDrawables(gfx::Context& context,
                                                                              RasterBucket& bucket) {
    // The driver refuses such a texture, and an incomplete one samples black over everything beneath the tile.
    const std::uint32_t largest = context.maxTextureSize();
    // A reported limit of 0 switches the check off. One side over the limit is enough: with a
    // limit of 4096 an image of 5000x100 is refused.
    if (bucket.image && bucket.image->valid() && largest != 0 &&
        (bucket.image->size.width > largest || bucket.image->size.height > largest)) {
        // A refused tile has no drawables, so update comes back here each frame. Remembering the
        // refused image in textureImage keeps the error to one log entry per image, and dropping
        // the texture makes sure that the picture of an earlier image is not used.
        if (bucket.textureImage != bucket.image) {
            bucket.texture.reset();
            bucket.textureImage = bucket.image;
            Logger::record(LogSeverity::Error, LogEvent::OpenGL,
                           "Raster image of " + std::to_string(bucket.image->size.width) + "x" +
                               std::to_string(bucket.image->size.height) + " is larger than the largest texture of " +
                               std::to_string(largest) + " and is not drawn");
        }
        return {};
    }
    auto builder = context.makeDrawableBuilder("raster");
    builder->setShader(shader);
    builder->setRenderPass(static_cast<std::uint8_t>(RenderPass::Translucent));
    builder->setColorMode(gfx::ColorMode::alphaBlended());
    builder->setCullFaceMode(gfx::CullFaceMode::disabled());

    // All three parts of the mask geometry are needed; if one is empty, the whole tile is drawn
    // with the quad.
    const bool masked = !bucket.vertices->empty() && !bucket.indices->empty() && !bucket.segments.empty();
    std::shared_ptr<gfx::VertexVectorBase> vertices = masked ? std::shared_ptr<gfx::VertexVectorBase>(bucket.vertices)
                                                             : std::shared_ptr<gfx::VertexVectorBase>(quadVertices);
    const std::size_t vertexCount = masked ? bucket.vertices->elements() : quadVertices->elements();
    auto attributes = context.makeVertexAttributeArray();
    // The attributes refer to the shared vertices. The two shorts of the position take bytes 0 to
    // 3 of a vertex, so the second pair starts at byte 4.
    attributes->set(0, 0, short2, 0)->setSharedRawData(vertices, 0, 0, sizeof(RasterLayoutVertex), short2);
    attributes->set(1, 1, ushort2, 0)->setSharedRawData(vertices, 4, 0, sizeof(RasterLayoutVertex), ushort2);
    builder->setVertexAttributes(std::move(attributes));
    // Only the count is given here; the vertex data itself comes through the shared attributes
    // above.
    builder->setRawVertices({}, vertexCount, short2);

    if (bucket.image && bucket.image->valid()) {
        // Images are compared by address, so a bucket used for several drawables uploads its image
        // once, and a replaced image is uploaded again.
        if (!bucket.texture || bucket.textureImage != bucket.image) {
            bucket.texture = context.makeTexture();
            bucket.texture->setFormat(gfx::TexturePixelType::RGBA, gfx::TextureChannelDataType::UnsignedByte);
            bucket.texture->upload(bucket.image->data.get(), bucket.image->size);
            bucket.textureImage = bucket.image;
        }
        gfx::TextureSamplerConfiguration sampler;
        sampler.filter =
            static_cast<const style::RasterLayerProperties&>(*evaluatedProperties).evaluated.rasterResampling ==
                    style::RasterResamplingType::Linear
                ? gfx::TextureFilterType::Linear
                : gfx::TextureFilterType::Nearest;
        bucket.texture->setSamplerConfiguration(sampler);
        // A bucket has a single image, so both texture slots get the same texture.
        builder->setTexture(bucket.texture, 0);
        builder->setTexture(bucket.texture, 1);
    }

    if (masked) {
        builder->setSegments(gfx::DrawMode{}, bucket.indices, bucket.segments);
    } else {
        // The quad as one segment: its 4 vertices and 6 indices, from the start of both buffers.
        const gfx::Segment whole{0, 0, 4, 6};
        builder->setSegments(gfx::DrawMode{}, quadIndices, &whole, 1);
    }
    builder->flush(context);
    return builder->takeDrawables();
}

void RenderRasterLayer::update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState&,
                               const std::shared_ptr<UpdateParameters>&, const RenderTree&,
                               UniqueChangeRequestVec& changes) {
    // With neither tiles nor an image both groups are emptied. clearAllDrawables does not reach
    // the image group, so its drawables are cleared and counted here.
    if ((!renderTiles || renderTiles->empty()) && !imageData) {
        clearAllDrawables();
        if (imageLayerGroup) {
            removedDrawableCount += static_cast<std::int32_t>(imageLayerGroup->getDrawableCount());
            imageLayerGroup->clearDrawables();
        }
        return;
    }
    if (!shader)
        shader = context.findGroupShader(shaders, "RasterShader");
    // Without the shader nothing is built and the existing drawables stay; the lookup is tried
    // again in the next update.
    if (!shader)
        return;

    // Made once, with the current snapshot. Groups that already exist get it here; groups made
    // further down get it when they are created.
    if (!layerTweaker) {
        layerTweaker = std::make_shared<RasterLayerTweaker>(layerId(), evaluatedProperties);
        if (layerGroup)
            layerGroup->attachTweaker(layerTweaker);
        if (imageLayerGroup)
            imageLayerGroup->attachTweaker(layerTweaker);
    }
    if (!quadVertices) {
        quadVertices = std::make_shared<gfx::VertexVector<RasterLayoutVertex>>();
        // The corners come out as (0, 0), (8192, 0), (0, 8192), (8192, 8192). The triangles 0, 1,
        // 2 and 1, 2, 3 therefore share the diagonal from corner 1 to corner 2 and cover the
        // square.
        for (const std::int16_t y : {std::int16_t(0), quadExtent})
            for (const std::int16_t x : {std::int16_t(0), quadExtent})
                quadVertices->emplaceBack(
                    RasterLayoutVertex{{x, y}, {static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)}});
        quadIndices = std::make_shared<gfx::IndexVector>(std::initializer_list<std::uint16_t>{0, 1, 2, 1, 2, 3});
    }

    if (imageData) {
        // Each image drawable has its matrix stored in its data, so the group is emptied and
        // refilled in each update and nothing is compared.
        if (imageLayerGroup) {
            removedDrawableCount += static_cast<std::int32_t>(imageLayerGroup->getDrawableCount());
            imageLayerGroup->clearDrawables();
        }
        if (imageData->bucket && !imageData->bucket->vertices->empty()) {
            if (!imageLayerGroup) {
                imageLayerGroup = makeLayerGroup(context, layerIndex(), 64, layerId());
                if (!imageLayerGroup)
                    return;
                imageLayerGroup->attachTweaker(layerTweaker);
                // setWillRender may have run before this group existed, so the group starts from
                // the remembered flag.
                activateLayerGroup(imageLayerGroup, willRender, changes);
            }
            auto& group = static_cast<LayerGroup&>(*imageLayerGroup);
            // One set of drawables per matrix, all from the same bucket: the first round uploads
            // the texture if necessary and the others reuse it.
            for (const mat4& matrix : imageData->matrices) {
                for (auto& drawable : buildDrawables(context, *imageData->bucket)) {
                    drawable->setData(std::make_unique<RasterImageDrawableData>(matrix));
                    drawable->setLayerTweaker(layerTweaker);
                    group.addDrawable(std::move(drawable));
                    addedDrawableCount++;
                }
            }
        }
        return;
    }

    if (!layerGroup) {
        auto made = makeTileLayerGroup(context, layerIndex(), 64, layerId());
        if (!made)
            return;
        made->attachTweaker(layerTweaker);
        replaceLayerGroup(std::move(made), changes);
    }
    auto& group = static_cast<TileLayerGroup&>(*layerGroup);

    // Tiles that left the frame lose their drawables.
    removeDepartedDrawables(*this, group, RenderPass::Translucent);

    for (const TileDrawItem* item : *renderTiles) {
        const TileDrawItem& tile = *item;
        const OverscaledTileID& id = tile.getOverscaledTileID();
        auto* bucket = dynamic_cast<RasterBucket*>(tile.getBucket(impl()));
        // A missing bucket, one of another type or one without an image leaves the tile with no
        // drawables, including those of earlier frames.
        if (!bucket || !bucket->image) {
            clearTileDrawables(RenderPass::Translucent, id);
            continue;
        }
        const bool newBucket = updateTileBucketStamp(id, bucket->bucketId);
        // The texture was made from an image that has been replaced since; only a rebuild uploads
        // the new one.
        const bool stale = bucket->texture && bucket->textureImage != bucket->image;
        if (!newBucket && !stale && group.countDrawables(RenderPass::Translucent, id) > 0) {
            bool current = true;
            // The drawables are taken out for inspection and put back only if each of them still
            // matches. One mismatch discards them all, so a tile does not mix old and new
            // geometry.
            auto kept = group.removeDrawables(RenderPass::Translucent, id);
            // A new mask stamps the bucket's vertices: drawables built before it draw the old one.
            for (const auto& drawable : kept) {
                const auto* built = dynamic_cast<const TileMaskDrawableData*>(drawable->getData());
                current = current && drawable->getShader() == shader && drawable->getLayerTweaker() == layerTweaker &&
                          built && built->maskStamp == bucket->vertices->getLastModified();
            }
            if (current) {
                for (auto& drawable : kept)
                    group.addDrawable(RenderPass::Translucent, id, std::move(drawable));
                continue;
            }
            // These were removed from the group directly and not through clearTileDrawables, so
            // they are counted here. They are destroyed when kept goes out of scope.
            removedDrawableCount += static_cast<std::int32_t>(kept.size());
        } else {
            clearTileDrawables(RenderPass::Translucent, id);
        }
        for (auto& drawable : buildDrawables(context, *bucket)) {
            drawable->setTileID(id);
            drawable->setLayerTweaker(layerTweaker);
            // The stamp of the vertices just used; the comparison above reads it in the next
            // update.
            drawable->setData(std::make_unique<TileMaskDrawableData>(bucket->vertices->getLastModified()));
            group.addDrawable(RenderPass::Translucent, id, std::move(drawable));
            addedDrawableCount++;
        }
    }
}

}  // namespace vdr
