#pragma once

#include <vdr/style/filter.hpp>
#include <vdr/style/style_property.hpp>
#include <vdr/util/convertible_value.hpp>
#include <vdr/util/feature.hpp>
#include <vdr/util/fnv1a.hpp>
#include <vdr/util/font_stack.hpp>
#include <vdr/util/immutable.hpp>
#include <vdr/util/rapidjson.hpp>
#include <vdr/util/style_types.hpp>
#include <vdr/util/weak_handle.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vdr::style {

// rapidjson::kWriteNanAndInfFlag (checked where the writer is defined): the
// layout writer writes infinities and NaN as Infinity, -Infinity and NaN.
// Without it it writes nothing for them, and layouts that differ only there
// would share a grouping key. The text is only compared, never parsed.
inline constexpr unsigned layoutWriteFlags = 2;

// The writer layer types write their layout properties with.
using LayoutJsonWriter =
    rapidjson::Writer<rapidjson::GenericStringBuffer<rapidjson::UTF8<char>, rapidjson::CrtAllocator>,
                      rapidjson::UTF8<char>, rapidjson::UTF8<char>, rapidjson::CrtAllocator, layoutWriteFlags>;

// One constant record per layer type; 0 in the first five fields means required.
struct LayerTypeInfo {
    const char* type = "";
    std::uint32_t source = 0;
    std::uint32_t pass3d = 1;
    std::uint32_t layout = 1;
    std::uint32_t fadingTiles = 1;
    std::uint32_t crossTileIndex = 1;
    std::uint32_t tileKind = 0;

    friend bool operator==(const LayerTypeInfo& a, const LayerTypeInfo& b);
};

// One key of a layer type's property-name table; the hash is util::fnv1a of the name.
struct LayerPropertyEntry {
    const char* name;
    std::uint32_t id;
    std::uint32_t hash;
};

// Binary search of a table sorted by (hash, name); null when the key is not in it.
const LayerPropertyEntry* findLayerProperty(std::span<const LayerPropertyEntry> table, std::string_view name);

class Layer;

// Told of changed values, filter, visibility and zoom range of a layer; apart from those, of a changed
// source or source-layer, which the style must still publish for the renderer.
class LayerObserver {
public:
    virtual ~LayerObserver() = default;
    virtual void onLayerChanged(Layer&) {}
    virtual void onLayerSourceChanged(Layer&) {}
};

// A style layer. Lives on the map thread; its immutable data is shared
// read-only with the renderer and the tile workers, and every change swaps in
// a changed copy of its Impl.
class Layer {
public:
    class Impl;

    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    virtual ~Layer();

    const LayerTypeInfo* getTypeInfo() const noexcept;
    std::string getID() const;
    std::string getSourceID() const;
    std::string getSourceLayer() const;
    Filter getFilter() const;
    VisibilityType getVisibility() const;
    float getMinZoom() const;
    float getMaxZoom() const;

    void setObserver(LayerObserver* observer);
    void setSourceLayer(const std::string& sourceLayer);
    void setFilter(const Filter& filter);
    void setVisibility(VisibilityType visibility);
    void setMinZoom(float zoom);
    void setMaxZoom(float zoom);

    // The type's own keys first, then the generic ones.
    std::optional<conversion::ConversionError> setProperty(const std::string& name,
                                                           const conversion::ConvertibleValue& value);
    // Undefined for keys the type does not have; the generic keys are not readable here.
    virtual StyleProperty getProperty(const std::string& name) const = 0;
    virtual FeatureValue serialize() const;
    // A layer of the same type with the new id, the same layout and no paint values.
    virtual std::unique_ptr<Layer> cloneRef(const std::string& id) const = 0;

    const Immutable<Impl>& impl() const { return baseImpl; }
    WeakHandle<Layer> makeWeakPtr() const { return weakFactory.weakHandle(); }

    // Kept for a host binding; the deleter runs with the pointer at destruction.
    void setPeer(void* peer, void (*deleter)(void*));
    void* getPeer() const { return peer; }

protected:
    explicit Layer(Immutable<Impl> impl);

    virtual Mutable<Impl> mutableBaseImpl() const = 0;
    virtual std::optional<conversion::ConversionError> setPropertyInternal(
        const std::string& name, const conversion::ConvertibleValue& value) = 0;

    // Adds key and value to the "paint" or "layout" object of the layer's JSON.
    static void serializeProperty(FeatureValue& layer, const StyleProperty& property, const char* key, bool isPaint);

    LayerObserver& observer() const { return *observer_; }

    Immutable<Impl> baseImpl;

private:
    // Copy-on-write: edits a copy of the Impl, swaps it in and, when asked, tells the observer.
    template <typename Edit>
    void editImpl(Edit&& edit, bool report);

    void* peer = nullptr;
    void (*peerDeleter)(void*) = nullptr;
    LayerObserver* observer_;

protected:
    // Every layer type invalidates it first thing in its destructor.
    WeakHandleFactory<Layer> weakFactory{this};
};

class Layer::Impl {
public:
    Impl(std::string id_, std::string source_) : id(std::move(id_)), source(std::move(source_)) {}
    Impl(const Impl&) = default;
    Impl& operator=(const Impl&) = delete;
    virtual ~Impl() = default;

    // Whether a tile's layout must be rebuilt when this Impl replaces the other.
    virtual bool hasLayoutDifference(const Impl& other) const = 0;
    virtual void stringifyLayout(LayoutJsonWriter& writer) const = 0;
    virtual const LayerTypeInfo* getTypeInfo() const noexcept = 0;
    virtual void populateFontStack(FontStackSet&) const {}
    virtual std::uint32_t getDependencies() const { return 0; }

    std::string id;
    std::string source;
    std::string sourceLayer;
    Filter filter;
    float minZoom = -std::numeric_limits<float>::infinity();
    float maxZoom = std::numeric_limits<float>::infinity();
    VisibilityType visibility = VisibilityType::Visible;
};

// Equal for layers that can share one layout and one bucket in a tile worker.
std::string layoutGroupingKey(const Layer::Impl& impl);

}  // namespace vdr::style
