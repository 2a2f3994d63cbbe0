/*
 * Routes bucket creation to functions registered at run time. The registered pair sits in one
 * immutable shared object behind a mutex: registering swaps the pointer, and each make call copies
 * the pointer under the lock, then calls the function unlocked.
 */
#include <vdr/tile/image_bucket_makers.hpp>

#include <vdr/tile/hillshade_bucket_base.hpp>
#include <vdr/tile/raster_bucket_base.hpp>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace vdr {

namespace {

std::mutex& makersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const ImageBucketMakers>& makers() {
    // Starts with both functions empty, so the pointer is not null before registration and callers
    // test just the function.
    static std::shared_ptr<const ImageBucketMakers> instance = std::make_shared<const ImageBucketMakers>();
    return instance;
}

std::shared_ptr<const ImageBucketMakers> currentMakers() {
    std::lock_guard lock(makersMutex());
    return makers();
}

}  // namespace

void setImageBucketMakers(ImageBucketMakers newMakers) {
    auto shared = std::make_shared<const ImageBucketMakers>(std::move(newMakers));
    std::lock_guard lock(makersMutex());
    makers() = std::move(shared);
}

std::shared_ptr<RasterBucketBase> makeRasterBucket(PremultipliedRgbaImage image) {
    // This copy keeps the functions alive if another thread registers new ones meanwhile.
    const auto current = currentMakers();
    if (!current->raster)
        throw std::logic_error("No raster bucket maker is registered");
    return current->raster(std::move(image));
}

std::shared_ptr<HillshadeBucketBase> makeHillshadeBucket(const PremultipliedRgbaImage& image,
                                                         RasterDEMEncoding encoding) {
    const auto current = currentMakers();
    if (!current->hillshade)
        throw std::logic_error("No hillshade bucket maker is registered");
    return current->hillshade(image, encoding);
}

}  // namespace vdr
