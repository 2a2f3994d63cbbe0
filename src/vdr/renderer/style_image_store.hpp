#pragma once

#include <vdr/style/renderer_image_store.hpp>
#include <vdr/util/unordered_map.hpp>
#include <vdr/util/weak_handle.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vdr {

class RendererImageStoreObserver;

// The style's images on the render side. Tiles ask for images through their
// ImageConsumer; ids the store lacks are reported once to the observer, and
// the request waits until the host has answered for each of them. Owned by the
// render scene; every operation takes one recursive lock, so tiles on the
// render thread and host answers from other threads may reach it.
class StyleImageStore final : public RendererImageStore {
public:
    // Bytes of requested images above which images no consumer needs are reported.
    static constexpr std::uint32_t unusedImagesLimit = 819200;

    StyleImageStore();
    ~StyleImageStore() override;

    // Null restores the observer that answers every missing image at once.
    void setObserver(RendererImageStoreObserver* observer);
    void setLoaded(bool loaded);
    bool isLoaded() const;

    void addImage(StyleImagePtr image);
    // Whether the size changed; an image of the same size gets a new version.
    bool updateImage(StyleImagePtr image);
    void removeImage(const std::string& id);
    // Whether a tile asked for the id and was answered without it.
    bool wasReportedMissing(const std::string& id) const;
    const style::Image* getImage(const std::string& id) const;

    std::set<std::string> getAvailableImages() const override;
    void getImages(ImageConsumer& consumer, std::pair<ImageRequestSet, std::uint64_t> request) override;
    StyleImagePtr getSharedImage(const std::string& id) const override;
    void removeRequestor(ImageConsumer& consumer) override;
    std::vector<std::pair<std::string, std::uint32_t>> getUpdatedImageVersions() const override;

    // Answers the requests whose missing images the host has all answered.
    void resolvePendingRequests();
    void reportUnusedImages();
    void releaseUnusedImagesOverLimit();

    std::uint32_t requestedBytes() const;

private:
    using Request = std::pair<ImageRequestSet, std::uint64_t>;

    void dropRequest(ImageConsumer& consumer);
    void checkMissingAndNotify(ImageConsumer& consumer, const Request& request);
    void notifyRequestor(ImageConsumer& consumer, const Request& request);
    void imageAnswered(const std::string& id);

    vdr::unordered_map<std::string, std::uint32_t> updatedImageVersions;
    bool loaded = false;
    std::map<ImageConsumer*, Request> requestors;
    std::map<ImageConsumer*, Request> missingImageRequestors;
    std::map<std::string, std::set<ImageConsumer*>> requestedImages;
    std::uint32_t requestedImageBytes = 0;
    vdr::unordered_map<std::string, StyleImagePtr> images;
    std::set<std::string> availableImages;
    // Per consumer, the ids reported missing that the host has not answered yet.
    std::map<ImageConsumer*, std::set<std::string>> pending;
    RendererImageStoreObserver* observer;
    mutable std::recursive_mutex lock;
    WeakHandleFactory<StyleImageStore> weakFactory{this};
};

}  // namespace vdr
