/*
 * Keeps style images by id and hands consumers the ones they request. Until loading is done, a
 * request with absent images is parked in requestors; afterwards each absent id is reported to the
 * observer and noted in pending. imageAnswered strikes the id off, and the request is delivered by
 * the next resolvePendingRequests, not by the answer itself. requestedImages ties reported ids to
 * their consumers, so images without users can be offered for removal. dropRequest,
 * checkMissingAndNotify and notifyRequestor take no lock and need the caller to hold it.
 */
#include <vdr/renderer/style_image_store.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/renderer/renderer_image_store_observer.hpp>
#include <vdr/style/image.hpp>

namespace vdr {

namespace {

// One shared instance stands in when no observer is set, so observer is never null and its calls
// need no check.
RendererImageStoreObserver& nullObserver() {
    static RendererImageStoreObserver observer;
    return observer;
}

// Counts four bytes a pixel: a 24 by 24 image gives 2304.
std::uint32_t imageBytes(const StyleImagePtr& image) {
    const Size size = image->getImage().size;
    return size.width * size.height * 4;
}

}  // namespace

StyleImageStore::StyleImageStore() : observer(&nullObserver()) {}

StyleImageStore::~StyleImageStore() {
    // Answers still on their way find the store gone.
    weakFactory.invalidate();
}

void StyleImageStore::setObserver(RendererImageStoreObserver* observer_) {
    std::lock_guard guard(lock);
    observer = observer_ ? observer_ : &nullObserver();
}

// Only the change from false to true releases parked requests; a repeated value does nothing, and
// false just makes later requests park again.
void StyleImageStore::setLoaded(bool loaded_) {
    std::lock_guard guard(lock);
    if (loaded == loaded_)
        return;
    loaded = loaded_;
    if (!loaded)
        return;
    // The map is emptied before consumers are called, so a request parked during a callback does
    // not disturb this loop.
    auto waiting = std::move(requestors);
    requestors.clear();
    for (const auto& [consumer, request] : waiting)
        checkMissingAndNotify(*consumer, request);
}

bool StyleImageStore::isLoaded() const {
    std::lock_guard guard(lock);
    return loaded;
}

bool StyleImageStore::wasReportedMissing(const std::string& id) const {
    std::lock_guard guard(lock);
    // True from the report until the image is added. removeImage also drops the requestedImages
    // entry, so a removed image does not count as reported until it is requested again.
    return requestedImages.count(id) != 0 && images.count(id) == 0;
}

// The first image under an id wins; replacing one takes updateImage. Waiting consumers are not
// notified here: they are served by setLoaded or resolvePendingRequests.
void StyleImageStore::addImage(StyleImagePtr image) {
    std::lock_guard guard(lock);
    const std::string id = image->getID();
    if (images.contains(id))
        return;
    // requestedImageBytes covers only images that also have an entry in requestedImages;
    // updateImage and removeImage keep to the same rule.
    if (requestedImages.contains(id))
        requestedImageBytes += imageBytes(image);
    availableImages.insert(id);
    images.emplace(id, std::move(image));
}

// Returns true only when an existing image changed size; an unknown id returns false and stores
// nothing.
bool StyleImageStore::updateImage(StyleImagePtr image) {
    std::lock_guard guard(lock);
    const std::string id = image->getID();
    auto it = images.find(id);
    if (it == images.end())
        return false;
    const bool sizeChanged = it->second->getImage().size != image->getImage().size;
    if (sizeChanged) {
        // Swaps the old share for the new one: going from 16 by 16 to 32 by 32 takes off 1024 and
        // adds 4096.
        if (requestedImages.contains(id))
            requestedImageBytes = requestedImageBytes - imageBytes(it->second) + imageBytes(image);
        updatedImageVersions.erase(id);
    } else {
        // The first update of the same size creates the entry at 0 and makes it 1. A change of
        // size erases the entry, so counting starts over.
        ++updatedImageVersions[id];
    }
    it->second = std::move(image);
    return sizeChanged;
}

void StyleImageStore::removeImage(const std::string& id) {
    std::lock_guard guard(lock);
    auto it = images.find(id);
    if (it == images.end())
        return;
    if (auto requested = requestedImages.find(id); requested != requestedImages.end()) {
        requestedImageBytes -= imageBytes(it->second);
        requestedImages.erase(requested);
    }
    images.erase(it);
    availableImages.erase(id);
    updatedImageVersions.erase(id);
}

// The pointer is used after the lock is released, so it must not be kept across an updateImage or
// removeImage of this id.
const style::Image* StyleImageStore::getImage(const std::string& id) const {
    std::lock_guard guard(lock);
    auto it = images.find(id);
    return it == images.end() ? nullptr : it->second.get();
}

StyleImagePtr StyleImageStore::getSharedImage(const std::string& id) const {
    std::lock_guard guard(lock);
    auto it = images.find(id);
    return it == images.end() ? nullptr : it->second;
}

std::set<std::string> StyleImageStore::getAvailableImages() const {
    std::lock_guard guard(lock);
    return availableImages;
}

std::vector<std::pair<std::string, std::uint32_t>> StyleImageStore::getUpdatedImageVersions() const {
    std::lock_guard guard(lock);
    return {updatedImageVersions.begin(), updatedImageVersions.end()};
}

std::uint32_t StyleImageStore::requestedBytes() const {
    std::lock_guard guard(lock);
    return requestedImageBytes;
}

void StyleImageStore::getImages(ImageConsumer& consumer, std::pair<ImageRequestSet, std::uint64_t> request) {
    std::lock_guard guard(lock);
    // An earlier request of the same consumer is replaced; its unanswered ids stay pending.
    dropRequest(consumer);
    if (loaded) {
        checkMissingAndNotify(consumer, request);
        return;
    }
    // Before loading is done an absent image may simply not have been added yet, so nothing is
    // reported. One absent id parks the whole request; a request with all its images present is
    // answered at once.
    for (const auto& [id, kind] : request.first) {
        if (!images.contains(id)) {
            requestors.emplace(&consumer, std::move(request));
            return;
        }
    }
    notifyRequestor(consumer, request);
}

// The maps hold consumers as raw pointers, so a consumer must be removed here before it is
// destroyed, or a later delivery would call through a dangling pointer.
void StyleImageStore::removeRequestor(ImageConsumer& consumer) {
    std::lock_guard guard(lock);
    dropRequest(consumer);
    // The consumer is going away; a later one at the same address starts clean.
    pending.erase(&consumer);
}

void StyleImageStore::dropRequest(ImageConsumer& consumer) {
    requestors.erase(&consumer);
    missingImageRequestors.erase(&consumer);
    // Entries stay even when their set becomes empty: that is how reportUnusedImages recognises an
    // image without users.
    for (auto& [id, consumers] : requestedImages)
        consumers.erase(&consumer);
}

void StyleImageStore::checkMissingAndNotify(ImageConsumer& consumer, const Request& request) {
    std::vector<std::string> missing;
    for (const auto& [id, kind] : request.first) {
        if (!images.contains(id))
            missing.push_back(id);
    }
    if (missing.empty()) {
        // Registers the consumer as a user only of images that were once reported missing; others
        // have no entry and are never offered for removal.
        for (const auto& [id, kind] : request.first) {
            if (auto it = requestedImages.find(id); it != requestedImages.end())
                it->second.insert(&consumer);
        }
        notifyRequestor(consumer, request);
        return;
    }

    missingImageRequestors.emplace(&consumer, request);
    for (const std::string& id : missing) {
        auto it = requestedImages.find(id);
        if (it != requestedImages.end()) {
            std::set<ImageConsumer*>& consumers = it->second;
            if (!consumers.empty()) {
                // One consumer is enough to check, because an answer strikes the id from all the
                // consumers in this set together.
                auto first = pending.find(*consumers.begin());
                if (first != pending.end() && first->second.contains(id)) {
                    // Already reported and not answered yet: wait with the others.
                    pending[&consumer].insert(id);
                    consumers.insert(&consumer);
                    continue;
                }
            }
            // Reported again: this consumer waits for the new answer as the first ones did.
            consumers.insert(&consumer);
            pending[&consumer].insert(id);
        } else {
            requestedImages[id].insert(&consumer);
            pending[&consumer].insert(id);
        }

        // The id is captured by value because the list of missing ids is gone by the time the
        // answer arrives.
        auto done = Scheduler::current()->makeScheduledCallback([handle = weakFactory.weakHandle(), id] {
            if (auto store = handle.lock())
                store->imageAnswered(id);
        });
        observer->onImageMissing(id, std::move(done));
    }
}

// An answer counts whether or not the image was added. With a and b pending, answering a leaves b;
// answering b erases the consumer's entry, which makes its request ready.
void StyleImageStore::imageAnswered(const std::string& id) {
    std::lock_guard guard(lock);
    auto it = requestedImages.find(id);
    if (it == requestedImages.end())
        return;
    for (ImageConsumer* consumer : it->second) {
        if (auto own = pending.find(consumer); own != pending.end()) {
            own->second.erase(id);
            if (own->second.empty())
                pending.erase(own);
        }
    }
}

void StyleImageStore::notifyRequestor(ImageConsumer& consumer, const Request& request) {
    ImageMap icons;
    ImageMap patterns;
    ImageVersionMap versions;
    // Kind 0 goes to the icons, any other kind to the patterns. Ids still absent are left out, so
    // a consumer may get fewer images than it asked for; request.second is passed back unchanged.
    for (const auto& [id, kind] : request.first) {
        auto it = images.find(id);
        if (it == images.end())
            continue;
        (kind != 0 ? patterns : icons).emplace(id, it->second);
        if (auto version = updatedImageVersions.find(id); version != updatedImageVersions.end())
            versions.emplace(id, version->second);
    }
    consumer.onImagesAvailable(std::move(icons), std::move(patterns), std::move(versions), request.second);
}

void StyleImageStore::resolvePendingRequests() {
    std::lock_guard guard(lock);
    // Ready requests are taken out first and delivered after the walk, so a consumer asking again
    // from its callback cannot invalidate the iterator.
    std::vector<std::pair<ImageConsumer*, Request>> ready;
    for (auto it = missingImageRequestors.begin(); it != missingImageRequestors.end();) {
        if (!pending.contains(it->first)) {
            ready.emplace_back(it->first, std::move(it->second));
            it = missingImageRequestors.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [consumer, request] : ready)
        notifyRequestor(*consumer, request);
}

void StyleImageStore::reportUnusedImages() {
    std::lock_guard guard(lock);
    // Ids are gathered before the observer is called, since removing images in response would
    // change requestedImages during the loop. The store itself removes nothing here.
    std::vector<std::string> unused;
    for (const auto& [id, consumers] : requestedImages) {
        if (consumers.empty() && images.contains(id))
            unused.push_back(id);
    }
    if (!unused.empty())
        observer->onUnusedImagesRemovable(unused);
}

void StyleImageStore::releaseUnusedImagesOverLimit() {
    std::lock_guard guard(lock);
    // A total equal to the limit reports nothing. The call takes the lock a second time, so lock
    // has to be a mutex its holder may lock again.
    if (requestedImageBytes > unusedImagesLimit)
        reportUnusedImages();
}

}  // namespace vdr
