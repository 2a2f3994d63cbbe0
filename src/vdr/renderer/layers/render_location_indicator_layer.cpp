#include <vdr/renderer/layers/render_location_indicator_layer.hpp>

#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/stencil_mode.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_state_cache.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/style/layers/generated/location_indicator_layer_properties.hpp>
#include <vdr/util/transform_state.hpp>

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

constexpr const char* solidVertex = R"(#ifdef GL_ES
precision highp float;
#endif
attribute vec2 a_pos;
uniform mat4 u_matrix;
void main() {
    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
}
)";
constexpr const char* solidFragment = R"(#ifdef GL_ES
precision highp float;
#endif
uniform vec4 u_color;
void main() {
    gl_FragColor = u_color;
}
)";

// World pixels of a point on the camera's side of the antimeridian.
std::array<double, 2> worldPixels(const GeoPoint& point, const TransformState& state) {
    double longitude = point.wrapped().longitude();
    const double centre = state.getLatLng().longitude();
    if (longitude - centre > 180)
        longitude -= 360;
    else if (longitude - centre < -180)
        longitude += 360;
    const double world = state.getScale() * 512;
    const double latitude = std::clamp(point.latitude(), -85.0511287798066, 85.0511287798066);
    const double x = world / 360 * (longitude + 180);
    const double y =
        world / 360 *
        (180 - 180 / std::numbers::pi * std::log(std::tan(std::numbers::pi / 4 + latitude * std::numbers::pi / 360)));
    return {x, y};
}

// Bearing on the circle: the short way round, then into [0, 360).
style::Rotation blendRotation(const style::Rotation& from, const style::Rotation& to, float f) {
    const double p = std::fmod(from.getAngle(), 360.0);
    const double q = std::fmod(to.getAngle(), 360.0);
    double r;
    if (p - q > 180)
        r = std::fmod((q + 360) * f + p * (1 - f), 360.0);
    else if (p - q < -180)
        r = std::fmod(q * f + (p + 360) * (1 - f), 360.0);
    else
        r = q * f + p * (1 - f);
    if (!std::isfinite(r))
        r = 0;
    if (r < 0)
        r += 360;
    if (r >= 360)
        r = 0;
    return style::Rotation(r);
}

}  // namespace

std::array<double, 2> metresPerDegree(double latitude) {
    const double c = std::cos(latitude * std::numbers::pi / 180);
    const double g = 1 / (1 - 0.0066943799901413165 * (1 - c * c));
    const double h = std::sqrt(g) * 111319.49079327357;
    return {g * h * 0.9933056200098587, c * h};
}

// The program, its locations and the circle buffer; deleted on the GL thread
// unless the context went first.
struct RenderLocationIndicatorLayer::GlObjects {
    gl::GLuint program = 0, vertex = 0, fragment = 0, circleBuffer = 0;
    gl::GLint aPos = -1, uMatrix = -1, uColor = -1;
    gl::GlContext* context = nullptr;
};

RenderLocationIndicatorLayer::RenderLocationIndicatorLayer(Immutable<style::Layer::Impl> impl)
    : RenderLayer(
          std::make_shared<LocationIndicatorLayerProperties>(staticImmutableCast<LocationIndicatorLayer::Impl>(impl))),
      heldImpl(staticImmutableCast<LocationIndicatorLayer::Impl>(impl)),
      heldSource(impl.get()) {
    const auto& paint = indicatorImpl(baseImpl).paint;
    accuracyRadius = style::AnimatedProperty(paint.accuracyRadius.value);
    borderColor = style::AnimatedProperty(paint.accuracyRadiusBorderColor.value);
    fillColor = style::AnimatedProperty(paint.accuracyRadiusColor.value);
    bearing = style::AnimatedProperty(paint.bearing.value);
    bearingImageSize = style::AnimatedProperty(paint.bearingImageSize.value);
    tiltDisplacement = style::AnimatedProperty(paint.imageTiltDisplacement.value);
    location = style::AnimatedProperty(paint.location.value);
    perspectiveCompensation = style::AnimatedProperty(paint.perspectiveCompensation.value);
    shadowImageSize = style::AnimatedProperty(paint.shadowImageSize.value);
    topImageSize = style::AnimatedProperty(paint.topImageSize.value);
}

