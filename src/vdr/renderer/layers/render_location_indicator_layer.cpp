/*
 * Evaluates the paint of a location-indicator layer and copies the result into the state of a
 * LocationIndicatorRenderer, which does the actual preparing, drawing and hit testing. One list of
 * property pairs, visitPaint, serves the constructor, transition and isTransitioning. evaluate
 * fills renderer->current and the image names and publishes a new properties snapshot; prepare,
 * render and collectHitFeature then work from the renderer's state. Rendering and hit collection
 * stay off until evaluate has once accepted a valid position.
 */
#include <vdr/renderer/layers/render_location_indicator_layer.hpp>

#include <vdr/renderer/layers/transition_step.hpp>
#include <vdr/style/layers/generated/location_indicator_layer_properties.hpp>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vdr {

namespace {

using style::LocationIndicatorLayer;
using style::LocationIndicatorLayerProperties;

const LocationIndicatorLayer::Impl& indicatorImpl(const std::shared_ptr<const style::Layer::Impl>& impl) {
    return static_cast<const LocationIndicatorLayer::Impl&>(*impl);
}

// Bearing on the circle: the short way round, then into [0, 360).
style::Rotation blendRotation(const style::Rotation& from, const style::Rotation& to, float f) {
    // fmod keeps the sign of its dividend, so p and q lie in (-360, 360) and may still be negative
    // here.
    const double p = std::fmod(from.getAngle(), 360.0);
    const double q = std::fmod(to.getAngle(), 360.0);
    double r;
    // The smaller angle is lifted by a full turn when the gap exceeds half a circle. From 350 to
    // 10 at f = 0.5 the gap is 340, so the blend is 370 * 0.5 + 350 * 0.5 = 360, which fmod turns
    // into 0 and not into the 180 of a plain mean.
    if (p - q > 180)
        r = std::fmod((q + 360) * f + p * (1 - f), 360.0);
    else if (p - q < -180)
        r = std::fmod(q * f + (p + 360) * (1 - f), 360.0);
    else
        r = q * f + p * (1 - f);
    // An infinite or NaN angle makes fmod return NaN, both comparisons above fail and the NaN
    // reaches this line; it becomes bearing 0.
    if (!std::isfinite(r))
        r = 0;
    if (r < 0)
        r += 360;
    // A tiny negative such as -1e-20 plus 360 rounds to exactly 360 in double, which is outside
    // the range, so it folds to 0.
    if (r >= 360)
        r = 0;
    return style::Rotation(r);
}

}  // namespace

// Self is deduced so that the const isTransitioning can share the list with the callers that
// change the properties. The declared side is read from baseImpl on each call. A new paint
// property needs a line here and one in evaluate.
template <typename Self, typename Visit>
void RenderLocationIndicatorLayer::visitPaint(Self& self, Visit&& visit) {
    const auto& paint = indicatorImpl(self.baseImpl).paint;
    visit(self.accuracyRadius, paint.accuracyRadius);
    visit(self.borderColor, paint.accuracyRadiusBorderColor);
    visit(self.fillColor, paint.accuracyRadiusColor);
    visit(self.bearing, paint.bearing);
    visit(self.bearingImageSize, paint.bearingImageSize);
    visit(self.tiltDisplacement, paint.imageTiltDisplacement);
    visit(self.location, paint.location);
    visit(self.perspectiveCompensation, paint.perspectiveCompensation);
    visit(self.shadowImageSize, paint.shadowImageSize);
    visit(self.topImageSize, paint.topImageSize);
}

RenderLocationIndicatorLayer::RenderLocationIndicatorLayer(Immutable<style::Layer::Impl> impl)
    : RenderLayer(
          std::make_shared<LocationIndicatorLayerProperties>(staticImmutableCast<LocationIndicatorLayer::Impl>(impl))),
      renderer(std::make_unique<LocationIndicatorRenderer>()),
      heldImpl(impl) {
    // Done in the body because visitPaint needs baseImpl and the animated members to be
    // constructed already.
    visitPaint(*this, startAtDeclared);
}

RenderLocationIndicatorLayer::~RenderLocationIndicatorLayer() {
    // The renderer is told whether onContextLost came before, since its release runs with or
    // without a live context.
    renderer->release(contextLost);
}

const LocationIndicatorLayerProperties& RenderLocationIndicatorLayer::properties() const {
    return static_cast<const LocationIndicatorLayerProperties&>(*evaluatedProperties);
}

