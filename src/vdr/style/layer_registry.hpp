#pragma once

#include <vdr/style/layer.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/immutable.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

class Bucket;
class BucketLayout;
class LayerPropertySnapshot;
class RenderLayerBase;
class TileDataLayer;
struct BucketParameters;
struct LayoutParameters;

using LayerPropertyGroup = std::vector<std::shared_ptr<const LayerPropertySnapshot>>;

namespace style {

// The render side of one layer type. The library that builds render layers,
// layouts and buckets registers its makers at start-up, so that the style
// library never links it.
struct RenderMakers {
    std::function<std::unique_ptr<RenderLayerBase>(Immutable<Layer::Impl>)> renderLayer;
    std::function<std::unique_ptr<Bucket>(const BucketParameters&, const LayerPropertyGroup&)> bucket;
    std::function<std::unique_ptr<BucketLayout>(const LayoutParameters&, std::unique_ptr<TileDataLayer>,
                                                const LayerPropertyGroup&)>
        layout;
};

// What the rest of the system knows of one layer type. Stateless.
class LayerFactory {
public:
    virtual ~LayerFactory() = default;
    virtual const LayerTypeInfo* getTypeInfo() const noexcept = 0;
    // A layer from a layer object of the style document; none when the object lacks what the type needs.
    virtual std::unique_ptr<Layer> createLayer(const std::string& id, const conversion::ConvertibleValue& value);
    // Through the registered render makers; without one this throws std::logic_error naming the type.
    virtual std::unique_ptr<RenderLayerBase> createRenderLayer(Immutable<Layer::Impl> impl);
    // Both make none unless the type builds buckets that way (through its registered makers).
    virtual std::unique_ptr<Bucket> createBucket(const BucketParameters&, const LayerPropertyGroup&);
    virtual std::unique_ptr<BucketLayout> createLayout(const LayoutParameters&, std::unique_ptr<TileDataLayer>,
                                                       const LayerPropertyGroup&);

    // The "source" member when it is a string.
    static std::optional<std::string> getSource(const conversion::ConvertibleValue& value);

    // Any thread; replaces the makers registered before, except that a maker
    // left empty keeps the earlier one, so a type's render layer and its
    // buckets can be registered apart.
    void setRenderMakers(RenderMakers makers);
    // None until the render side registers.
    std::shared_ptr<const RenderMakers> renderMakers() const { return renderMakers_.load(std::memory_order_acquire); }

protected:
    // For the slots whose makers are not registered.
    [[noreturn]] void unavailable(const char* what) const;

private:
    std::atomic<std::shared_ptr<const RenderMakers>> renderMakers_;
};

// One factory per layer type, found by type name or type record. The
// process-wide registry is built once on first use from any thread and only
// read afterwards, without locks.
class LayerRegistry {
public:
    // The process-wide registry with the built-in types.
    static LayerRegistry& get();

    // An empty registry; the built-in types are registered only in the process-wide one.
    LayerRegistry() = default;
    LayerRegistry(const LayerRegistry&) = delete;
    LayerRegistry& operator=(const LayerRegistry&) = delete;

    // An earlier factory of the same name keeps the name; every factory is kept.
    virtual void addLayerType(std::unique_ptr<LayerFactory> factory);
    virtual ~LayerRegistry() = default;
    virtual LayerFactory* getFactoryByName(const std::string& type) const;
    // The first factory whose type record equals the given one.
    virtual LayerFactory* getFactoryByTypeInfo(const LayerTypeInfo* info) const;

    // None, with the reason in the error, when the type is unknown or its factory makes none.
    std::unique_ptr<Layer> createLayer(const std::string& type, const std::string& id,
                                       const conversion::ConvertibleValue& value, conversion::ConversionError& error);
    // None when the type has no factory or its factory makes none.
    std::unique_ptr<Bucket> createBucket(const BucketParameters& parameters, const LayerPropertyGroup& group) const;
    std::unique_ptr<BucketLayout> createLayout(const LayoutParameters& parameters, std::unique_ptr<TileDataLayer> layer,
                                               const LayerPropertyGroup& group) const;
    std::unique_ptr<RenderLayerBase> createRenderLayer(Immutable<Layer::Impl> impl) const;
    // False, changing nothing, when no factory has that type name.
    bool setRenderMakers(const std::string& type, RenderMakers makers);

private:
    std::vector<std::unique_ptr<LayerFactory>> factories_;
    std::map<std::string, LayerFactory*> byName_;
};

}  // namespace style
}  // namespace vdr
