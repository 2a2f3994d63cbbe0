/*
 * Draws a position mark with direct GL calls: an accuracy disc with its outline, then shadow,
 * bearing and top images as squares lying on the map plane. The owner fills `current` and the
 * image names, then calls prepare, which compares them with the previous frame and rebuilds only
 * the geometry that needs it. render uploads that geometry and draws it, making programs, buffers
 * and textures on first use. Vertices are world pixels relative to the position, which itself
 * enters through a double-precision matrix. collectHitFeature reports the bearing square as a
 * footprint, and release must run before destruction.
 */
#include <vdr/renderer/layers/location_indicator_renderer.hpp>

#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/render_surface.hpp>
#include <vdr/gfx/renderer_backend.hpp>
#include <vdr/gfx/stencil_mode.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_state_cache.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/style/renderer_image_store.hpp>
#include <vdr/util/transform_state.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#ifndef GL_LINEAR_MIPMAP_LINEAR
// Fallbacks for GL headers that leave these names out; the second belongs to an extension.
#define GL_LINEAR_MIPMAP_LINEAR 0x2703
#endif
#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif

namespace vdr {

namespace {

// Shared by every indicator of the process; set by the first that looks.
std::atomic<bool> anisotropicFiltering{false};

// The shaders keep to the old attribute, varying and gl_FragColor forms. The precision lines are
// compiled for GL ES only, where a fragment shader has no default float precision.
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
constexpr const char* texturedVertex = R"(#ifdef GL_ES
precision highp float;
#endif
attribute vec2 a_pos;
attribute vec2 a_texCoord;
uniform mat4 u_matrix;
varying vec2 v_texCoord;
void main() {
    gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0);
    v_texCoord = a_texCoord;
}
)";
constexpr const char* texturedFragment = R"(#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D u_image;
varying vec2 v_texCoord;
void main() {
    gl_FragColor = texture2D(u_image, v_texCoord);
}
)";

// Corners 0..3 of every image square.
constexpr float textureCoordinates[8] = {0, 1, 0, 0, 1, 0, 1, 1};

// The point on the camera's side of the antimeridian.
GeoPoint cameraSide(const GeoPoint& point, const TransformState& state) {
    double longitude = point.wrapped().longitude();
    const double centre = state.getLatLng().longitude();
    // With the camera at 179 and the point at -179 the difference is -358, so the point becomes
    // 181 and lies 2 degrees from the camera instead of a whole world away.
    if (longitude - centre > 180)
        longitude -= 360;
    else if (longitude - centre < -180)
        longitude += 360;
    return GeoPoint(point.latitude(), longitude);
}

// Web Mercator position in pixels of a world 512 * scale wide, with y growing southwards: at scale
// 1, latitude 0 and longitude 0 give (256, 256). x can fall outside the world, because cameraSide
// may return a longitude beyond 180.
std::array<double, 2> worldPixels(const GeoPoint& point, const TransformState& state) {
    const double longitude = cameraSide(point, state).longitude();
    const double world = state.getScale() * 512;
    // The logarithm runs off to infinity at the poles, so the latitude stops where the Mercator
    // world becomes square.
    const double latitude = std::clamp(point.latitude(), -85.0511287798066, 85.0511287798066);
    const double x = world / 360 * (longitude + 180);
    const double y =
        world / 360 *
        (180 - 180 / std::numbers::pi * std::log(std::tan(std::numbers::pi / 4 + latitude * std::numbers::pi / 360)));
    return {x, y};
}

ScreenPoint screenPosition(const GeoPoint& point, const TransformState& state) {
    return state.latLngToScreenCoordinate(cameraSide(point, state));
}

// GL takes float matrices; the products are worked out in double and narrowed only here, at
// upload.
std::array<float, 16> floats(const mat4& matrix) {
    std::array<float, 16> out{};
    for (std::size_t i = 0; i < 16; ++i)
        out[i] = float(matrix[i]);
    return out;
}

