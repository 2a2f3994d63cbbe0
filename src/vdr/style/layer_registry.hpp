#pragma once

#include <vdr/style/layer.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdr {

class Bucket;
class BucketLayout;
class LayerPropertySnapshot;
class TileDataLayer;
struct BucketParameters;
struct LayoutParameters;

using LayerGroup = std::vector<std::shared_ptr<const LayerPropertySnapshot>>;

namespace style {

// What the rest of the system knows of one layer type.
class LayerFactory {
public:
    virtual ~LayerFactory() = default;
    virtual const LayerTypeInfo* getTypeInfo() const noexcept = 0;
    // Both make none unless the type builds buckets that way.
    virtual std::unique_ptr<Bucket> createBucket(const BucketParameters&, const LayerGroup&);
    virtual std::unique_ptr<BucketLayout> createLayout(const LayoutParameters&, std::unique_ptr<TileDataLayer>,
                                                       const LayerGroup&);
};

// One factory per layer type, found by type name or type record. The layer
// types register themselves here; registration happens before any style
// is loaded, lookups from any thread afterwards.
class LayerRegistry {
public:
    static LayerRegistry& get();

    void addLayerType(std::unique_ptr<LayerFactory> factory);
    LayerFactory* getFactoryByName(const std::string& type) const;
    LayerFactory* getFactoryByTypeInfo(const LayerTypeInfo* info) const;

    // None when the type has no factory or its factory makes none.
    std::unique_ptr<Bucket> createBucket(const BucketParameters& parameters, const LayerGroup& group) const;
    std::unique_ptr<BucketLayout> createLayout(const LayoutParameters& parameters, std::unique_ptr<TileDataLayer> layer,
                                               const LayerGroup& group) const;

private:
    std::vector<std::unique_ptr<LayerFactory>> factories_;
    std::map<std::string, LayerFactory*> byName_;
};

}  // namespace style
}  // namespace vdr
