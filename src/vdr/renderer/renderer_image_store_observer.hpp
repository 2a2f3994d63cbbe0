#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vdr {

// What the renderer image store tells the host. Called on the render thread
// with the store's lock held, so an observer may call back into the store.
class RendererImageStoreObserver {
public:
    virtual ~RendererImageStoreObserver() = default;
    // done may be called on any thread once the host has supplied the image, or given up.
    virtual void onImageMissing(const std::string& imageID, std::function<void()> done) { done(); }
    virtual void onUnusedImagesRemovable(const std::vector<std::string>& imageIDs) {}
};

}  // namespace vdr
