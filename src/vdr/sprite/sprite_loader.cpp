/*
 * Loads sprite sheets as pairs of JSON and image, and reports the parsed images or an error to an
 * observer. Each load stores a record under the sprite ID with a fresh generation and sends two
 * requests. When both halves have arrived, the pair is parsed on the tagged scheduler and the
 * result is posted back to the scheduler that handled the last reply. The generation is compared
 * on every reply and again after the parse, so results of a replaced or dropped load are
 * discarded. The mutex guards the record map and is released before the observer is called.
 */
#include <vdr/sprite/sprite_loader.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/sprite/sprite_parser.hpp>
#include <vdr/storage/file_source.hpp>
#include <vdr/storage/resource.hpp>
#include <vdr/storage/response.hpp>

#include <functional>
#include <set>
#include <stdexcept>

namespace vdr {

namespace {
// Stands in when no observer is set, so the observer pointer is never null and calls need no
// check.
SpriteSheetObserver nullObserver;
}  // namespace

// A null image or json means that half has not arrived; an empty string means it arrived without
// content.
struct SpriteSheetLoader::SheetData {
    std::shared_ptr<const std::string> image;
    std::shared_ptr<const std::string> json;
    std::unique_ptr<RequestHandle> jsonRequest;
    std::unique_ptr<RequestHandle> imageRequest;
    // Which load made this record; replies of any other load are stale.
    std::uint64_t generation = 0;
};

SpriteSheetLoader::SpriteSheetLoader(float pixelRatio_, TaggedScheduler scheduler_)
    : pixelRatio(pixelRatio_), observer(&nullObserver), scheduler(std::move(scheduler_)) {}

SpriteSheetLoader::~SpriteSheetLoader() {
    // Replies that run from now on find the loader gone.
    weakFactory.invalidate();
}

void SpriteSheetLoader::setObserver(SpriteSheetObserver* observer_) {
    observer = observer_ ? observer_ : &nullObserver;
}

void SpriteSheetLoader::loadDocument(const std::vector<style::Sprite>& sprites, FileSource& fileSource) {
    {
        // The lock is confined to this block because load takes the same non-recursive mutex. With
        // records a and b and a document naming b and c, a is erased here and b is replaced later
        // by its own load.
        std::lock_guard<std::mutex> lock(mutex);
        std::set<std::string> named;
        for (const auto& sprite : sprites)
            named.insert(sprite.id);
        for (auto it = sheets.begin(); it != sheets.end();) {
            it = named.count(it->first) ? std::next(it) : sheets.erase(it);
        }
    }
    if (sprites.empty())
        return load(std::nullopt, fileSource);
    for (const auto& sprite : sprites)
        load(sprite, fileSource);
}

void SpriteSheetLoader::load(const std::optional<style::Sprite>& sprite, FileSource& fileSource) {
    if (!sprite) {
        observer->onSpriteLoaded(std::nullopt, {});
        return;
    }
    observer->onSpriteRequested(sprite);

    auto record = std::make_unique<SheetData>();
    // The counter is never reset, so a reload of the same ID cannot be mistaken for its
    // predecessor.
    record->generation = nextGeneration++;
    const std::uint64_t generation = record->generation;
    // Moving the unique_ptr into the map does not move the record, so this pointer stays valid for
    // storing the request handles.
    SheetData* sheet = record.get();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Replacing a record cancels its requests.
        sheets[sprite->id] = std::move(record);
    }
    // The callbacks run after this call may have returned, so they capture their own copy of the
    // sprite rather than the caller's reference.
    const style::Sprite copy = *sprite;
    sheet->jsonRequest = fileSource.request(
        Resource::spriteJSON(sprite->url, pixelRatio),
        [this, copy, generation](Response response) { onResponse(copy, generation, true, response); });
    sheet->imageRequest = fileSource.request(
        Resource::spriteImage(sprite->url, pixelRatio),
        [this, copy, generation](Response response) { onResponse(copy, generation, false, response); });
}

void SpriteSheetLoader::onResponse(const style::Sprite& sprite, std::uint64_t generation, bool json,
                                   const Response& response) {
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sheets.find(sprite.id);
        // If an ID was loaded as generation 1 and then as 2, a late reply carrying 1 ends here. So
        // does a reply for an ID that the current document dropped.
        if (it == sheets.end() || it->second->generation != generation)
            return;
        SheetData& sheet = *it->second;
        // The record stays in place after an error, and if both halves fail the observer hears of
        // each one separately.
        if (response.error) {
            failure = std::make_exception_ptr(std::runtime_error(response.error->message));
        } else if (response.notModified) {
            return;
        } else {
            // A reply without data is stored as an empty string, not null, so that the pair still
            // completes and the parser reports the outcome.
            auto data = response.noContent || !response.data ? std::make_shared<const std::string>() : response.data;
            (json ? sheet.json : sheet.image) = std::move(data);
            dispatchWhenComplete(sprite, sheet);
            return;
        }
    }
    // Called without the lock held: the observer may destroy this loader.
    observer->onSpriteError(sprite, failure);
}

// Must be called with the mutex held, since it reads the record. The halves are kept after
// dispatch, so a further data reply of the same generation starts another parse with the newest
// pair.
void SpriteSheetLoader::dispatchWhenComplete(const style::Sprite& sprite, SheetData& sheet) {
    if (!sheet.image || !sheet.json)
        return;
    Scheduler* replyScheduler = Scheduler::current();
    auto replyHandle = replyScheduler->weakHandle();
    auto loaderHandle = weakFactory.weakHandle();
    const std::uint64_t tag = scheduler.tag;
    // The task shares ownership of both strings and never touches the record, which may be
    // replaced or erased while the parse runs.
    scheduler.scheduler->schedule(tag, [replyHandle, tag, sprite, image = sheet.image, json = sheet.json,
                                        generation = sheet.generation, loaderHandle]() mutable {
        auto reply = replyHandle.lock();
        if (!reply)
            return;
        std::vector<style::Image> images;
        std::exception_ptr error;
        // Any exception is carried back as a value, so that the observer is told of it on the
        // reply scheduler instead of it escaping from the worker task.
        try {
            images = parseSpriteSheet(sprite.id, *image, *json);
        } catch (...) {
            error = std::current_exception();
            images.clear();
        }
        reply->schedule(tag, [loaderHandle, sprite, generation, images = std::move(images), error]() mutable {
            SpriteSheetLoader* loader = nullptr;
            {
                auto lock = loaderHandle.lock();
                if (!lock)
                    return;
                loader = lock.get();
            }
            // The loader lives on this thread, so it cannot go away between
            // the check and the call; the lock is not held while the
            // observer runs, so the observer may destroy the loader.
            loader->onParsed(sprite, generation, std::move(images), error);
        });
    });
}

// Repeats the generation check because a new load or document may have come in during the parse.
void SpriteSheetLoader::onParsed(const style::Sprite& sprite, std::uint64_t generation,
                                 std::vector<style::Image> images, std::exception_ptr error) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sheets.find(sprite.id);
        if (it == sheets.end() || it->second->generation != generation)
            return;  // stale: a newer load replaced it
    }
    if (error) {
        observer->onSpriteError(sprite, error);
    } else {
        observer->onSpriteLoaded(sprite, std::move(images));
    }
}

}  // namespace vdr
