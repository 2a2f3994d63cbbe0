/*
 * Collects glyphs for consumers from two origins, local drawing and downloaded ranges, and calls a
 * consumer when nothing it asked for is outstanding. getGlyphs sorts the ids, draws or requests,
 * and leaves a shared pointer to the dependencies with each range still out; processResponse and
 * failRange release those pointers. The reference count is the countdown: the code that finds
 * itself the last holder calls notify, which builds the answer from the entries. The mutex guards
 * the entries, and is recursive because notify locks it again while processResponse holds it.
 */
#include <vdr/text/glyph_store.hpp>

#include <vdr/storage/file_source.hpp>
#include <vdr/storage/http_timeout.hpp>
#include <vdr/storage/resource.hpp>
#include <vdr/storage/response.hpp>
#include <vdr/text/glyph_pbf.hpp>
#include <vdr/text/signed_distance_field.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/system_font_glyph_renderer.hpp>

#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vdr {

namespace {
NullGlyphStoreObserver nullObserver;

constexpr double localGlyphRadius = 8;
constexpr double localGlyphCutoff = 0.25;
}  // namespace

// State of one range in one font stack. A fresh request has all flags false; pending goes up when
// it is sent, and a success or failure clears it and sets parsed or failed.
struct GlyphStore::GlyphRequest {
    bool parsed = false;
    // Set while a request is out.
    bool pending = false;
    // Failed: later calls get empty slots at once and ask for nothing. While
    // the network tries again the handle stays, and its answer still stores
    // the range.
    bool failed = false;
    std::unique_ptr<RequestHandle> handle;
    // Waiting consumers, each with a share of its dependencies; there is one slot per consumer, so
    // a repeat call replaces the earlier share.
    std::unordered_map<GlyphConsumer*, std::shared_ptr<GlyphDependencies>> requestors;
};

struct GlyphStore::GlyphEntry {
    FontStack fontStack;
    std::map<GlyphIdRange, GlyphRequest> requests;
    std::map<GlyphId, std::shared_ptr<const Glyph>> glyphs;
};

GlyphStore::GlyphStore(std::unique_ptr<SystemFontGlyphRenderer> renderer)
    : observer_(&nullObserver), renderer_(std::move(renderer)) {
    entries_.max_load_factor(1.0f);
}

GlyphStore::~GlyphStore() {
    // Entries first: their handles cancel pending requests before the renderer goes.
    entries_.clear();
}

void GlyphStore::setObserver(GlyphStoreObserver* observer) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    observer_ = observer ? observer : &nullObserver;
}

void GlyphStore::setGlyphURL(std::string url) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    glyphURL_ = std::move(url);
}

void GlyphStore::setFontFaces(std::shared_ptr<const FontFaces> fontFaces) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    fontFaces_ = std::move(fontFaces);
}

std::shared_ptr<const FontFaces> GlyphStore::fontTable() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return fontFaces_;
}

// Answers within this call when every id is drawn locally or its range is already settled;
// otherwise the last range to settle brings the answer.
void GlyphStore::getGlyphs(GlyphConsumer& consumer, GlyphDependencies glyphDependencies,
                           std::shared_ptr<FileSource> fileSource) {
    auto dependencies = std::make_shared<GlyphDependencies>(std::move(glyphDependencies));
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (const auto& [fontStack, ids] : dependencies->glyphs) {
            auto& entry = entries_[fontStack];
            entry.fontStack = fontStack;
            std::unordered_set<GlyphIdRange, GlyphIdRangeHash> ranges;
            for (const GlyphId id : ids) {
                if (renderer_ && renderer_->canRasterize(fontStack, id)) {
                    if (entry.glyphs.count(id) == 0) {
                        Glyph glyph = renderer_->rasterize(fontStack, id);
                        glyph.bitmap = makeSignedDistanceField(glyph.bitmap, localGlyphRadius, localGlyphCutoff);
                        entry.glyphs[id] = std::make_shared<const Glyph>(std::move(glyph));
                    }
                } else {
                    // Ids sharing a range collapse into one request: 0x0141 and 0x0153 both give
                    // 0x0100 to 0x01FF with type 0.
                    ranges.insert(GlyphIdRange(id));
                }
            }

            for (const GlyphIdRange& range : ranges) {
                const auto existing = entry.requests.find(range);
                if (existing != entry.requests.end() && (existing->second.parsed || existing->second.failed)) {
                    continue;
                }
                std::optional<Resource> resource;
                // Type 0 uses the URL template; other types name a font face, and the first face
                // of that type decides, even if its URL is empty.
                if (range.type == 0) {
                    resource = Resource::glyphs(glyphURL_, fontStack, {range.first, range.last});
                } else if (fontFaces_) {
                    for (const FontFace& face : *fontFaces_) {
                        if (face.type == range.type) {
                            if (!face.url.empty()) {
                                resource = Resource::fontFace(face.url);
                            }
                            break;
                        }
                    }
                }
                auto& request = entry.requests[range];
                if (!resource) {
                    // Nothing to ask for: answer with empty slots rather than waiting forever.
                    static const char* const message = "Try download a glyph doesn't in current faces";
                    logMessage(LogSeverity::Error, LogEvent::Style, message);
                    if (!request.pending) {
                        // The faces may come with a later style: asked again then.
                        failRange(entry, range, std::make_exception_ptr(std::runtime_error(message)),
                                  AfterFailure::AskAgain);
                    }
                    continue;
                }
                // Joined before the pending check, so a second consumer waits on the request
                // already out instead of sending another.
                request.requestors[&consumer] = dependencies;
                if (request.pending) {
                    continue;
                }
                observer_->onGlyphsRequested(fontStack, range);
                request.pending = true;
                // An init-capture: clang 14 cannot capture a structured binding.
                auto handle = fileSource->request(*resource, [this, stack = fontStack, range](Response response) {
                    processResponse(response, stack, range);
                });
                // An answer given during the call has already settled the request.
                const auto again = entries_.find(fontStack);
                // Looked up afresh because the callback may have run inside request() and erased
                // the range or cleared its pending flag; the handle is then dropped here.
                if (again != entries_.end()) {
                    const auto stillThere = again->second.requests.find(range);
                    if (stillThere != again->second.requests.end() && stillThere->second.pending &&
                        !stillThere->second.parsed) {
                        stillThere->second.handle = std::move(handle);
                    }
                }
            }
        }
    }
    // While this method holds its own pointer, no callback can see a count of 1, so answers given
    // during the calls above are reported here, once. A count above 1 means some range is still
    // waiting.
    if (dependencies.use_count() == 1) {
        notify(consumer, *dependencies);
    }
}