void compile(const gl::GlFunctions& f, gl::GLuint program, gl::GLuint shader, const char* source) {
    f.glShaderSource(shader, 1, &source, nullptr);
    f.glCompileShader(shader);
    f.glAttachShader(program, shader);
}

}  // namespace

// `c` squared gives the sine squared as 1 - c * c, and `g` is the ellipsoid's correction for it.
// At latitude 0, c and g are both 1, which gives 110574.28 and 111319.49, the values perDegree
// starts with. Towards a pole the second result shrinks to almost nothing, as the meridians meet.
std::array<double, 2> metresPerDegree(double latitude) {
    const double c = std::cos(latitude * std::numbers::pi / 180);
    const double g = 1 / (1 - 0.0066943799901413165 * (1 - c * c));
    const double h = std::sqrt(g) * 111319.49079327357;
    return {g * h * 0.9933056200098587, c * h};
}

// A null image gives size 0, so hasImage turns false, while `changed` still makes the next draw
// empty the texture. The ratio falls back to 1 because rebuildPuck divides by it.
void LocationIndicatorTexture::setImage(std::shared_ptr<const style::Image::Impl> image) {
    changed = true;
    shown = image;
    width = image ? image->image.size.width : 0;
    height = image ? image->image.size.height : 0;
    pixelRatio = image ? image->pixelRatio : 1;
    pending = std::move(image);
}

// Two missing images count as equal, so a name without an image is not set again on each frame.
bool LocationIndicatorTexture::shows(const std::shared_ptr<const style::Image::Impl>& image) const {
    // By control block: an image freed since keeps its block alive through `shown`, so no other takes its place.
    return !shown.owner_before(image) && !image.owner_before(shown) && (image != nullptr) == !shown.expired();
}

LocationIndicatorRenderer::LocationIndicatorRenderer() {
    identityMat4(positionTranslation);
    identityMat4(positionMatrix);
    identityMat4(quadMatrix);
}

// The GL objects are held as plain numbers and are not freed here, so release has to run first.
LocationIndicatorRenderer::~LocationIndicatorRenderer() = default;

// False until the initialise of some indicator has found the extension; nothing sets it back.
bool LocationIndicatorRenderer::anisotropicFilteringAvailable() {
    return anisotropicFiltering.load();
}

// An unknown name gives a shared empty pointer, so the returned reference is valid either way.
// Records are not erased from the map, and its nodes do not move when others are added.
const std::shared_ptr<LocationIndicatorTexture>& LocationIndicatorRenderer::textureFor(const std::string& name) const {
    static const std::shared_ptr<LocationIndicatorTexture> none;
    const auto found = textures.find(name);
    return found == textures.end() ? none : found->second;
}

// Finds or makes the record for a name, points `slot` at it and tells whether its image was set
// anew. Slots with the same name share one record, and with it one texture and one `changed` flag,
// so a new image is uploaded once.
bool LocationIndicatorRenderer::refreshTexture(const std::string& name,
                                               std::shared_ptr<LocationIndicatorTexture>& slot) {
    const auto lookUp = [&]() -> std::shared_ptr<const style::Image::Impl> {
        if (name.empty() || !current.imageStore)
            return nullptr;
        const auto image = current.imageStore->getSharedImage(name);
        return image ? image->baseImpl().shared() : nullptr;
    };
    bool changed = false;
    auto found = textures.find(name);
    if (found != textures.end()) {
        // Looked up again on each call, since the store may hold another image under the same name
        // by now.
        auto image = lookUp();
        if (!found->second->shows(image)) {
            found->second->setImage(std::move(image));
            changed = true;
        }
    } else {
        auto record = std::make_shared<LocationIndicatorTexture>();
        if (!name.empty() && current.imageStore) {
            record->setImage(lookUp());
            changed = true;
        }
        found = textures.emplace(name, std::move(record)).first;
    }
    slot = found->second;
    return changed;
}

