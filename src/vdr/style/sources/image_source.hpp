/*
 * Declares a source that pairs one picture with four corner points and keeps both in an immutable
 * Impl. The source holds the URL, the request and the weak handles; the Impl holds what is drawn.
 * Changing the corners or receiving a picture builds a new Impl from the current one, so a reader
 * still holding the older one sees no change.
 */
#pragma once

#include <vdr/style/sources/source.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace vdr {
class RequestHandle;
class Response;
}  // namespace vdr

namespace vdr::style {

// One image placed on the map by its four corners. Map thread only; the image
// is decoded there and shared with the renderer through the Impl.
class ImageSource final : public Source {
public:
    class Impl;

    ImageSource(std::string id, std::array<GeoPoint, 4> coordinates);
    ~ImageSource() override;

    void loadDescription(FileSource& fileSource) override;
    bool supportsLayerType(const LayerTypeInfo* info) const override;
    WeakHandle<Source> makeWeakPtr() override { return weakFactory.weakHandle(); }
    Mutable<Source::Impl> createMutable() const override;

    void setURL(const std::string& url);
    std::optional<std::string> getURL() const { return url; }
    void setCoordinates(const std::array<GeoPoint, 4>& coordinates);

    // Refers into the current Impl, so don't keep it across a change that replaces the Impl.
    const Impl& imageImpl() const;

private:
    void onResponse(const Response& response);

    std::optional<std::string> url;
    std::unique_ptr<RequestHandle> request;
    WeakHandleFactory<Source> weakFactory{this};
};

class ImageSource::Impl : public Source::Impl {
public:
    Impl(std::string id, std::array<GeoPoint, 4> coordinates);
    Impl(const Impl& other, std::array<GeoPoint, 4> coordinates);
    Impl(const Impl& other, PremultipliedRgbaImage image);
    Impl(const Impl&) = default;

    std::optional<std::string> getAttribution() const override { return std::nullopt; }

    std::shared_ptr<const PremultipliedRgbaImage> getImage() const { return image; }
    std::array<GeoPoint, 4> getCoordinates() const { return coordinates; }

private:
    std::array<GeoPoint, 4> coordinates;
    // Null until a first image has been decoded; copies of the Impl share it.
    std::shared_ptr<const PremultipliedRgbaImage> image;
};

}  // namespace vdr::style