// Ends the wait on a range without glyphs. State is updated first and the observer and consumers
// are called afterwards, so a callback that asks again sees the range as this failure left it.
void GlyphStore::failRange(GlyphEntry& entry, const GlyphIdRange& range, const std::exception_ptr& error,
                           AfterFailure after) {
    auto found = entry.requests.find(range);
    std::unordered_map<GlyphConsumer*, std::shared_ptr<GlyphDependencies>> requestors;
    std::unique_ptr<RequestHandle> handle;
    if (found != entry.requests.end()) {
        // Moved out so that this range's shares live in the local map alone; a count of 1 below
        // then means no other range holds one.
        requestors = std::move(found->second.requestors);
        found->second.requestors.clear();
        if (after == AfterFailure::AskAgain) {
            handle = std::move(found->second.handle);
            entry.requests.erase(found);
        } else {
            found->second.pending = false;
            found->second.failed = true;
            if (after == AfterFailure::Settled)
                handle = std::move(found->second.handle);
        }
    }
    // A copy stays valid even if a callback evicts the entry.
    const FontStack fontStack = entry.fontStack;
    observer_->onGlyphsError(fontStack, range, error);
    for (auto& [consumer, dependencies] : requestors) {
        if (dependencies.use_count() == 1) {
            notify(*consumer, *dependencies);
        }
    }
}

// Errors and unparsable documents go to failRange, while a success stores the glyphs, settles the
// range and then releases its waiters.
void GlyphStore::processResponse(const Response& response, FontStack fontStack, GlyphIdRange range) {
    if (response.error) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto& entry = entries_[fontStack];
        entry.fontStack = fontStack;
        // The network tries these again on the same request.
        failRange(
            entry, range, std::make_exception_ptr(std::runtime_error(response.error->message)),
            http::retriedByNetwork(response.error->reason) ? AfterFailure::NetworkRetries : AfterFailure::Settled);
        return;
    }
    if (response.notModified) {
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto& entry = entries_[fontStack];
        entry.fontStack = fontStack;
        auto& request = entry.requests[range];
        // Other types fetch a font face, not a glyph document, and an empty answer has nothing to
        // parse; both still settle the range as parsed.
        if (!response.noContent && range.type == 0) {
            std::vector<Glyph> glyphs;
            try {
                glyphs = parseGlyphPbf(range, response.data ? *response.data : std::string());
            } catch (...) {
                failRange(entry, range, std::current_exception(), AfterFailure::Settled);
                return;
            }
            for (Glyph& glyph : glyphs) {
                // An id the renderer can draw keeps its local version, as getGlyphs never waits on
                // a range for it.
                if (renderer_ && renderer_->canRasterize(fontStack, glyph.id)) {
                    continue;
                }
                const GlyphId id = glyph.id;
                entry.glyphs[id] = std::make_shared<const Glyph>(std::move(glyph));
            }
        }
        // A late success after a network retry also clears failed, so later calls find the range
        // parsed.
        request.parsed = true;
        request.pending = false;
        request.failed = false;
        auto requestors = std::move(request.requestors);
        request.requestors.clear();
        for (auto& [consumer, dependencies] : requestors) {
            if (dependencies.use_count() == 1) {
                notify(*consumer, *dependencies);
            }
        }
    }
    observer_->onGlyphsLoaded(fontStack, range);
}

// Builds one slot per requested id, null for a glyph the store does not hold, so the consumer can
// tell which ones are missing.
void GlyphStore::notify(GlyphConsumer& consumer, const GlyphDependencies& dependencies) {
    GlyphsByFont response;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (const auto& [fontStack, ids] : dependencies.glyphs) {
            auto& glyphs = response[hashFontStack(fontStack)];
            auto& entry = entries_[fontStack];
            entry.fontStack = fontStack;
            for (const GlyphId id : ids) {
                const auto found = entry.glyphs.find(id);
                glyphs.emplace(id, found == entry.glyphs.end() ? nullptr : found->second);
            }
        }
    }
    consumer.onGlyphsAvailable(std::move(response));
}

// Must run before a waiting consumer is destroyed, because the requests hold its raw pointer; the
// requests themselves carry on for others.
void GlyphStore::removeConsumer(GlyphConsumer& consumer) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& [fontStack, entry] : entries_) {
        for (auto& [range, request] : entry.requests) {
            request.requestors.erase(&consumer);
        }
    }
}

void GlyphStore::evict(const FontStackSet& keep) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (keep.count(it->first) == 0) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace vdr