// Expects the position, bearing, radius, sizes and image names to be set already; only the camera
// fields and the image store are filled in here. Its results are what render and collectHitFeature
// read.
void LocationIndicatorRenderer::prepare(const TransformState& state, RendererImageStore* imageStore) {
    const Size size = state.getSize();
    current.width = size.width;
    current.height = size.height;
    const GeoPoint centre = state.getLatLng();
    current.latitude = centre.latitude();
    current.longitude = centre.longitude();
    current.zoom = state.getZoom();
    current.cameraBearing = state.getBearing() * -180 / std::numbers::pi;
    current.pitch = state.getPitch();
    state.getProjMatrix(current.projectionMatrix, 1, false);
    current.imageStore = imageStore;

    // The previous matrix starts as all zeros, so the first real projection differs from it and
    // causes a full rebuild.
    if (current.projectionMatrix != previous.projectionMatrix)
        rebuildAll = true;
    if (!(current.position == previous.position)) {
        rebuildAll = true;
        // Depends on latitude alone, so it is renewed only when the position moves, and before the
        // circle below uses it.
        perDegree = metresPerDegree(current.position.latitude());
    } else if (current.bearing != previous.bearing || current.tiltDisplacement != previous.tiltDisplacement ||
               current.perspectiveCompensation != previous.perspectiveCompensation ||
               current.bearingImageSize != previous.bearingImageSize || current.topImageSize != previous.topImageSize ||
               current.shadowImageSize != previous.shadowImageSize) {
        rebuildQuads = true;
    }
    // NaN is unequal even to itself, so an unknown radius sets this flag on each frame; the
    // rebuild then ends early.
    if (current.accuracyRadius != previous.accuracyRadius)
        rebuildCircle = true;
    // The call stands left of the || so that it runs even when a rebuild is already due; the other
    // way round the slot would not be refreshed.
    rebuildQuads = refreshTexture(bearingImageName, bearingTexture) || rebuildQuads;
    rebuildQuads = refreshTexture(shadowImageName, shadowTexture) || rebuildQuads;
    rebuildQuads = refreshTexture(topImageName, topTexture) || rebuildQuads;

    // Moving the origin to the position keeps the vertices small. At scale 2^20 the world is 2^29
    // pixels wide, and floats in its eastern half are 32 pixels apart, too coarse for an image
    // corner.
    const auto world = worldPixels(current.position, state);
    identityMat4(positionTranslation);
    translateMat4(positionTranslation, positionTranslation, world[0], world[1], 0);
    multiplyMat4(positionMatrix, current.projectionMatrix, positionTranslation);

    // Both rebuilds come after the matrices and the textures: rebuildPuck copies positionMatrix
    // and reads the image sizes.
    if (rebuildAll || rebuildCircle)
        rebuildAccuracyCircle(state);
    if (rebuildAll || rebuildQuads)
        rebuildPuck(state);
    rebuildAll = rebuildCircle = rebuildQuads = false;
    previous = current;
    featureChanged = true;
}

void LocationIndicatorRenderer::rebuildAccuracyCircle(const TransformState& state) {
    const GeoPoint& position = current.position;
    const auto centre = worldPixels(position, state);
    const double r = current.accuracyRadius;
    circle = {};
    // NaN (a host without an accuracy fix) or an endless radius has no ring; nothing is drawn for it.
    if (!std::isfinite(r))
        return;
    // Point 0 of the fan is the centre, left at (0, 0), and the 72 ring points follow it. The step
    // is 360 / 71, so the last point (71 * 5.0704226 = 360) falls on the first and closes the
    // ring. Angle 0 points north and 90 east; 100 m at the equator is about 0.0009 degrees.
    for (int i = 0; i < 72; ++i) {
        const double a = double(float(i) * 5.0704226f) * std::numbers::pi / 180;
        // A ring over a pole is held at the pole.
        const GeoPoint ring(std::clamp(position.latitude() + r * std::cos(a) / perDegree[0], -90.0, 90.0),
                            position.longitude() + r * std::sin(a) / perDegree[1]);
        const auto p = worldPixels(ring, state);
        circle[std::size_t(2 + 2 * i)] = float(p[0] - centre[0]);
        circle[std::size_t(3 + 2 * i)] = float(p[1] - centre[1]);
    }
}