RenderLocationIndicatorLayer::~RenderLocationIndicatorLayer() {
    if (gl && !contextLost && gl->context) {
        const auto& f = gl->context->functions();
        if (gl->circleBuffer)
            f.glDeleteBuffers(1, &gl->circleBuffer);
        f.glDetachShader(gl->program, gl->vertex);
        f.glDetachShader(gl->program, gl->fragment);
        f.glDeleteShader(gl->vertex);
        f.glDeleteShader(gl->fragment);
        f.glDeleteProgram(gl->program);
    }
}

const LocationIndicatorLayerProperties& RenderLocationIndicatorLayer::properties() const {
    return static_cast<const LocationIndicatorLayerProperties&>(*evaluatedProperties);
}

Immutable<LocationIndicatorLayer::Impl> RenderLocationIndicatorLayer::currentImpl() {
    if (heldSource != baseImpl.get()) {
        heldImpl = makeMutable<LocationIndicatorLayer::Impl>(indicatorImpl(baseImpl));
        heldSource = baseImpl.get();
    }
    return heldImpl;
}

void RenderLocationIndicatorLayer::transition(const style::TransitionParameters& parameters) {
    const auto& paint = indicatorImpl(baseImpl).paint;
    const auto step = [&](auto& animated, const auto& declared) {
        animated =
            style::DeclaredProperty(declared.value, declared.transition).transition(parameters, std::move(animated));
    };
    step(accuracyRadius, paint.accuracyRadius);
    step(borderColor, paint.accuracyRadiusBorderColor);
    step(fillColor, paint.accuracyRadiusColor);
    step(bearing, paint.bearing);
    step(bearingImageSize, paint.bearingImageSize);
    step(tiltDisplacement, paint.imageTiltDisplacement);
    step(location, paint.location);
    step(perspectiveCompensation, paint.perspectiveCompensation);
    step(shadowImageSize, paint.shadowImageSize);
    step(topImageSize, paint.topImageSize);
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
    paint.location = location.evaluate(
        style::PropertyEvaluator<std::array<double, 3>>(parameters, {0, 0, 0}), now,
        [](const std::array<double, 3>& a, const std::array<double, 3>& b, float f) {
            return std::array<double, 3>{a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f};
        });
    paint.perspectiveCompensation = number(perspectiveCompensation, 0.85f);
    paint.shadowImageSize = number(shadowImageSize, 1);
    paint.topImageSize = number(topImageSize, 1);

    // A position the geographic point rejects keeps the last valid one.
    try {
        position = GeoPoint(paint.location[0], paint.location[1]);
    } catch (const std::domain_error&) {
    }
    passes = RenderPass::Translucent;
    auto next = std::make_shared<LocationIndicatorLayerProperties>(currentImpl(), std::move(paint));
    next->renderPasses = static_cast<std::uint8_t>(passes);
    evaluatedProperties = next;
}

bool RenderLocationIndicatorLayer::isTransitioning() const {
    return accuracyRadius.hasTransition() || borderColor.hasTransition() || fillColor.hasTransition() ||
           bearing.hasTransition() || bearingImageSize.hasTransition() || tiltDisplacement.hasTransition() ||
           location.hasTransition() || perspectiveCompensation.hasTransition() || shadowImageSize.hasTransition() ||
           topImageSize.hasTransition();
}

void RenderLocationIndicatorLayer::rebuildCircle(const TransformState& state) {
    const auto centre = worldPixels(position, state);
    const double r = properties().evaluated.accuracyRadius;
    circle[0] = circle[1] = 0;
    for (int i = 0; i < 72; ++i) {
        const double a = double(float(i) * 5.0704226f) * std::numbers::pi / 180;
        const GeoPoint ring(std::clamp(position.latitude() + r * std::cos(a) / perDegree[0], -90.0, 90.0),
                            position.longitude() + r * std::sin(a) / perDegree[1]);
        const auto p = worldPixels(ring, state);
        circle[2 + 2 * i] = float(p[0] - centre[0]);
        circle[3 + 2 * i] = float(p[1] - centre[1]);
    }
}

