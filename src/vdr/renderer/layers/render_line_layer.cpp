/*
 * Turns a line layer's animated paint into drawables for its tiles and answers hit tests on its
 * features. transition refreshes the gradient ramp, evaluate fixes the paint for one zoom and time
 * and picks the render pass, prepare requests dash patterns, and update builds the drawables that
 * tiles still lack. Two sets of evaluated paint are in play: the layer's own in properties(),
 * which the hit test reads, and the one carried by each tile's render data, which prepare and
 * update read. Drawables outlive a single update, so outdated ones are removed before new ones are
 * added.
 */
#include <vdr/renderer/layers/render_line_layer.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/texture_sampler_configuration.hpp>
#include <vdr/renderer/buckets/line_bucket.hpp>
#include <vdr/renderer/dash_pattern_atlas.hpp>
#include <vdr/renderer/layers/crossfade.hpp>
#include <vdr/renderer/layers/data_driven_evaluator.hpp>
#include <vdr/renderer/layers/departed_drawables.hpp>
#include <vdr/renderer/layers/paint_attributes.hpp>
#include <vdr/renderer/layers/painted_render_layer_impl.hpp>
#include <vdr/renderer/layers/transition_step.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/drawable_atlases_tweaker.hpp>
#include <vdr/renderer/tweakers/line_layer_tweaker.hpp>
#include <vdr/style/layers/generated/line_layer_properties.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/util/map_at.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_intersection.hpp>
#include <vdr/util/transform_state.hpp>

#include <cmath>
#include <vector>

namespace vdr {

namespace {

using style::LineLayer;
using style::LineLayerProperties;

// Attribute code of four unsigned bytes.
constexpr gfx::AttributeDataType ubyte4 = 7;
constexpr std::size_t rampWidth = 256;

// The cast is unchecked, so impl must be non-null and belong to a line layer. The result is a
// plain reference and is good only while something holds the impl.
const LineLayer::Impl& lineImpl(const std::shared_ptr<const style::Layer::Impl>& impl) {
    return static_cast<const LineLayer::Impl&>(*impl);
}

// Paint as carried by the tile's own render data, which need not equal the layer's current
// properties(). layerProperties must be set; prepare tests it before calling.
const style::LineEvaluatedPaint& tilePaint(const LayerRenderData& data) {
    return static_cast<const LineLayerProperties&>(*data.layerProperties).evaluated;
}

// Unit vector, or zero for a zero vector.
std::array<double, 2> unit(double x, double y) {
    const double length = std::hypot(x, y);
    // Two equal neighbouring points give a zero vector; dividing by its length would spread NaN
    // into the moved points.
    if (length == 0)
        return {0, 0};
    return {x / length, y / length};
}

// Each line moved sideways by offset tile units, mitred at its corners.
GeometryCollection offsetLines(const GeometryCollection& lines, double offset) {
    GeometryCollection result;
    for (const auto& line : lines) {
        TilePointList moved;
        moved.reserve(line.size());
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto& p = line[i];
            // a is the normal of the segment before the point and b that of the segment after it.
            // At either end of the line one of them stays zero, so the sum below is simply the
            // other.
            std::array<double, 2> a{0, 0};
            std::array<double, 2> b{0, 0};
            if (i > 0) {
                const auto u = unit(double(p.x) - line[i - 1].x, double(p.y) - line[i - 1].y);
                // A quarter turn of the direction: a segment running along +x, (1, 0), gets the
                // normal (0, 1), so a positive offset moves it towards +y.
                a = {-u[1], u[0]};
            }
            if (i + 1 < line.size()) {
                const auto u = unit(double(line[i + 1].x) - p.x, double(line[i + 1].y) - p.y);
                b = {-u[1], u[0]};
            }
            const auto e = unit(a[0] + b[0], a[1] + b[1]);
            // The last point has no next segment: it follows its previous one, or the line's end would not move.
            const auto& along = i + 1 < line.size() ? b : a;
            // e halves the corner and c is the cosine between it and a segment's normal, so offset
            // / c is the distance along e that keeps both segments offset units away. For (0,0),
            // (10,0), (10,10) and offset 2, the corner has a = (0,1), b = (-1,0), e = (-0.71,0.71)
            // and c = 0.71; it moves by (-2,2) to (8,2).
            const double c = e[0] * along[0] + e[1] * along[1];
            double dx = 0;
            double dy = 0;
            // A lone point, or a corner where the line turns straight back, has no bisector: e and
            // c are zero, the division would give NaN, and the point stays where it is.
            if (c != 0) {
                dx = e[0] * offset / c;
                dy = e[1] * offset / c;
            }
            // The cast drops the fraction towards zero: 10.7 becomes 10 and -10.7 becomes -10.
            moved.push_back({std::int16_t(p.x + dx), std::int16_t(p.y + dy)});
        }
        result.push_back(std::move(moved));
    }
    return result;
}

}  // namespace

