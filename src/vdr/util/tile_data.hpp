#pragma once

#include <vdr/util/feature.hpp>
#include <vdr/util/tile_geometry.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace vdr {

// One process-wide empty map, made on first use.
const PropertyMap& emptyPropertyMap();

// One feature of a tile layer, in tile units (tileExtent per side).
class TileDataFeature {
public:
    virtual ~TileDataFeature() = default;

    // A plain read: filters test the type of every feature they see.
    FeatureGeometryType getType() const { return type; }
    // None when the feature has no such property or its value is null.
    virtual std::optional<FeatureValue> getValue(const std::string& key) const = 0;
    // The same value seen in place, so that hot lookups copy nothing. Features
    // that hold their values return a pointer valid while they live. The
    // default copies into one slot per thread, valid until that thread's next
    // default lookup: features shared read-only between threads stay so.
    virtual const FeatureValue* findValue(const std::string& key) const;
    virtual const PropertyMap& getProperties() const { return emptyPropertyMap(); }
    // Null when the feature has no id.
    virtual FeatureIdentifier getID() const { return NullValue(); }
    virtual const GeometryCollection& getGeometries() const = 0;

protected:
    // Every kind of feature knows its type when it is made.
    explicit TileDataFeature(FeatureGeometryType type_) : type(type_) {}
    TileDataFeature(const TileDataFeature&) = default;
    TileDataFeature& operator=(const TileDataFeature&) = default;

    FeatureGeometryType type;
};

// One source layer of a tile. Features it hands out must not outlive it.
class TileDataLayer {
public:
    virtual ~TileDataLayer() = default;

    virtual std::size_t featureCount() const = 0;
    // An index at or beyond featureCount() throws std::out_of_range.
    virtual std::unique_ptr<TileDataFeature> getFeature(std::size_t index) const = 0;
    virtual std::string getName() const = 0;
};

// The read interface over a tile's decoded contents. An object is used by
// one thread at a time; threads that need the data each take a clone.
class TileData {
public:
    virtual ~TileData() = default;

    virtual std::unique_ptr<TileData> clone() const = 0;
    // None when the tile has no layer of that name.
    virtual std::unique_ptr<TileDataLayer> getLayer(const std::string& name) const = 0;
};

}  // namespace vdr
