/*
 * Fetches one image, decodes it on the thread that receives the response, and publishes it in a
 * new Impl alongside the corner coordinates. loadDescription starts the request and onResponse
 * finishes it; setCoordinates swaps only the corners, and setURL clears the loading state so that
 * the next loadDescription fetches again.
 */
#include <vdr/style/sources/image_source.hpp>

#include <vdr/storage/file_source.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/util/image_decoding.hpp>

#include <stdexcept>

namespace vdr::style {

ImageSource::ImageSource(std::string id, std::array<GeoPoint, 4> coordinates)
    : Source(makeMutable<Impl>(std::move(id), coordinates)) {}

ImageSource::~ImageSource() {
    weakFactory.invalidate();
}

const ImageSource::Impl& ImageSource::imageImpl() const {
    return static_cast<const Impl&>(*baseImpl);
}

Mutable<Source::Impl> ImageSource::createMutable() const {
    return makeMutable<Impl>(imageImpl());
}

bool ImageSource::supportsLayerType(const LayerTypeInfo* info) const {
    return tileKindMatches(info, SourceTileKind::Raster);
}

void ImageSource::setURL(const std::string& url_) {
    url = url_;
    if (loaded || request) {
        request.reset();
        loaded = false;
        observer().onSourceDescriptionChanged(*this);
    }
}

void ImageSource::setCoordinates(const std::array<GeoPoint, 4>& coordinates) {
    baseImpl = makeMutable<Impl>(imageImpl(), coordinates);
    observer().onSourceChanged(*this);
}

void ImageSource::loadDescription(FileSource& fileSource) {
    if (!url) {
        loaded = true;
        return;
    }
    // A source loaded without a URL holds no request; setURL then clears the loaded flag, so its
    // first URL still gets fetched.
    if (request || loaded)
        return;
    request = fileSource.request(Resource::image(*url), [this](const Response& response) { onResponse(response); });
}

void ImageSource::onResponse(const Response& response) {
    if (!responseHasData(response, "unexpectedly empty image url"))
        return;
    try {
        // Decoding may throw before the assignment, which leaves the earlier Impl and its image in
        // place; the source is marked loaded all the same.
        baseImpl = makeMutable<Impl>(imageImpl(), decodeImage(*response.data));
    } catch (...) {
        observer().onSourceError(*this, std::current_exception());
    }
    loaded = true;
    observer().onSourceLoaded(*this);
}

ImageSource::Impl::Impl(std::string id_, std::array<GeoPoint, 4> coordinates_)
    : Source::Impl(SourceType::Image, std::move(id_)), coordinates(coordinates_) {}

// Moving the corners shares the decoded pixels instead of copying them.
ImageSource::Impl::Impl(const Impl& other, std::array<GeoPoint, 4> coordinates_)
    : Source::Impl(other), coordinates(coordinates_), image(other.image) {}

ImageSource::Impl::Impl(const Impl& other, PremultipliedRgbaImage image_)
    : Source::Impl(other),
      coordinates(other.coordinates),
      image(std::make_shared<const PremultipliedRgbaImage>(std::move(image_))) {}

}  // namespace vdr::style