// Self is a template parameter so that one list serves const and mutable layers. The gradient is
// absent because it has no animated member: transition turns its declared expression straight into
// the ramp.
template <typename Self, typename Visit>
void RenderLineLayer::visitPaint(Self& self, Visit&& visit) {
    const auto& paint = lineImpl(self.baseImpl).paint;
    visit(self.blur, paint.lineBlur);
    visit(self.color, paint.lineColor);
    visit(self.dasharray, paint.lineDasharray);
    visit(self.floorwidth, paint.lineFloorwidth);
    visit(self.gapWidth, paint.lineGapWidth);
    visit(self.offset, paint.lineOffset);
    visit(self.opacity, paint.lineOpacity);
    visit(self.pattern, paint.linePattern);
    visit(self.translate, paint.lineTranslate);
    visit(self.translateAnchor, paint.lineTranslateAnchor);
    visit(self.width, paint.lineWidth);
}

RenderLineLayer::RenderLineLayer(Immutable<style::Layer::Impl> impl)
    : PaintedRenderLayer(impl), colorRamp(Size{rampWidth, 1}) {
    // Called from this body because the animated members exist only now; while the base
    // constructor runs they are not yet constructed.
    startPaint();
}

RenderLineLayer::~RenderLineLayer() = default;

void RenderLineLayer::transition(const style::TransitionParameters& parameters) {
    PaintedRenderLayer::transition(parameters);

    // A new ramp: every gradient drawable must be built again with it.
    if (applyColorRamp(lineImpl(baseImpl).paint.lineGradient.value.getExpression().get(), colorRamp) &&
        gradientTexture) {
        // update uploads the ramp only while this pointer is null, so the reset is what brings the
        // new colours to the screen. applyColorRamp stands first in the condition so that the ramp
        // is refreshed even when no texture exists yet; with the operands swapped, the first
        // upload could use old colours.
        gradientTexture.reset();
        if (layerGroup)
            clearAllDrawables();
    }
}

void RenderLineLayer::evaluate(const style::PropertyEvaluationParameters& parameters) {
    const auto now = parameters.now;
    // Mixes the old and new value during a transition, for numbers and colours. Dash arrays,
    // images and the anchor use TakeTarget instead, as they have no value halfway between two
    // settings.
    const PossiblyEvaluatedBlend blend;
    style::LineEvaluatedPaint paint;
    paint.lineBlur = blur.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.lineColor = color.evaluate(DataDrivenEvaluator<Color>(parameters, Color{0, 0, 0, 1}), now, blend);
    paint.lineDasharray = dasharray.evaluate(
        style::CrossFadedPropertyEvaluator<std::vector<float>>(parameters, std::vector<float>{}), now, TakeTarget{});
    // Evaluated even when unused: that is what ends its transition, which would otherwise ask for frames forever.
    paint.lineFloorwidth = floorwidth.evaluate(DataDrivenEvaluator<float>(parameters, 1.0f), now, blend);
    if (floorwidth.getValue().isUndefined()) {
        // Dash lengths count in line widths: the width at the integer zoom below, so that dashes keep their
        // length while the zoom moves within a level. No style key sets this value.
        style::PropertyEvaluationParameters floorParameters = parameters;
        // Only the copy is changed, so the other values still see the fractional zoom. With a
        // width growing linearly from 4 at zoom 14 to 8 at zoom 15, zoom 14.6 gives a width of 6.4
        // but a floor width of 4, which holds until zoom 15.
        floorParameters.zoom = std::floor(parameters.zoom);
        paint.lineFloorwidth = width.evaluate(DataDrivenEvaluator<float>(floorParameters, 1.0f), now, blend);
    }
    paint.lineGapWidth = gapWidth.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.lineOffset = offset.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.lineOpacity = opacity.evaluate(DataDrivenEvaluator<float>(parameters, 1.0f), now, blend);
    paint.linePattern = pattern.evaluate(
        DataDrivenCrossFadedEvaluator<style::ResolvedImage>(parameters, style::ResolvedImage("")), now, TakeTarget{});
    paint.lineTranslate = translate.evaluate(style::PropertyEvaluator<std::array<float, 2>>(parameters, {0, 0}), now);
    paint.lineTranslateAnchor = translateAnchor.evaluate(
        style::PropertyEvaluator<style::TranslateAnchorType>(parameters, style::TranslateAnchorType::Map), now,
        TakeTarget{});
    paint.lineWidth = width.evaluate(DataDrivenEvaluator<float>(parameters, 1.0f), now, blend);

    // An expression counts as visible.
    const bool visible = paint.lineOpacity.constantOr(1) > 0 && paint.lineColor.constantOr(Color{0, 0, 0, 1}).a > 0 &&
                         paint.lineWidth.constantOr(1) > 0;
    // A constant zero in opacity, colour alpha or width is enough for None, and with no pass left
    // update clears the drawables instead of building invisible ones.
    const RenderPass mask = visible ? RenderPass::Translucent : RenderPass::None;

    // paint is moved from here, so everything that reads it, such as the visibility test, has to
    // come before.
    auto next =
        std::make_shared<LineLayerProperties>(heldImpl.current(baseImpl), crossfadeFor(parameters), std::move(paint));
    setEvaluation(std::move(next), mask);
}

