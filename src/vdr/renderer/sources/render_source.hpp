#pragma once

#include <vdr/actor/mailbox.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/tile/tile_observer.hpp>
#include <vdr/util/feature.hpp>
#include <vdr/util/geo_json.hpp>
#include <vdr/util/immutable.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/screen_point.hpp>
#include <vdr/util/tile_id.hpp>
#include <vdr/util/variant.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr {

class ImageSourceRenderData;
class LayerPropertySnapshot;
class RenderItem;
class RenderLayerBase;
class RenderSource;
class Tile;
class TileDrawItem;
class TransformState;
struct FeatureQueryOptions;
struct QueriedFeature;
struct SourcePrepareParameters;
struct SourceQueryOptions;
struct TileCreateParams;

// How render sources report their tiles; implemented by the render scene.
class RenderSourceObserver {
public:
    virtual ~RenderSourceObserver() = default;

    virtual void onTileChanged(RenderSource&, const OverscaledTileID&) {}
    virtual void onTileError(RenderSource&, const OverscaledTileID&, std::exception_ptr) {}
    virtual void onTileAction(OverscaledTileID, std::string sourceID, TileAction) {}
};

// A feature-extension answer: a property value or a list of features.
using FeatureExtensionValue = ostrel::util::variant<FeatureValue, GeoFeatureCollection>;

// The render side of one style source. The render scene makes one per style
// source, updates it every frame with the source's newest Impl and the layers
// that read it, and prepares its render tiles. Render thread only.
class RenderSource : public TileStatusObserver {
public:
    using Layers = std::vector<std::shared_ptr<const LayerPropertySnapshot>>;
    using RenderTiles = std::shared_ptr<const std::vector<const TileDrawItem*>>;
    using QueryResult = std::unordered_map<std::string, std::vector<QueriedFeature>>;
    using Maker = std::function<std::unique_ptr<RenderSource>(Immutable<style::Source::Impl>, TaggedScheduler)>;

    // Null for video sources and unknown types. The scheduler reaches the
    // tile pyramid of tiled kinds and its tile cache.
    static std::unique_ptr<RenderSource> create(const Immutable<style::Source::Impl>& impl, TaggedScheduler scheduler);
    // The annotation render source lives above this library, which therefore
    // cannot name it; its library registers how to make one at start-up.
    static void setAnnotationSourceMaker(Maker maker);

    ~RenderSource() override;
    RenderSource(const RenderSource&) = delete;
    RenderSource& operator=(const RenderSource&) = delete;

    bool isEnabled() const { return enabled; }
    const style::Source::Impl& getImpl() const { return *baseImpl; }
    const std::string& getID() const { return baseImpl->id; }
    void setObserver(RenderSourceObserver* observer);

    void onTileChanged(Tile& tile) override;
    void onTileError(Tile& tile, std::exception_ptr error) override;
    void onTileAction(OverscaledTileID id, std::string sourceID, TileAction action) override;

    virtual bool isLoaded() const = 0;
    virtual void update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering,
                        bool needsRelayout, const TileCreateParams& parameters) = 0;
    virtual std::unique_ptr<RenderItem> createRenderItem() = 0;
    virtual void prepare(const SourcePrepareParameters& parameters) = 0;
    virtual void updateFadingTiles() = 0;
    virtual bool hasFadingTiles() const = 0;

    // Computed at most once per prepare and shared by every layer that asks.
    virtual RenderTiles getRenderTiles() const { return nullptr; }
    virtual RenderTiles getSortedRenderTiles() const { return nullptr; }
    virtual const ImageSourceRenderData* getImageRenderData() const { return nullptr; }
    virtual Tile* getRenderedTile(const WorldTileID&) const { return nullptr; }
    virtual std::shared_ptr<std::vector<TileDrawItem>> getRenderTileList() const;

    virtual QueryResult queryRenderedFeatures(const std::vector<ScreenPoint>& geometry,
                                              const TransformState& transformState,
                                              const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                                              const FeatureQueryOptions& options,
                                              const mat4& projectionMatrix) const = 0;
    virtual std::vector<QueriedFeature> querySourceFeatures(const SourceQueryOptions& options) const = 0;
    virtual FeatureExtensionValue queryFeatureExtensions(const GeoFeature& feature, const std::string& extension,
                                                         const std::string& field,
                                                         const std::optional<PropertyMap>& arguments) const;

    virtual void setFeatureState(const std::optional<std::string>& sourceLayer, const std::string& featureID,
                                 const PropertyMap& state) {}
    virtual void getFeatureState(PropertyMap& state, const std::optional<std::string>& sourceLayer,
                                 const std::string& featureID) const {}
    virtual void removeFeatureState(const std::optional<std::string>& sourceLayer,
                                    const std::optional<std::string>& featureID,
                                    const std::optional<std::string>& stateKey) {}
    virtual void setCacheEnabled(bool) {}
    virtual void reduceMemoryUse() = 0;
    virtual void dumpDebugLogs() const = 0;
    virtual std::uint8_t getMaxZoom() const { return 15; }

protected:
    explicit RenderSource(Immutable<style::Source::Impl> impl);

    // The answer of the kinds whose features cannot be queried.
    static QueryResult noRenderedFeatures();

    Immutable<style::Source::Impl> baseImpl;
    RenderSourceObserver* observer;
    bool enabled = false;
};

}  // namespace vdr
