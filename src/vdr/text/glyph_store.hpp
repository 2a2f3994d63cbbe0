#pragma once

#include <vdr/style/glyph_provider.hpp>
#include <vdr/text/glyph_range.hpp>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vdr {

class RequestHandle;
class Response;
class SystemFontGlyphRenderer;

// Hears what the glyph store requests, loads and fails to load.
class GlyphStoreObserver {
public:
    virtual ~GlyphStoreObserver() = default;
    virtual void onGlyphsLoaded(const FontStack& fontStack, const GlyphIdRange& range) = 0;
    virtual void onGlyphsError(const FontStack& fontStack, const GlyphIdRange& range, std::exception_ptr error) = 0;
    virtual void onGlyphsRequested(const FontStack& fontStack, const GlyphIdRange& range) = 0;
};

class NullGlyphStoreObserver final : public GlyphStoreObserver {
public:
    void onGlyphsLoaded(const FontStack&, const GlyphIdRange&) override {}
    void onGlyphsError(const FontStack&, const GlyphIdRange&, std::exception_ptr) override {}
    void onGlyphsRequested(const FontStack&, const GlyphIdRange&) override {}
};

// The renderer's single owner of glyphs: draws what the system font can draw,
// requests the other 256-glyph ranges once per font stack, and answers each
// consumer once every range it waits on has arrived or failed. Render thread;
// answers arrive on the requesting thread's run loop.
class GlyphStore final : public GlyphProvider {
public:
    explicit GlyphStore(std::unique_ptr<SystemFontGlyphRenderer> renderer);
    ~GlyphStore() override;
    GlyphStore(const GlyphStore&) = delete;
    GlyphStore& operator=(const GlyphStore&) = delete;

    // Null selects a do-nothing observer. The observer must outlive the store.
    void setObserver(GlyphStoreObserver* observer);
    // The style's "glyphs" template and font faces, set by the owner before each frame.
    void setGlyphURL(std::string url);
    void setFontFaces(std::shared_ptr<const FontFaces> fontFaces);

    void getGlyphs(GlyphConsumer& consumer, GlyphDependencies dependencies,
                   std::shared_ptr<FileSource> fileSource) override;
    void removeConsumer(GlyphConsumer& consumer) override;
    std::shared_ptr<const FontFaces> fontTable() const override;
    // Keeps only the entries of these stacks; pending requests of the others are cancelled.
    void evict(const FontStackSet& keep);

private:
    struct GlyphRequest;
    struct GlyphEntry;

    void notify(GlyphConsumer& consumer, const GlyphDependencies& dependencies);
    // Takes copies: a failed range drops its request handle, and with it the callback's captures.
    void processResponse(const Response& response, FontStack fontStack, GlyphIdRange range);
    // What a failed range leaves: forgotten, so that a later call asks again;
    // settled until its font stack is evicted; or settled with its request
    // kept while the network tries again.
    enum class AfterFailure { AskAgain, Settled, NetworkRetries };
    // Answers the consumers of a range that has not arrived.
    void failRange(GlyphEntry& entry, const GlyphIdRange& range, const std::exception_ptr& error, AfterFailure after);

    mutable std::recursive_mutex mutex_;
    std::string glyphURL_;
    std::unordered_map<FontStack, GlyphEntry, FontStackHash> entries_;
    GlyphStoreObserver* observer_;
    std::unique_ptr<SystemFontGlyphRenderer> renderer_;
    std::shared_ptr<const FontFaces> fontFaces_;
};

}  // namespace vdr