// Works out the corners of the three squares on the ground, in world pixels from the position,
// with the camera's tilt and distance taken into account.
void LocationIndicatorRenderer::rebuildPuck(const TransformState& state) {
    quadMatrix = positionMatrix;
    const double pitch = state.getPitch();
    const GeoPoint& position = current.position;

    const ScreenPoint screen = screenPosition(position, state);
    // Two screen rows in the indicator's column, taken back to the ground, give the ground
    // direction in which screen y grows. It is made a unit vector; if both land on one spot it
    // stays (0, 0) and the images are not shifted.
    const auto a = worldPixels(state.screenCoordinateToLatLng({screen.x, 1}), state);
    const auto b = worldPixels(state.screenCoordinateToLatLng({screen.x, 2}), state);
    double dx = b[0] - a[0], dy = b[1] - a[1];
    const double length = std::hypot(dx, dy);
    if (length > 0) {
        dx /= length;
        dy /= length;
    }

    const auto p = worldPixels(position, state);
    const auto q = worldPixels(state.screenCoordinateToLatLng({screen.x - 1, screen.y}), state);
    // The ground distance, in world pixels, that one screen pixel covers at the indicator. The
    // clamp keeps extreme views from shrinking or blowing up the images.
    const double o = std::clamp(std::hypot(p[0] - q[0], p[1] - q[1]), 0.8, 100.1);
    const double pc = current.perspectiveCompensation;
    // Blends between a fixed size on the ground (compensation 0, scale 1) and a fixed size on
    // screen (compensation 1, scale `o`). With 0.85 and o = 2 the scale is 0.15 + 1.7 = 1.85.
    const double scale = 1 - pc + o * pc;

    // Distance from centre to corner of a square whose side comes from the image's width alone. A
    // 64 pixel image of ratio 2 at size 1 and scale 1 has side 32 and half diagonal 22.6; without
    // an image it is 0 and the square shrinks to a point.
    const auto halfDiagonal = [&](const std::shared_ptr<LocationIndicatorTexture>& slot, float size) {
        const double side = slot && slot->hasImage() ? slot->width / slot->pixelRatio : 0;
        return side * size * std::numbers::sqrt2 * 0.5 * scale;
    };
    const double hb = halfDiagonal(bearingTexture, current.bearingImageSize);
    const double hs = halfDiagonal(shadowTexture, current.shadowImageSize);
    const double ht = halfDiagonal(topTexture, current.topImageSize);
    // The shadow moves by -d and the top image by +d along the direction found above, while the
    // bearing image stays. Pitch is in radians: 0.5 with a displacement of 10 and scale 1 gives d
    // = 5, so the two end up 10 apart. Seen straight down, d is 0.
    const double d = pitch * current.tiltDisplacement * scale;

    // An unknown heading (NaN) turns nothing, so the images stay on screen.
    const float bearing = std::isfinite(float(current.bearing)) ? float(current.bearing) : 0.0f;
    // Corner directions, clockwise from north: bottom left, top left, top right, bottom right. The
    // order must match textureCoordinates. With bearing 0 and half diagonal 22.6, 225 degrees
    // gives (-16, 16), which is south-west as y grows southwards.
    const float bases[4] = {225, 315, 45, 135};
    for (std::size_t k = 0; k < 4; ++k) {
        // fmod keeps the sign of its first operand: bearing -300 turns 225 into -75, which becomes
        // 285.
        float angle = std::fmod(bases[k] + bearing, 360.0f);
        if (angle < 0)
            angle += 360.0f;
        const double s = std::sin(double(angle) * std::numbers::pi / 180);
        const double c = std::cos(double(angle) * std::numbers::pi / 180);
        bearingQuad[2 * k] = float(hb * s);
        bearingQuad[2 * k + 1] = float(-hb * c);
        shadowQuad[2 * k] = float(-d * dx + hs * s);
        shadowQuad[2 * k + 1] = float(-d * dy - hs * c);
        topQuad[2 * k] = float(d * dx + ht * s);
        topQuad[2 * k + 1] = float(d * dy - ht * c);
    }
}

