#pragma once

#include <vdr/gl/types.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/image.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/mat4.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vdr {

class RendererImageStore;
class TransformState;
struct FrameDrawContext;
namespace gl {
class GlContext;
}  // namespace gl

// Metres per degree of latitude and of longitude at a latitude, on WGS 84.
std::array<double, 2> metresPerDegree(double latitude);

// What one frame of a location indicator is drawn from; prepare compares it with the last frame's.
struct LocationIndicatorFrameParams {
    double width = 0, height = 0;
    double latitude = 0, longitude = 0;
    double zoom = 0;
    // Degrees, clockwise.
    double cameraBearing = 0;
    // Radians.
    double pitch = 0;
    mat4 projectionMatrix{};
    RendererImageStore* imageStore = nullptr;
    double bearing = 0;
    GeoPoint position;
    double accuracyRadius = 0;
    Color fillColor{1, 1, 1, 1};
    Color borderColor{1, 1, 1, 1};
    float bearingImageSize = 1, topImageSize = 1, shadowImageSize = 1;
    float tiltDisplacement = 0;
    float perspectiveCompensation = 0.85f;
};

// One image the indicator draws, with its GL texture; made once per image name.
struct LocationIndicatorTexture {
    // Points the record at another image (or none); the pixels are held until the next upload.
    void setImage(std::shared_ptr<const style::Image::Impl> image);
    bool shows(const std::shared_ptr<const style::Image::Impl>& image) const;
    bool hasImage() const { return width != 0 && height != 0; }

    gl::GLuint texture = 0;
    std::shared_ptr<const style::Image::Impl> pending;
    // After the upload only the image's identity is kept, to see a change.
    std::weak_ptr<const style::Image::Impl> shown;
    std::uint32_t width = 0, height = 0;
    float pixelRatio = 1;
    bool changed = false;
};

// The GL state and geometry of one location indicator: an accuracy disc and
// up to three textured squares, drawn with two small programs of its own.
// Render thread only, with the layer's GL context current while it draws.
class LocationIndicatorRenderer {
public:
    using Corners = std::array<float, 8>;

    LocationIndicatorRenderer();
    ~LocationIndicatorRenderer();

    // Fills the camera fields and rebuilds what the changes since the last frame need.
    void prepare(const TransformState& state, RendererImageStore* imageStore);
    void render(FrameDrawContext& frame);
    void collectHitFeature(RenderLayer::HitFeatures& features);
    // Deletes the GL objects while the context lives; afterwards only forgets their names.
    void release(bool contextLost);

    LocationIndicatorFrameParams current;
    std::string shadowImageName, bearingImageName, topImageName;

    const std::array<float, 146>& circleVertices() const { return circle; }
    const Corners& shadowCorners() const { return shadowQuad; }
    const Corners& bearingCorners() const { return bearingQuad; }
    const Corners& topCorners() const { return topQuad; }
    const std::array<double, 2>& getMetresPerDegree() const { return perDegree; }
    const std::shared_ptr<LocationIndicatorTexture>& textureFor(const std::string& name) const;
    static bool anisotropicFilteringAvailable();

private:
    struct Buffer {
        gl::GLuint name = 0;
        std::size_t bytes = 0;
        std::size_t vertices = 0;
    };
    struct Program {
        gl::GLuint program = 0, vertex = 0, fragment = 0;
    };

    bool refreshTexture(const std::string& name, std::shared_ptr<LocationIndicatorTexture>& slot);
    void rebuildAccuracyCircle(const TransformState& state);
    void rebuildPuck(const TransformState& state);
    void initialise(gl::GlContext& context);
    void drawImage(gl::GlContext& context, Buffer& buffer, const Corners& corners,
                   const std::shared_ptr<LocationIndicatorTexture>& slot);

    std::map<std::string, std::shared_ptr<LocationIndicatorTexture>> textures;
    Program solid, textured;
    gl::GLint solidPosition = -1, solidColor = -1, solidMatrix = -1;
    gl::GLint texturedPosition = -1, texturedCoordinates = -1, texturedImage = -1, texturedMatrix = -1;
    Buffer circleBuffer, shadowBuffer, bearingBuffer, topBuffer, texCoordBuffer;
    std::shared_ptr<LocationIndicatorTexture> shadowTexture, bearingTexture, topTexture;
    std::array<float, 146> circle{};
    Corners shadowQuad{}, bearingQuad{}, topQuad{};
    std::array<double, 2> perDegree{110574.27582159435, 111319.49079327357};
    mat4 positionTranslation{};
    mat4 positionMatrix{};
    mat4 quadMatrix{};
    bool rebuildAll = false, rebuildCircle = false, rebuildQuads = false;
    LocationIndicatorFrameParams previous;
    bool featureChanged = false;
    std::shared_ptr<GeoFeature> hitFeature = std::make_shared<GeoFeature>();
    std::shared_ptr<GeoGeometry> footprint = std::make_shared<GeoGeometry>();
    bool initialised = false;
    gl::GlContext* context = nullptr;
};

}  // namespace vdr
