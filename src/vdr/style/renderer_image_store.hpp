#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vdr {

namespace style {
class Image;
}  // namespace style

using StyleImagePtr = std::shared_ptr<const style::Image>;
using ImageMap = std::map<std::string, StyleImagePtr>;
using ImageVersionMap = std::map<std::string, std::uint32_t>;
// Image id to image type (icon or pattern).
using ImageRequestSet = std::map<std::string, std::uint8_t>;

class RendererImageStore;

// Receives requested images on its own thread.
class ImageConsumer {
public:
    explicit ImageConsumer(std::shared_ptr<RendererImageStore> store) : imageStore_(std::move(store)) {}
    virtual ~ImageConsumer() = default;
    virtual void onImagesAvailable(ImageMap icons, ImageMap patterns, ImageVersionMap versions,
                                   std::uint64_t imageCorrelationID) = 0;

protected:
    std::shared_ptr<RendererImageStore> imageStore_;
};

// The style images as the renderer holds them. Thread-safe.
class RendererImageStore {
public:
    virtual ~RendererImageStore() = default;
    virtual std::set<std::string> getAvailableImages() const = 0;
    // Answers at once when every image is there, else when they are.
    virtual void getImages(ImageConsumer& consumer, std::pair<ImageRequestSet, std::uint64_t> request) = 0;
    virtual StyleImagePtr getSharedImage(const std::string& id) const = 0;
    virtual void removeRequestor(ImageConsumer& consumer) = 0;
    // (image id, version) of images changed since they were packed.
    virtual std::vector<std::pair<std::string, std::uint32_t>> getUpdatedImageVersions() const = 0;
};

}  // namespace vdr