// Runs at the first render, when the context is current, and keeps the context for release to use.
void LocationIndicatorRenderer::initialise(gl::GlContext& glContext) {
    context = &glContext;
    const auto& f = glContext.functions();
    // A core profile context refuses this query with an error and a null string; filtering then
    // stays as it was.
    const auto* extensions = reinterpret_cast<const char*>(f.glGetString(GL_EXTENSIONS));
    if (f.glGetError() == GL_NO_ERROR && extensions &&
        std::strstr(extensions, "GL_EXT_texture_filter_anisotropic") != nullptr)
        anisotropicFiltering = true;

    const auto build = [&](Program& program, const char* vertex, const char* fragment) {
        program.program = f.glCreateProgram();
        program.vertex = f.glCreateShader(GL_VERTEX_SHADER);
        compile(f, program.program, program.vertex, vertex);
        program.fragment = f.glCreateShader(GL_FRAGMENT_SHADER);
        compile(f, program.program, program.fragment, fragment);
        f.glLinkProgram(program.program);
    };
    build(solid, solidVertex, solidFragment);
    // A program that did not link gives location -1, which the draws test before they use it.
    solidPosition = f.glGetAttribLocation(solid.program, "a_pos");
    solidColor = f.glGetUniformLocation(solid.program, "u_color");
    solidMatrix = f.glGetUniformLocation(solid.program, "u_matrix");
    build(textured, texturedVertex, texturedFragment);
    texturedPosition = f.glGetAttribLocation(textured.program, "a_pos");
    texturedCoordinates = f.glGetAttribLocation(textured.program, "a_texCoord");
    texturedImage = f.glGetUniformLocation(textured.program, "u_image");
    texturedMatrix = f.glGetUniformLocation(textured.program, "u_matrix");

    // The texture corners are the same for the three images, so one buffer filled once serves them
    // all.
    f.glGenBuffers(1, &texCoordBuffer.name);
    f.glBindBuffer(GL_ARRAY_BUFFER, texCoordBuffer.name);
    f.glBufferData(GL_ARRAY_BUFFER, sizeof(textureCoordinates), textureCoordinates, GL_STATIC_DRAW);
    f.glBindBuffer(GL_ARRAY_BUFFER, 0);
    texCoordBuffer.bytes = sizeof(textureCoordinates);
    texCoordBuffer.vertices = 4;
    initialised = true;
}

