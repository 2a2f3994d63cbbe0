#pragma once

#include <vdr/util/immutable.hpp>
#include <vdr/util/source_type.hpp>
#include <vdr/util/weak_handle.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace vdr {
class FileSource;
class Response;
}  // namespace vdr

namespace vdr::style {

struct LayerTypeInfo;
class Source;

// How a source reports to the style; every operation of the base does nothing.
class SourceObserver {
public:
    virtual ~SourceObserver() = default;
    virtual void onSourceLoaded(Source&) {}
    virtual void onSourceChanged(Source&) {}
    virtual void onSourceError(Source&, std::exception_ptr) {}
    virtual void onSourceDescriptionChanged(Source&) {}
};

// The tile kind a source feeds (the same numbers as the layer types' tile kind).
enum class SourceTileKind : std::uint32_t { Geometry = 0, Raster = 1, RasterDEM = 2, None = 3 };

// A style source. Lives on the map thread; what the renderer reads is the
// immutable Impl, which every change replaces with an edited copy.
class Source {
public:
    class Impl;

    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    virtual ~Source();

    // Never throws; results arrive later through the observer.
    virtual void loadDescription(FileSource& fileSource) = 0;
    virtual bool supportsLayerType(const LayerTypeInfo* info) const = 0;
    virtual WeakHandle<Source> makeWeakPtr() = 0;
    virtual Mutable<Impl> createMutable() const = 0;

    SourceType getType() const;
    std::string getID() const;
    std::optional<std::string> getAttribution() const;

    void setObserver(SourceObserver* observer);
    SourceObserver& observer() const { return *observer_; }

    bool isLoaded() const { return loaded; }

    const Immutable<Impl>& impl() const { return baseImpl; }

    // Kept for a host binding; the deleter runs with the pointer at destruction.
    void setPeer(void* peer, void (*deleter)(void*));
    void* getPeer() const { return peer; }

protected:
    explicit Source(Immutable<Impl> impl);

    // True when the info's tile kind is the given one.
    static bool tileKindMatches(const LayerTypeInfo* info, SourceTileKind kind);

    // True when the response brings data to use. An error, or no content
    // (reported with the given message), goes to the observer; not-modified
    // is passed over in silence.
    bool responseHasData(const Response& response, const char* emptyMessage);

    Immutable<Impl> baseImpl;
    bool loaded = false;

private:
    SourceObserver* observer_;
    void* peer = nullptr;
    void (*peerDeleter)(void*) = [](void*) {};
};

class Source::Impl {
public:
    Impl(SourceType type, std::string id);
    Impl(const Impl&) = default;
    Impl& operator=(const Impl&) = delete;
    virtual ~Impl() = default;

    virtual std::optional<std::string> getAttribution() const = 0;

    const SourceType type;
    const std::string id;
    std::optional<std::uint8_t> prefetchDelta;
    std::optional<std::uint8_t> maxParentOverscale;
    std::chrono::nanoseconds tileUpdateInterval{0};
    bool volatileTiles = false;
};

template <typename T>
struct CollectionSortsImpls;

// The style keeps source Impls sorted by id.
template <>
struct CollectionSortsImpls<Source> {
    static constexpr bool value = true;
};

}  // namespace vdr::style
