/*
 * Evaluates the paint of a circle layer, tests query shapes against its circles and builds
 * drawables from the circle buckets of the tiles. evaluate() stores a snapshot and a pass mask,
 * and both the hit test and update() read that snapshot. For each tile, update() either keeps the
 * present drawables or binds the paint anew: data-driven properties become vertex attributes,
 * constant ones are listed as uniforms, and that list picks the shader variant. Starting and
 * stepping the transitions is left to the base template, which calls back into visitPaint.
 */
#include <vdr/renderer/layers/render_circle_layer.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/renderer/buckets/circle_bucket.hpp>
#include <vdr/renderer/layers/data_driven_evaluator.hpp>
#include <vdr/renderer/layers/departed_drawables.hpp>
#include <vdr/renderer/layers/paint_attributes.hpp>
#include <vdr/renderer/layers/painted_render_layer_impl.hpp>
#include <vdr/renderer/layers/transition_step.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/circle_layer_tweaker.hpp>
#include <vdr/style/layers/generated/circle_layer_properties.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_intersection.hpp>
#include <vdr/util/transform_state.hpp>

#include <vector>

namespace vdr {

namespace {

using style::CircleLayer;
using style::CircleLayerProperties;

const CircleLayer::Impl& circleImpl(const std::shared_ptr<const style::Layer::Impl>& impl) {
    return static_cast<const CircleLayer::Impl&>(*impl);
}

// Tile point to screen pixels through the tile matrix, truncated to 16 bits; y is not flipped.
TilePoint project(const TilePoint& p, const mat4& matrix, const Size& size) {
    vec4 v{double(p.x), double(p.y), 0, 1};
    transformVec4(v, v, matrix);
    // After the division by w the viewport spans -1 to 1 on both axes. With a width of 800, an x
    // of -1 gives 0, 0 gives 400 and 1 gives 800.
    return {std::int16_t((v[0] / v[3] + 1) * size.width * 0.5), std::int16_t((v[1] / v[3] + 1) * size.height * 0.5)};
}

}  // namespace

// The base calls this with a mutable layer to start and step transitions and with a const one to
// look for running ones. A property missing here would take no part in any of them.
template <typename Self, typename Visit>
void RenderCircleLayer::visitPaint(Self& self, Visit&& visit) {
    const auto& paint = circleImpl(self.baseImpl).paint;
    visit(self.blur, paint.circleBlur);
    visit(self.color, paint.circleColor);
    visit(self.opacity, paint.circleOpacity);
    visit(self.pitchAlignment, paint.circlePitchAlignment);
    visit(self.pitchScale, paint.circlePitchScale);
    visit(self.radius, paint.circleRadius);
    visit(self.strokeColor, paint.circleStrokeColor);
    visit(self.strokeOpacity, paint.circleStrokeOpacity);
    visit(self.strokeWidth, paint.circleStrokeWidth);
    visit(self.translate, paint.circleTranslate);
    visit(self.translateAnchor, paint.circleTranslateAnchor);
}

RenderCircleLayer::RenderCircleLayer(Immutable<style::Layer::Impl> impl) : PaintedRenderLayer(impl) {
    // Not left to the base constructor, because the animated members do not exist until the base
    // is done.
    startPaint();
}

RenderCircleLayer::~RenderCircleLayer() = default;

void RenderCircleLayer::evaluate(const style::PropertyEvaluationParameters& parameters) {
    const auto now = parameters.now;
    const PossiblyEvaluatedBlend blend;
    const Color black{0, 0, 0, 1};
    style::CircleEvaluatedPaint paint;
    paint.circleBlur = blur.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.circleColor = color.evaluate(DataDrivenEvaluator<Color>(parameters, black), now, blend);
    paint.circleOpacity = opacity.evaluate(DataDrivenEvaluator<float>(parameters, 1.0f), now, blend);
    // There is nothing between two enum values to blend, so these properties take the target value
    // at once.
    paint.circlePitchAlignment = pitchAlignment.evaluate(
        style::PropertyEvaluator<style::AlignmentType>(parameters, style::AlignmentType::Viewport), now, TakeTarget{});
    paint.circlePitchScale = pitchScale.evaluate(
        style::PropertyEvaluator<style::CirclePitchScaleType>(parameters, style::CirclePitchScaleType::Map), now,
        TakeTarget{});
    paint.circleRadius = radius.evaluate(DataDrivenEvaluator<float>(parameters, 5.0f), now, blend);
    paint.circleStrokeColor = strokeColor.evaluate(DataDrivenEvaluator<Color>(parameters, black), now, blend);
    paint.circleStrokeOpacity = strokeOpacity.evaluate(DataDrivenEvaluator<float>(parameters, 1.0f), now, blend);
    paint.circleStrokeWidth = strokeWidth.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.circleTranslate = translate.evaluate(style::PropertyEvaluator<std::array<float, 2>>(parameters, {0, 0}), now);
    paint.circleTranslateAnchor = translateAnchor.evaluate(
        style::PropertyEvaluator<style::TranslateAnchorType>(parameters, style::TranslateAnchorType::Map), now,
        TakeTarget{});

    // A data-driven colour counts as visible, because its alpha is known only per feature. The
    // fallback colour is not reached in that case, as the first half of the test already decides.
    const auto visibleColor = [](const style::PossiblyEvaluatedValue<Color>& c) {
        return !c.isConstant() || c.constantOr({}).a > 0;
    };
    // constantOr(1) makes a data-driven value count as present, so it cannot hide the layer. A
    // constant radius of 0 with a stroke width of 2 still draws a ring; with both at 0 there is no
    // geometry.
    const bool geometry = paint.circleRadius.constantOr(1) > 0 || paint.circleStrokeWidth.constantOr(1) > 0;
    const bool colour = visibleColor(paint.circleColor) || visibleColor(paint.circleStrokeColor);
    const bool visible = paint.circleOpacity.constantOr(1) > 0 || paint.circleStrokeOpacity.constantOr(1) > 0;
    // Each test accepts either the fill or the stroke, and the layer is dropped only when one of
    // them fails for both. Circles are blended, so the opaque pass is not used.
    const RenderPass mask = geometry && colour && visible ? RenderPass::Translucent : RenderPass::None;

    // The paint is moved from here, so the tests above have to come first.
    auto next = std::make_shared<CircleLayerProperties>(heldImpl.current(baseImpl), std::move(paint));
    setEvaluation(std::move(next), mask);
}

// Works in one of two spaces. Circles aligned with the map are compared in tile units as they are;
// circles facing the viewport are compared in screen pixels, so the query and the points both go
// through the position matrix first.
bool RenderCircleLayer::intersectsFeature(const TilePointList& queryGeometry, const TileDataFeature& feature,
                                          float zoom, const TransformState& transformState, float pixelsToTileUnits,
                                          const mat4& positionMatrix, const PropertyMap& featureState) const {
    const auto& paint = properties().evaluated;
    const auto translated = FeatureIndex::translateQueryGeometry(
        queryGeometry, paint.circleTranslate, paint.circleTranslateAnchor == style::TranslateAnchorType::Viewport,
        float(transformState.getBearing()), pixelsToTileUnits);
    // The query is only referenced, not copied, so the translated geometry has to stay alive until
    // the end of the method.
    const TilePointList& query = translated ? *translated : queryGeometry;
    // The fallbacks 5 and 0 are the same defaults that evaluate() uses for radius and stroke
    // width.
    const float r = evaluateForFeature(paint.circleRadius, feature, zoom, featureState, 5);
    const float stroke = evaluateForFeature(paint.circleStrokeWidth, feature, zoom, featureState, 0);

    const bool alignWithMap = paint.circlePitchAlignment == style::AlignmentType::Map;
    const bool scaleWithMap = paint.circlePitchScale == style::CirclePitchScaleType::Map;
    const Size viewport = transformState.getSize();
    TilePointList transformedQuery;
    if (!alignWithMap) {
        for (const auto& p : query)
            transformedQuery.push_back(project(p, positionMatrix, viewport));
    }
    const TilePointList& tested = alignWithMap ? query : transformedQuery;
    // The stroke lies outside the radius, so both add up. A radius of 5 and a stroke of 1 give 6
    // pixels on screen, or 96 tile units when a pixel is 16 units.
    const float size = (r + stroke) * (alignWithMap ? pixelsToTileUnits : 1.0f);
    const float cameraDistance = transformState.getCameraToCenterDistance();

    for (const auto& ring : feature.getGeometries()) {
        for (const auto& point : ring) {
            const TilePoint testPoint = alignWithMap ? point : project(point, positionMatrix, viewport);
            vec4 w{double(point.x), double(point.y), 0, 1};
            transformVec4(w, w, positionMatrix);
            float own = size;
            // w grows with the distance from the camera. At a camera distance of 600 and a w of
            // 1200, a circle that lies on the map but keeps its screen size doubles in tile units,
            // from 96 to 192, while one that faces the viewport but scales with the map shrinks
            // from 6 pixels to 3. In the other two pairings the chosen space already gives the
            // right size.
            if (!scaleWithMap && alignWithMap)
                own *= float(w[3]) / cameraDistance;
            else if (scaleWithMap && !alignWithMap)
                own *= cameraDistance / float(w[3]);
            // One point within reach is enough, so the remaining rings are not looked at.
            if (bufferedPointHitsPolygon(tested, testPoint, own))
                return true;
        }
    }
    return false;
}

void RenderCircleLayer::update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState&,
                               const std::shared_ptr<UpdateParameters>&, const RenderTree&,
                               UniqueChangeRequestVec& changes) {
    if (!renderTiles || renderTiles->empty()) {
        clearAllDrawables();
        return;
    }
    auto* tileGroup = tileLayerGroup(context, changes, &makeLayerTweaker<CircleLayerTweaker>);
    if (!tileGroup)
        return;
    auto& group = *tileGroup;
    // Looked up until it is found and then kept; the variant still has to be chosen per tile.
    if (!circleShaderGroup)
        circleShaderGroup = shaders.findGroup("CircleShader");
    if (!circleShaderGroup) {
        clearAllDrawables();
        return;
    }
    // Without the translucent pass nothing is built, and drawables already in the group are left
    // as they are.
    if (!contains(passes, RenderPass::Translucent))
        return;

    removeDepartedDrawables(*this, group);

    // Shares ownership of the tile list, which is handed to each drawable together with the
    // pointer to its own tile.
    const std::shared_ptr<const gfx::Drawable::RenderTiles> drawableTiles = renderTiles;
    const auto& paint = properties().evaluated;

    for (const TileDrawItem* tilePointer : *renderTiles) {
        const TileDrawItem& tile = *tilePointer;
        const OverscaledTileID& id = tile.getOverscaledTileID();
        const LayerRenderData* data = layerRenderDataFor(tile, RenderPass::Translucent);
        // A tile without geometry also loses the drawables it had from an earlier bucket.
        if (!data || !data->bucket || !data->bucket->hasGeometry()) {
            clearTileDrawables(RenderPass::Translucent, id);
            continue;
        }
        auto& bucket = static_cast<CircleBucket&>(*data->bucket);
        // Binders are stored by layer ID, so this layer must pick its own set from the bucket.
        const auto found = bucket.paintBinders.find(layerId());
        if (found == bucket.paintBinders.end()) {
            // Every layer that receives a circle bucket has binders in it; without them nothing can be drawn.
            clearTileDrawables(RenderPass::Translucent, id);
            continue;
        }
        const CirclePaintBinders& binders = found->second;
        // Reports the tile's present bucket before the question below, whether its drawables can
        // stay.
        followTileBucket(RenderPass::Translucent, id, bucket.bucketId);

        if (keepsTileDrawables(RenderPass::Translucent, tile))
            continue;

        gfx::UniformPropertySet uniforms;
        auto attributes = context.makeVertexAttributeArray();
        // Slot 0 is left for the position. A colour takes two floats for one value and four for
        // two; a number takes one and two. So a data-driven radius with two values fills slot 2 as
        // float2, while a constant one is listed as the uniform "radius" with the number 2.
        bindPaint<Color>(*attributes, uniforms, 1, "color", paint.circleColor.isConstant(), binders.circleColor.get(),
                         float4, float2);
        bindPaint<float>(*attributes, uniforms, 2, "radius", paint.circleRadius.isConstant(),
                         binders.circleRadius.get(), float2, float1);
        bindPaint<float>(*attributes, uniforms, 3, "blur", paint.circleBlur.isConstant(), binders.circleBlur.get(),
                         float2, float1);
        bindPaint<float>(*attributes, uniforms, 4, "opacity", paint.circleOpacity.isConstant(),
                         binders.circleOpacity.get(), float2, float1);
        bindPaint<Color>(*attributes, uniforms, 5, "stroke_color", paint.circleStrokeColor.isConstant(),
                         binders.circleStrokeColor.get(), float4, float2);
        bindPaint<float>(*attributes, uniforms, 6, "stroke_width", paint.circleStrokeWidth.isConstant(),
                         binders.circleStrokeWidth.get(), float2, float1);
        bindPaint<float>(*attributes, uniforms, 7, "stroke_opacity", paint.circleStrokeOpacity.isConstant(),
                         binders.circleStrokeOpacity.get(), float2, float1);
        // The list of uniforms selects the variant, so every property has to be bound before this
        // call.
        auto shader = circleShaderGroup->variantFor(context, uniforms, "a_pos");
        if (!shader)
            continue;
        // The positions are viewed in the bucket's shared vertices, not copied; the stride of 4
        // bytes is two 16-bit coordinates.
        if (const auto& position = attributes->set(0, -1, short2, 0))
            position->setSharedRawData(bucket.sharedVertices, 0, 0, 4, short2);

        auto builder = context.makeDrawableBuilder("circle");
        builder->setShader(shader);
        builder->setDepthType(0);
        builder->setColorMode(gfx::ColorMode::alphaBlended());
        builder->setCullFaceMode({});
        builder->setRenderPass(static_cast<std::uint8_t>(RenderPass::Translucent));
        builder->setVertexAttributes(attributes);
        // The empty vector goes with the real vertex count, because the positions already come
        // from the attribute in slot 0. The triangles are shared with the bucket too.
        builder->setRawVertices({}, bucket.sharedVertices->elements(), short2);
        const auto& segments = bucket.segments;
        builder->setSegments(gfx::DrawMode{}, bucket.sharedTriangles, segments.data(), segments.size());
        builder->flush(context);
        for (auto& drawable : builder->takeDrawables()) {
            drawable->setTileID(id);
            drawable->setLayerTweaker(layerTweaker);
            // The binders' address points into the bucket's own map, so it is good only while the
            // bucket keeps that entry; the two are therefore handed over together.
            drawable->setBucket(data->bucket, &binders);
            drawable->setRenderTile(drawableTiles, &tile);
            group.addDrawable(RenderPass::Translucent, id, std::move(drawable));
            ++addedDrawableCount;
        }
    }
}

// Has to stand in this file, because the base's bodies call visitPaint, a template defined only
// here.
template class PaintedRenderLayer<RenderCircleLayer, style::CircleLayer::Impl, style::CircleLayerProperties>;

}  // namespace vdr
