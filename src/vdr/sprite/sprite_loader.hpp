#pragma once

#include <vdr/actor/mailbox.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/sprite.hpp>
#include <vdr/util/weak_handle.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

class FileSource;
class RequestHandle;
class Response;

class SpriteSheetObserver {
public:
    virtual ~SpriteSheetObserver() = default;
    virtual void onSpriteLoaded(const std::optional<style::Sprite>&, std::vector<style::Image>) {}
    virtual void onSpriteError(const std::optional<style::Sprite>&, std::exception_ptr) {}
    virtual void onSpriteRequested(const std::optional<style::Sprite>&) {}
};

// Fetches the JSON index and the image of each sprite sheet through the map's
// file source, parses complete pairs on a pool worker and reports the style
// images. Lives on the map thread; only the parse runs elsewhere.
class SpriteSheetLoader {
public:
    SpriteSheetLoader(float pixelRatio, TaggedScheduler scheduler);
    ~SpriteSheetLoader();

    void setObserver(SpriteSheetObserver* observer);

    // Starts the sheets of a new style document: records and parses of sprite
    // ids it does not name are dropped, and replies of earlier loads never
    // reach the observer. With no sprite at all, reports an empty load.
    void loadDocument(const std::vector<style::Sprite>& sprites, FileSource& fileSource);
    // One sheet (or none): a new load of an id replaces its earlier one.
    void load(const std::optional<style::Sprite>& sprite, FileSource& fileSource);

    struct SheetData;

private:
    void onResponse(const style::Sprite& sprite, std::uint64_t generation, bool json, const Response& response);
    void dispatchWhenComplete(const style::Sprite& sprite, SheetData& sheet);
    void onParsed(const style::Sprite& sprite, std::uint64_t generation, std::vector<style::Image> images,
                  std::exception_ptr error);

    const float pixelRatio;
    std::map<std::string, std::unique_ptr<SheetData>> sheets;
    std::mutex mutex;
    SpriteSheetObserver* observer;
    TaggedScheduler scheduler;
    std::uint64_t nextGeneration = 1;
    WeakHandleFactory<SpriteSheetLoader> weakFactory{this};
};

}  // namespace vdr