void RenderLocationIndicatorLayer::prepare(const LayerPrepareParameters& parameters) {
    if (!parameters.state)
        return;
    const TransformState& state = *parameters.state;
    mat4 projection;
    state.getProjMatrix(projection, 1, false);
    const bool moved = !builtPosition || builtPosition->latitude() != position.latitude() ||
                       builtPosition->longitude() != position.longitude();
    if (moved)
        perDegree = metresPerDegree(position.latitude());
    // The ring lies in world pixels, which follow the zoom: rebuilt each frame (73 points).
    rebuildCircle(state);
    builtPosition = position;
    builtRadius = properties().evaluated.accuracyRadius;
    const auto centre = worldPixels(position, state);
    mat4 translation;
    identityMat4(translation);
    translateMat4(translation, translation, centre[0], centre[1], 0);
    multiplyMat4(positionMatrix, projection, translation);
}

void RenderLocationIndicatorLayer::render(FrameDrawContext& frame) {
    auto* context = dynamic_cast<gl::GlContext*>(&frame.context);
    if (!context)
        return;
    const auto& f = context->functions();
    auto& state = context->state();
    state.bindVertexArray(0);
    context->applyDepthMode(frame.depthModeForSublayer(0, false));
    context->applyStencilMode(gfx::StencilMode::disabled());
    context->applyColorMode(frame.colorModeForRenderPass());
    context->applyCullFaceMode({});

    if (!gl) {
        gl = std::make_unique<GlObjects>();
        gl->context = context;
        gl->program = f.glCreateProgram();
        gl->vertex = f.glCreateShader(GL_VERTEX_SHADER);
        f.glShaderSource(gl->vertex, 1, &solidVertex, nullptr);
        f.glCompileShader(gl->vertex);
        f.glAttachShader(gl->program, gl->vertex);
        gl->fragment = f.glCreateShader(GL_FRAGMENT_SHADER);
        f.glShaderSource(gl->fragment, 1, &solidFragment, nullptr);
        f.glCompileShader(gl->fragment);
        f.glAttachShader(gl->program, gl->fragment);
        f.glLinkProgram(gl->program);
        gl->aPos = f.glGetAttribLocation(gl->program, "a_pos");
        gl->uMatrix = f.glGetUniformLocation(gl->program, "u_matrix");
        gl->uColor = f.glGetUniformLocation(gl->program, "u_color");
    }

    const auto& paint = properties().evaluated;
    const Color& fill = paint.accuracyRadiusColor;
    const Color& border = paint.accuracyRadiusBorderColor;
    if (paint.accuracyRadius > 0 && (fill.a != 0 || border.a != 0) && gl->aPos >= 0) {
        f.glUseProgram(gl->program);
        const float fillColour[4] = {fill.r, fill.g, fill.b, fill.a};
        f.glUniform4fv(gl->uColor, 1, fillColour);
        std::array<float, 16> matrix;
        for (std::size_t i = 0; i < 16; ++i)
            matrix[i] = float(positionMatrix[i]);
        f.glUniformMatrix4fv(gl->uMatrix, 1, GL_FALSE, matrix.data());
        if (!gl->circleBuffer)
            f.glGenBuffers(1, &gl->circleBuffer);
        f.glBindBuffer(GL_ARRAY_BUFFER, gl->circleBuffer);
        f.glBufferData(GL_ARRAY_BUFFER, sizeof(circle), circle.data(), GL_STATIC_DRAW);
        f.glEnableVertexAttribArray(gl::GLuint(gl->aPos));
        f.glVertexAttribPointer(gl::GLuint(gl->aPos), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        f.glDrawArrays(GL_TRIANGLE_FAN, 0, 73);
        if (border.a > 0) {
            const float borderColour[4] = {border.r, border.g, border.b, border.a};
            f.glUniform4fv(gl->uColor, 1, borderColour);
            f.glLineWidth(1.0f);
            f.glDrawArrays(GL_LINE_STRIP, 1, 72);
        }
        f.glDisableVertexAttribArray(gl::GLuint(gl->aPos));
        f.glBindBuffer(GL_ARRAY_BUFFER, 0);
        f.glUseProgram(0);
    }
    // The calls above went around the state cache.
    context->markStateDirty();
}

}  // namespace vdr
