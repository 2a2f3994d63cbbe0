/*
 * Declares the tile sources and the Impl that holds their published state. The base class does the
 * loading and calls applyTilesetOverrides on a fetched tileset, where vector and raster-dem
 * sources put their own settings in. A concrete class otherwise adds its constructor, its check of
 * layer types and a destructor that cuts the weak handles.
 */
#pragma once

#include <vdr/style/sources/source.hpp>
#include <vdr/style/sources/tileset.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vdr {
class RequestHandle;
class Response;
}  // namespace vdr

namespace vdr::style {

// The base of the sources whose tiles come from URL templates: vector, raster
// and raster-dem. Their tileset is inline or fetched as TileJSON. Map thread only.
class TileSource : public Source {
public:
    class Impl;

    ~TileSource() override;

    void loadDescription(FileSource& fileSource) final;
    WeakHandle<Source> makeWeakPtr() final { return weakFactory.weakHandle(); }
    Mutable<Source::Impl> createMutable() const final;

    const SourceUrlOrTileset& getURLOrTileset() const { return urlOrTileset; }
    std::uint16_t getTileSize() const;
    const Impl& tileImpl() const;

protected:
    // The Impl passed in has no tileset yet; loadDescription supplies it, even when the tileset is
    // inline.
    TileSource(Immutable<Impl> impl, SourceUrlOrTileset urlOrTileset);

    // Imposes the kind's own settings on a fetched tileset.
    virtual void applyTilesetOverrides(Tileset&) const {}

    // The concrete destructor calls it first, so no weak handle reaches a half-destroyed source.
    void invalidateWeakHandles() { weakFactory.invalidate(); }

private:
    void onTileJSON(const std::string& url, FileSource& fileSource, const Response& response);

    SourceUrlOrTileset urlOrTileset;
    // Null until a TileJSON request is started, and never set for an inline tileset. Its callback
    // captures this source, so the source must own the handle.
    std::unique_ptr<RequestHandle> request;
    WeakHandleFactory<Source> weakFactory{this};
};

// A snapshot of the source's state. The const members mean that a new tileset needs a new Impl, so
// code holding an older one never sees it change.
class TileSource::Impl : public Source::Impl {
public:
    Impl(SourceType type, std::string id, std::uint16_t tileSize);
    // Keeps the other's base state and tile size and replaces only the tileset.
    Impl(const Impl& other, Tileset tileset);
    Impl(const Impl&) = default;

    std::optional<std::string> getAttribution() const override;

    const std::optional<Tileset>& getTileset() const { return tileset; }
    std::uint16_t getTileSize() const { return tileSize; }

    // Empty until the description has loaded.
    const std::optional<Tileset> tileset;
    const std::uint16_t tileSize;
};

class VectorSource final : public TileSource {
public:
    VectorSource(std::string id, SourceUrlOrTileset urlOrTileset, std::optional<float> maxZoom = std::nullopt,
                 std::optional<float> minZoom = std::nullopt);
    ~VectorSource() override;

    bool supportsLayerType(const LayerTypeInfo* info) const override;

private:
    void applyTilesetOverrides(Tileset& tileset) const override;

    // When set, it replaces the zoom limit of a fetched tileset; when empty, the TileJSON's value
    // stands.
    std::optional<float> maxZoom;
    std::optional<float> minZoom;
};

class RasterSource final : public TileSource {
public:
    RasterSource(std::string id, SourceUrlOrTileset urlOrTileset, std::uint16_t tileSize);
    ~RasterSource() override;

    bool supportsLayerType(const LayerTypeInfo* info) const override;
};

class RasterDEMSource final : public TileSource {
public:
    RasterDEMSource(std::string id, SourceUrlOrTileset urlOrTileset, std::uint16_t tileSize,
                    std::optional<RasterDEMEncoding> encoding = std::nullopt);
    ~RasterDEMSource() override;

    bool supportsLayerType(const LayerTypeInfo* info) const override;
    std::optional<RasterDEMEncoding> getEncoding() const { return encoding; }

private:
    void applyTilesetOverrides(Tileset& tileset) const override;

    // When set, it wins over the encoding in the TileJSON. Tileset equality ignores encoding, so a
    // difference there alone raises no onSourceChanged.
    std::optional<RasterDEMEncoding> encoding;
};

}  // namespace vdr::style