void RenderLocationIndicatorLayer::transition(const style::TransitionParameters& parameters) {
    visitPaint(*this, transitionStep(parameters));
}

void RenderLocationIndicatorLayer::evaluate(const style::PropertyEvaluationParameters& parameters) {
    const auto now = parameters.now;
    const auto number = [&](style::AnimatedProperty<float>& p, float otherwise) {
        return p.evaluate(style::PropertyEvaluator<float>(parameters, otherwise), now);
    };
    const Color white{1, 1, 1, 1};
    style::LocationIndicatorEvaluatedPaint paint;
    paint.accuracyRadius = number(accuracyRadius, 0);
    paint.accuracyRadiusBorderColor = borderColor.evaluate(style::PropertyEvaluator<Color>(parameters, white), now);
    paint.accuracyRadiusColor = fillColor.evaluate(style::PropertyEvaluator<Color>(parameters, white), now);
    paint.bearing =
        bearing.evaluate(style::PropertyEvaluator<style::Rotation>(parameters, style::Rotation(0)), now, blendRotation);
    paint.bearingImageSize = number(bearingImageSize, 1);
    paint.imageTiltDisplacement = number(tiltDisplacement, 0);
    // Each component moves linearly: from 10 to 20 at f = 0.25 gives 12.5. The third one is
    // blended into the snapshot, but the frame position below takes only the first two.
    paint.location = location.evaluate(
        style::PropertyEvaluator<std::array<double, 3>>(parameters, {0, 0, 0}), now,
        [](const std::array<double, 3>& a, const std::array<double, 3>& b, float f) {
            return std::array<double, 3>{a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f};
        });
    paint.perspectiveCompensation = number(perspectiveCompensation, 0.85f);
    paint.shadowImageSize = number(shadowImageSize, 1);
    paint.topImageSize = number(topImageSize, 1);

    auto& frame = renderer->current;
    // A position the geographic point rejects keeps the last valid one.
    try {
        frame.position = GeoPoint(paint.location[0], paint.location[1]);
        // Reached only if the constructor above did not throw, and not reset in evaluate: after
        // one valid point the layer stays drawable, and a later rejected value still updates the
        // bearing, sizes and colours below.
        positionKnown = true;
    } catch (const std::domain_error&) {
    }
    frame.bearing = paint.bearing.getAngle();
    frame.accuracyRadius = paint.accuracyRadius;
    frame.fillColor = paint.accuracyRadiusColor;
    frame.borderColor = paint.accuracyRadiusBorderColor;
    frame.bearingImageSize = paint.bearingImageSize;
    frame.topImageSize = paint.topImageSize;
    frame.shadowImageSize = paint.shadowImageSize;
    frame.tiltDisplacement = paint.imageTiltDisplacement;
    frame.perspectiveCompensation = paint.perspectiveCompensation;
    // An image given by an expression has no constant name: the last constant one stays.
    const auto& layout = indicatorImpl(baseImpl).layout;
    if (layout.bearingImage.isConstant())
        renderer->bearingImageName = layout.bearingImage.asConstant().id();
    if (layout.shadowImage.isConstant())
        renderer->shadowImageName = layout.shadowImage.asConstant().id();
    if (layout.topImage.isConstant())
        renderer->topImageName = layout.topImage.asConstant().id();
    passes = RenderPass::Translucent;
    // paint is moved away here, so all copies into frame have to stay above this line.
    auto next = std::make_shared<LocationIndicatorLayerProperties>(heldImpl.current(baseImpl), std::move(paint));
    next->renderPasses = static_cast<std::uint8_t>(passes);
    evaluatedProperties = next;
}

bool RenderLocationIndicatorLayer::isTransitioning() const {
    TransitionFinder finder;
    visitPaint(*this, finder);
    return finder.found;
}

void RenderLocationIndicatorLayer::prepare(const LayerPrepareParameters& parameters) {
    if (parameters.state)
        renderer->prepare(*parameters.state, parameters.imageStore);
}

void RenderLocationIndicatorLayer::render(FrameDrawContext& frame) {
    if (positionKnown)
        renderer->render(frame);
}

void RenderLocationIndicatorLayer::collectHitFeature(HitFeatures& features) const {
    if (positionKnown)
        renderer->collectHitFeature(features);
}

}  // namespace vdr