bool RenderLineLayer::isCrossfading() const {
    // Looks at the crossfade stored by the last evaluate; a t of 1 means that the fade is
    // complete.
    return properties().crossfade.t != 1.0f;
}

bool RenderLineLayer::intersectsFeature(const TilePointList& queryGeometry, const TileDataFeature& feature, float zoom,
                                        const TransformState& transformState, float pixelsToTileUnits, const mat4&,
                                        const PropertyMap& featureState) const {
    const auto& paint = properties().evaluated;
    const auto translated = FeatureIndex::translateQueryGeometry(
        queryGeometry, paint.lineTranslate, paint.lineTranslateAnchor == style::TranslateAnchorType::Viewport,
        float(transformState.getBearing()), pixelsToTileUnits);
    // The query is shifted in place of every line. An empty result means that it is used as it
    // came. The reference stays good because translated lives until the function returns.
    const TilePointList& query = translated ? *translated : queryGeometry;

    const float lineOffset =
        evaluateForFeature(paint.lineOffset, feature, zoom, featureState, 0.0f) * pixelsToTileUnits;
    const float lineWidth = evaluateForFeature(paint.lineWidth, feature, zoom, featureState, 1.0f);
    const float gap = evaluateForFeature(paint.lineGapWidth, feature, zoom, featureState, 0.0f);
    // With a gap the line is drawn as two strokes, one on each side of it, so its reach from the
    // centre is the full width plus half the gap. Width 4 and gap 6 give (8 + 6) / 2 = 7 pixels,
    // or 112 tile units at 16 units per pixel; without the gap it is 2 pixels.
    const float halfWidth = (gap == 0 ? lineWidth : 2 * lineWidth + gap) * 0.5f * pixelsToTileUnits;

    const GeometryCollection& lines = feature.getGeometries();
    // offsetLines copies the whole geometry, so lines without an offset are tested directly.
    if (lineOffset != 0 && !lines.empty())
        return bufferedLinesHitPolygon(query, offsetLines(lines, lineOffset), halfWidth);
    return bufferedLinesHitPolygon(query, lines, halfWidth);
}

void RenderLineLayer::prepare(const LayerPrepareParameters& parameters) {
    RenderLayer::prepare(parameters);
    if (!parameters.dashPatternAtlas || !renderTiles)
        return;
    for (const TileDrawItem* tile : *renderTiles) {
        const LayerRenderData* data = tile->getLayerRenderData(*baseImpl);
        if (!data || !data->layerProperties)
            continue;
        const auto& dashes = tilePaint(*data).lineDasharray;
        if (dashes.from.empty())
            continue;
        const auto* bucket = static_cast<const LineBucket*>(data->bucket.get());
        // A missing bucket counts as not round. update stores the same cap test in each drawable's
        // LineDrawableData, so the two must stay alike.
        const bool round = bucket && bucket->layout.lineCap == style::LineCapType::Round;
        parameters.dashPatternAtlas->getDashPattern(dashes.from, dashes.to, round ? 1u : 0u);
    }
}