// Does nothing on a context that is not GL. Prepare has to come first, since the matrices, corners
// and texture slots come from it.
void LocationIndicatorRenderer::render(FrameDrawContext& frame) {
    auto* glContext = dynamic_cast<gl::GlContext*>(&frame.context);
    if (!glContext)
        return;
    const auto& f = glContext->functions();
    // The attribute calls below change whichever vertex array is bound, so the default one is
    // chosen to leave those of other layers alone.
    glContext->state().bindVertexArray(0);
    glContext->applyDepthMode(frame.depthModeForSublayer(0, false));
    glContext->applyStencilMode(gfx::StencilMode::disabled());
    glContext->applyColorMode(frame.colorModeForRenderPass());
    glContext->applyCullFaceMode({});
    if (!initialised)
        initialise(*glContext);

    const Color& fill = current.fillColor;
    const Color& border = current.borderColor;
    // One visible colour is enough to get in; with a transparent fill the fan is still drawn, in
    // that colour, and the outline follows from the same buffer.
    if (std::isfinite(current.accuracyRadius) && current.accuracyRadius > 0 && (fill.a != 0 || border.a != 0) && solidPosition >= 0) {
        f.glUseProgram(solid.program);
        const float fillColour[4] = {fill.r, fill.g, fill.b, fill.a};
        f.glUniform4fv(solidColor, 1, fillColour);
        const auto matrix = floats(positionMatrix);
        f.glUniformMatrix4fv(solidMatrix, 1, GL_FALSE, matrix.data());
        if (!circleBuffer.name)
            f.glGenBuffers(1, &circleBuffer.name);
        f.glBindBuffer(GL_ARRAY_BUFFER, circleBuffer.name);
        f.glBufferData(GL_ARRAY_BUFFER, sizeof(circle), circle.data(), GL_STATIC_DRAW);
        circleBuffer.bytes = sizeof(circle);
        circleBuffer.vertices = 73;
        f.glEnableVertexAttribArray(gl::GLuint(solidPosition));
        f.glVertexAttribPointer(gl::GLuint(solidPosition), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        f.glDrawArrays(GL_TRIANGLE_FAN, 0, 73);
        if (border.a > 0) {
            const float borderColour[4] = {border.r, border.g, border.b, border.a};
            f.glUniform4fv(solidColor, 1, borderColour);
            f.glLineWidth(1.0f);
            // Skips the centre at index 0. A plain strip is enough, because the last ring point
            // repeats the first.
            f.glDrawArrays(GL_LINE_STRIP, 1, 72);
        }
        f.glDisableVertexAttribArray(gl::GLuint(solidPosition));
        f.glBindBuffer(GL_ARRAY_BUFFER, 0);
        f.glUseProgram(0);
    }

    // The order is the stacking: shadow lowest, then the bearing image, then the top image.
    drawImage(*glContext, shadowBuffer, shadowQuad, shadowTexture);
    drawImage(*glContext, bearingBuffer, bearingQuad, bearingTexture);
    drawImage(*glContext, topBuffer, topQuad, topTexture);

    frame.backend.defaultSurface().getResource().bind();
    // The calls above went around the state cache.
    glContext->markStateDirty();
}

void LocationIndicatorRenderer::drawImage(gl::GlContext& glContext, Buffer& buffer, const Corners& corners,
                                          const std::shared_ptr<LocationIndicatorTexture>& slot) {
    // An image that has just been taken away still passes once, so that its texture is emptied;
    // its corners have already met in one point. After that the slot returns here.
    if (!slot || (!slot->changed && !slot->hasImage()))
        return;
    const auto& f = glContext.functions();
    f.glUseProgram(textured.program);
    if (slot->texture == 0)
        f.glGenTextures(1, &slot->texture);
    if (slot->changed) {
        slot->changed = false;
        f.glBindTexture(GL_TEXTURE_2D, slot->texture);
        const PremultipliedRgbaImage* pixels = slot->pending ? &slot->pending->image : nullptr;
        if (pixels && pixels->size.width != 0 && pixels->size.height != 0 && pixels->data) {
            f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, gl::GLsizei(pixels->size.width), gl::GLsizei(pixels->size.height),
                           0, GL_RGBA, GL_UNSIGNED_BYTE, pixels->data.get());
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // This filter reads mipmaps, and a texture without them would be incomplete, so
            // glGenerateMipmap has to follow each upload.
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            f.glGenerateMipmap(GL_TEXTURE_2D);
            // Keeps the squares sharp when the map is tilted and they are seen at a flat angle.
            if (anisotropicFiltering)
                f.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 16.0f);
        } else {
            f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        f.glBindTexture(GL_TEXTURE_2D, 0);
        // glTexImage2D has copied the pixels, so the record's hold on the image can end; `shown`
        // still tells which image it was.
        slot->pending.reset();
    }
    f.glActiveTexture(GL_TEXTURE0);
    f.glBindTexture(GL_TEXTURE_2D, slot->texture);
    f.glUniform1i(texturedImage, 0);
    const auto matrix = floats(quadMatrix);
    f.glUniformMatrix4fv(texturedMatrix, 1, GL_FALSE, matrix.data());

    if (!buffer.name)
        f.glGenBuffers(1, &buffer.name);
    f.glBindBuffer(GL_ARRAY_BUFFER, buffer.name);
    f.glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners.data(), GL_STATIC_DRAW);
    buffer.bytes = sizeof(corners);
    buffer.vertices = 4;
    if (texturedPosition >= 0 && texturedCoordinates >= 0) {
        f.glEnableVertexAttribArray(gl::GLuint(texturedPosition));
        f.glVertexAttribPointer(gl::GLuint(texturedPosition), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        // glVertexAttribPointer remembers the buffer bound when it is called, so the positions
        // keep reading from `buffer` after this switch.
        f.glBindBuffer(GL_ARRAY_BUFFER, texCoordBuffer.name);
        f.glEnableVertexAttribArray(gl::GLuint(texturedCoordinates));
        f.glVertexAttribPointer(gl::GLuint(texturedCoordinates), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        f.glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        f.glDisableVertexAttribArray(gl::GLuint(texturedPosition));
        f.glDisableVertexAttribArray(gl::GLuint(texturedCoordinates));
    }
    f.glBindTexture(GL_TEXTURE_2D, 0);
    f.glBindBuffer(GL_ARRAY_BUFFER, 0);
    f.glUseProgram(0);
}

// prepare raises featureChanged, so the feature is rebuilt at most once per prepare and further
// calls hand out the same objects. Without a bearing image there is no footprint and nothing is
// added.
void LocationIndicatorRenderer::collectHitFeature(RenderLayer::HitFeatures& features) {
    if (featureChanged) {
        featureChanged = false;
        footprint.reset();
        if (bearingTexture && (bearingTexture->hasImage() || bearingTexture->changed)) {
            // New objects, so that lists collected before keep what they were given.
            auto feature = std::make_shared<GeoFeature>();
            // The feature holds longitude and latitude, while the footprint below is in world
            // pixels.
            feature->geometry = Point<double>(current.position.longitude(), current.position.latitude());
            hitFeature = std::move(feature);
            LinearRing<double> ring;
            for (std::size_t k = 0; k < 4; ++k) {
                vec4 corner{bearingQuad[2 * k], bearingQuad[2 * k + 1], 0, 1};
                // Takes the corner from position-relative to world pixels; the cast then drops the
                // fraction, so 300.9 becomes 300.
                transformVec4(corner, corner, positionTranslation);
                ring.emplace_back(double(std::int64_t(corner[0])), double(std::int64_t(corner[1])));
            }
            // A polygon ring has to end on its first point, which makes five points for four
            // corners.
            ring.push_back(ring.front());
            footprint = std::make_shared<GeoGeometry>(Polygon<double>{std::move(ring)});
        }
    }
    if (footprint)
        features.emplace_back(hitFeature, footprint);
}

// When the context is not lost it must be current here, as the deletes go straight to GL.
void LocationIndicatorRenderer::release(bool contextLost) {
    if (!contextLost && initialised && context) {
        const auto& f = context->functions();
        for (const auto& [name, record] : textures) {
            if (record->texture)
                f.glDeleteTextures(1, &record->texture);
        }
        for (Buffer* b : {&circleBuffer, &shadowBuffer, &bearingBuffer, &topBuffer, &texCoordBuffer}) {
            if (b->name)
                f.glDeleteBuffers(1, &b->name);
        }
        for (Program* p : {&solid, &textured}) {
            f.glDetachShader(p->program, p->vertex);
            f.glDetachShader(p->program, p->fragment);
            f.glDeleteShader(p->vertex);
            f.glDeleteShader(p->fragment);
            f.glDeleteProgram(p->program);
        }
    }
    // Names are cleared in both cases, since in another context the same numbers could belong to
    // other objects. With `initialised` false, a second release deletes nothing.
    for (const auto& [name, record] : textures)
        record->texture = 0;
    circleBuffer = shadowBuffer = bearingBuffer = topBuffer = texCoordBuffer = Buffer{};
    solid = textured = Program{};
    initialised = false;
    context = nullptr;
}

}  // namespace vdr