void RenderLineLayer::update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState&,
                             const std::shared_ptr<UpdateParameters>&, const RenderTree&,
                             UniqueChangeRequestVec& changes) {
    if (!renderTiles || renderTiles->empty()) {
        clearAllDrawables();
        return;
    }
    auto* tileGroup = tileLayerGroup(context, changes, &makeLayerTweaker<LineLayerTweaker>);
    if (!tileGroup)
        return;
    auto& group = *tileGroup;
    // Takes out the opaque bit, as lines are blended. evaluate offers only Translucent or None, so
    // what remains is a single pass or nothing.
    const RenderPass pass = RenderPass(std::uint8_t(passes) & ~std::uint8_t(RenderPass::Opaque));
    const std::uint8_t passCode = static_cast<std::uint8_t>(pass);
    if (pass == RenderPass::None) {
        clearAllDrawables();
        return;
    }

    // The loop below visits only tiles that are in view now, so drawables of tiles that have gone,
    // or that were built for another pass, must be removed here.
    removeDepartedDrawables(*this, group, [&](const gfx::Drawable& drawable, const OverscaledTileID& id) {
        return drawable.getRenderPass() != passCode || !hasRenderTile(id);
    });
    group.setStencilTiles(renderTiles);
    const std::shared_ptr<const gfx::Drawable::RenderTiles> drawableTiles = renderTiles;

    // Both name lists and shaderGroups are indexed by the line kind, so their order must follow
    // LineLayerTweaker::LineType.
    static constexpr const char* groupNames[] = {"LineShader", "LineGradientShader", "LinePatternShader",
                                                 "LineSDFShader"};
    static constexpr const char* drawableNames[] = {"line", "lineGradient", "linePattern", "lineSDF"};
    // These two ask whether the style sets a value at all, not what it evaluates to for a given
    // tile.
    const bool hasPattern = !pattern.getValue().isUndefined();
    const bool hasGradient = !lineImpl(baseImpl).paint.lineGradient.value.isUndefined();
    std::shared_ptr<DrawableAtlasesTweaker> atlasTweaker;

    for (const TileDrawItem* tilePointer : *renderTiles) {
        const TileDrawItem& tile = *tilePointer;
        const OverscaledTileID& id = tile.getOverscaledTileID();
        const LayerRenderData* data = layerRenderDataFor(tile, pass);
        if (!data || !data->bucket) {
            // Without this, a tile that has lost its bucket would go on showing the drawables
            // built from its earlier data. The same holds for a bucket with no triangles below.
            clearTileDrawables(pass, id);
            continue;
        }
        auto& bucket = static_cast<LineBucket&>(*data->bucket);
        if (bucket.triangles->elements() == 0) {
            clearTileDrawables(pass, id);
            continue;
        }
        const LineBinders& binders = mapAt(bucket.binders, layerId());
        // Goes before the keepsTileDrawables test, so that a change of bucket is taken into
        // account before the tile's existing drawables are accepted and the rebuild is skipped.
        followTileBucket(pass, id, bucket.bucketId);

        if (keepsTileDrawables(pass, tile))
            continue;

        const auto& paint = tilePaint(*data);
        const std::size_t vertexCount = bucket.vertices->elements();
        auto attributes = context.makeVertexAttributeArray();
        // Position and extrusion are read from the bucket's interleaved vertices without a copy:
        // two shorts at byte 0, then four bytes at byte 4, with sizeof(LineVertex) as the stride.
        // A change to LineVertex must be matched here.
        if (const auto& position = attributes->set(0, -1, short2, 0))
            position->setSharedRawData(bucket.vertices, 0, 0, sizeof(LineVertex), short2);
        if (const auto& extrusion = attributes->set(1, -1, ubyte4, 0))
            extrusion->setSharedRawData(bucket.vertices, 4, 0, sizeof(LineVertex), ubyte4);
        // Each bind call below takes a paint value as constant or per vertex and notes the outcome
        // in this set. variantFor picks the shader variant from the set, so all binding has to be
        // done before it.
        gfx::UniformPropertySet uniforms;
        bindPaint<Color>(*attributes, uniforms, 2, "color", paint.lineColor.isConstant(), binders.lineColor.get(),
                         float4, float2);
        bindPaint<float>(*attributes, uniforms, 3, "blur", paint.lineBlur.isConstant(), binders.lineBlur.get(), float2,
                         float1);
        bindPaint<float>(*attributes, uniforms, 4, "opacity", paint.lineOpacity.isConstant(), binders.lineOpacity.get(),
                         float2, float1);
        bindPaint<float>(*attributes, uniforms, 5, "gapwidth", paint.lineGapWidth.isConstant(),
                         binders.lineGapWidth.get(), float2, float1);
        bindPaint<float>(*attributes, uniforms, 6, "offset", paint.lineOffset.isConstant(), binders.lineOffset.get(),
                         float2, float1);
        bindPaint<float>(*attributes, uniforms, 7, "width", paint.lineWidth.isConstant(), binders.lineWidth.get(),
                         float2, float1);
        bindPaint<float>(*attributes, uniforms, 8, "floorwidth", paint.lineFloorwidth.isConstant(),
                         binders.lineFloorwidth.get(), float2, float1);
        bindPattern(*attributes, uniforms, 9, 10, paint.linePattern.isConstant(), binders.linePattern.get());

        // The order is a ranking: dashes win over a pattern, and a pattern over a gradient, so a
        // dashed line with a gradient is drawn without its ramp. Dashes are judged by the tile's
        // own paint, so tiles of one layer can differ in kind.
        LineLayerTweaker::LineType kind = LineLayerTweaker::Simple;
        if (!paint.lineDasharray.from.empty())
            kind = LineLayerTweaker::SDF;
        else if (hasPattern)
            kind = LineLayerTweaker::Pattern;
        else if (hasGradient)
            kind = LineLayerTweaker::Gradient;

        auto& shaderGroup = shaderGroups[std::size_t(kind)];
        // Looked up once per kind and then kept. A failed lookup leaves the entry null and is
        // tried again for the next tile.
        if (!shaderGroup)
            shaderGroup = shaders.findGroup(groupNames[kind]);
        if (!shaderGroup)
            continue;
        auto shader = shaderGroup->variantFor(context, uniforms, "a_pos_normal");
        if (!shader)
            continue;

        // The first gradient tile creates the texture and later ones share it, until transition
        // drops it for a new ramp.
        if (kind == LineLayerTweaker::Gradient && !gradientTexture) {
            if (!colorRamp.valid())
                continue;
            gradientTexture = context.makeTexture();
            gradientTexture->setFormat(gfx::TexturePixelType::RGBA, gfx::TextureChannelDataType::UnsignedByte);
            gradientTexture->upload(colorRamp.data.get(), colorRamp.size);
            gfx::TextureSamplerConfiguration sampler;
            sampler.filter = gfx::TextureFilterType::Linear;
            gradientTexture->setSamplerConfiguration(sampler);
        }
        if (kind == LineLayerTweaker::Pattern) {
            const auto& atlases = tile.getAtlasTextures();
            // A pattern tile without an icon atlas has no image to sample and gets no new drawable
            // in this update.
            if (!atlases || !atlases->icon)
                continue;
            // Pattern images live in the tile's icon atlas, sampled linearly.
            atlasTweaker =
                std::make_shared<DrawableAtlasesTweaker>(atlases, std::nullopt, 0, false, true, true, false, false);
        }

        auto builder = context.makeDrawableBuilder(drawableNames[kind]);
        builder->setShader(shader);
        builder->setRenderPass(passCode);
        builder->setDepthType(0);
        builder->setSubLayerIndex(0);
        builder->setColorMode(pass == RenderPass::Translucent ? gfx::ColorMode::alphaBlended()
                                                              : gfx::ColorMode::unblended());
        builder->setCullFaceMode({});
        // Line geometry can reach past its tile's edge. Clipping it to the tile keeps neighbours
        // from blending the same stretch twice.
        builder->setEnableStencil(true);
        builder->setVertexAttributes(attributes);
        // No positions are passed, only their count: the data itself comes from the shared
        // attribute in slot 0.
        builder->setRawVertices({}, vertexCount, short2);
        builder->setSegments(gfx::DrawMode{}, bucket.triangles, bucket.segments.data(), bucket.segments.size());
        if (kind == LineLayerTweaker::Gradient)
            builder->setTexture(gradientTexture, 0);
        if (kind == LineLayerTweaker::Pattern)
            builder->addTweaker(atlasTweaker);
        // Has to come before takeDrawables, which hands over the drawables that flush has
        // finished.
        builder->flush(context);
        for (auto& drawable : builder->takeDrawables()) {
            drawable->setTileID(id);
            drawable->setLayerTweaker(layerTweaker);
            drawable->setKind(kind);
            drawable->setRenderTile(drawableTiles, &tile);
            // binders is a reference into the bucket, so its address is good only as long as the
            // bucket; the two are handed over together for that reason.
            drawable->setBucket(data->bucket, &binders);
            drawable->setData(std::make_unique<LineDrawableData>(bucket.layout.lineCap == style::LineCapType::Round));
            // Ownership passes to the group here, so every setter must be called before this line.
            group.addDrawable(pass, id, std::move(drawable));
            ++addedDrawableCount;
        }
    }
}

// Instantiates the base for this layer in the one place where visitPaint has a body. The header
// only declares that template, so another source file could not generate it.
template class PaintedRenderLayer<RenderLineLayer, style::LineLayer::Impl, style::LineLayerProperties>;

}  // namespace vdr
