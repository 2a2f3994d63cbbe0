/*
 * Defines one factory for each built-in layer type and registers them all. A factory makes style
 * layers by itself, but buckets and tile layouts come from the makers that the render side
 * registers, looked up anew on each call. Types that need a source share one template, and those
 * among them that build buckets through layouts share a second one derived from it. The records of
 * the two types made only through the API are constants here, returned both by their factories and
 * by their layers' Impls, so the two sides always agree.
 */
#include <vdr/style/layers/layer_factories.hpp>

#include <vdr/style/bucket.hpp>
#include <vdr/style/bucket_layout.hpp>

#include <vdr/style/layers/generated/background_layer_impl.hpp>
#include <vdr/style/layers/generated/circle_layer_impl.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer_impl.hpp>
#include <vdr/style/layers/generated/fill_layer_impl.hpp>
#include <vdr/style/layers/generated/heatmap_layer_impl.hpp>
#include <vdr/style/layers/generated/hillshade_layer_impl.hpp>
#include <vdr/style/layers/generated/line_layer_impl.hpp>
#include <vdr/style/layers/generated/raster_layer_impl.hpp>
#include <vdr/style/layers/generated/symbol_layer_impl.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/tile_data.hpp>

namespace vdr::style {

namespace {

// These records live as long as the program, so the accessors below can hand out plain pointers to
// them.
constexpr LayerTypeInfo customInfo{"custom", 1, 1, 1, 1, 1, 3};
constexpr LayerTypeInfo locationIndicatorInfo{"location-indicator", 1, 1, 1, 1, 1, 3};
constexpr LayerTypeInfo customDrawableInfo{"custom-drawable", 1, 1, 1, 1, 1, 3};

// A type whose layers read "source" from the layer object and fail without it.
template <typename LayerClass>
class SourcedLayerFactory : public LayerFactory {
public:
    // The record comes from the layer's own Impl class, so the factory and the layers it makes
    // cannot disagree about the type.
    const LayerTypeInfo* getTypeInfo() const noexcept override { return LayerClass::Impl::staticTypeInfo(); }
    std::unique_ptr<Layer> createLayer(const std::string& id, const conversion::ConvertibleValue& value) override {
        // A "source" that is absent and one that is not a string are treated alike: a line layer
        // object with "source": "roads" gives LineLayer(id, "roads"), while one with "source": 5
        // gives null.
        auto source = getSource(value);
        if (!source)
            return nullptr;
        // Only the id and the source are taken from the layer object at this point; its other
        // members are not read here.
        return std::make_unique<LayerClass>(id, *source);
    }
};

// These types build their buckets through tile layouts; without registered
// makers a tile worker that reaches one fails the tile with a message naming the type.
template <typename LayerClass>
class LaidOutLayerFactory : public SourcedLayerFactory<LayerClass> {
public:
    std::unique_ptr<BucketLayout> createLayout(const LayoutParameters& parameters, std::unique_ptr<TileDataLayer> layer,
                                               const LayerPropertyGroup& group) override {
        // The shared pointer keeps this set of makers alive during the call, even if another
        // thread registers a new set meanwhile. The explicit this-> is needed because the base
        // class depends on the template parameter, so a plain name would not be looked up in it.
        auto makers = this->renderMakers();
        // Covers both a type with no makers at all and one whose registration filled only other
        // slots, such as renderLayer. Since unavailable never returns, the call below always has a
        // maker to run.
        if (!makers || !makers->layout)
            this->unavailable("tile layout");
        // Ownership of the tile data layer passes to the maker.
        return makers->layout(parameters, std::move(layer), group);
    }
};

class FillLayerFactory final : public LaidOutLayerFactory<FillLayer> {};
class LineLayerFactory final : public LaidOutLayerFactory<LineLayer> {};
class CircleLayerFactory final : public LaidOutLayerFactory<CircleLayer> {};
class SymbolLayerFactory final : public LaidOutLayerFactory<SymbolLayer> {};
class FillExtrusionLayerFactory final : public LaidOutLayerFactory<FillExtrusionLayer> {};
// Raster and hillshade layers need a source, but they override neither createBucket nor
// createLayout and so keep the base class's behaviour for both.
class RasterLayerFactory final : public SourcedLayerFactory<RasterLayer> {};
class HillshadeLayerFactory final : public SourcedLayerFactory<HillshadeLayer> {};

// Heatmap buckets are made directly from the bucket parameters and the layer group, without a
// layout that consumes a tile data layer.
class HeatmapLayerFactory final : public SourcedLayerFactory<HeatmapLayer> {
public:
    std::unique_ptr<Bucket> createBucket(const BucketParameters& parameters, const LayerPropertyGroup& group) override {
        auto makers = renderMakers();
        // Only the bucket slot counts here: registering a layout maker for this type would not
        // prevent the exception.
        if (!makers || !makers->bucket)
            unavailable("bucket");
        return makers->bucket(parameters, group);
    }
};

// Derives from LayerFactory directly because a background layer takes no source: the id alone is
// enough, and the layer object is ignored.
class BackgroundLayerFactory final : public LayerFactory {
public:
    const LayerTypeInfo* getTypeInfo() const noexcept override { return BackgroundLayer::Impl::staticTypeInfo(); }
    std::unique_ptr<Layer> createLayer(const std::string& id, const conversion::ConvertibleValue&) override {
        return std::make_unique<BackgroundLayer>(id);
    }
};

// Custom and custom-drawable layers are made only through the API.
class CustomLayerFactory final : public LayerFactory {
public:
    const LayerTypeInfo* getTypeInfo() const noexcept override { return &customInfo; }
};

class CustomDrawableLayerFactory final : public LayerFactory {
public:
    const LayerTypeInfo* getTypeInfo() const noexcept override { return &customDrawableInfo; }
};

// The location indicator's style layer comes with its render side; until then
// a document that names one gets no layer, and the log says why.
class LocationIndicatorLayerFactory final : public LayerFactory {
public:
    const LayerTypeInfo* getTypeInfo() const noexcept override { return &locationIndicatorInfo; }
    std::unique_ptr<Layer> createLayer(const std::string& id, const conversion::ConvertibleValue&) override {
        Logger::record(LogSeverity::Warning, LogEvent::Setup,
                       "Layer '" + id + "' not created: location-indicator layers are not available yet");
        return nullptr;
    }
};

}  // namespace

const LayerTypeInfo* customLayerTypeInfo() noexcept {
    return &customInfo;
}
const LayerTypeInfo* locationIndicatorLayerTypeInfo() noexcept {
    return &locationIndicatorInfo;
}
const LayerTypeInfo* customDrawableLayerTypeInfo() noexcept {
    return &customDrawableInfo;
}

// The registry takes ownership of each factory. Because an earlier factory keeps its name, a
// "fill" factory added before this call still answers for "fill", and the one added here is kept
// but not found by that name. For the same reason a replacement added after this call does not
// take over a built-in name.
void registerBuiltInLayerTypes(LayerRegistry& registry) {
    registry.addLayerType(std::make_unique<FillLayerFactory>());
    registry.addLayerType(std::make_unique<LineLayerFactory>());
    registry.addLayerType(std::make_unique<CircleLayerFactory>());
    registry.addLayerType(std::make_unique<SymbolLayerFactory>());
    registry.addLayerType(std::make_unique<RasterLayerFactory>());
    registry.addLayerType(std::make_unique<BackgroundLayerFactory>());
    registry.addLayerType(std::make_unique<HillshadeLayerFactory>());
    registry.addLayerType(std::make_unique<FillExtrusionLayerFactory>());
    registry.addLayerType(std::make_unique<HeatmapLayerFactory>());
    registry.addLayerType(std::make_unique<CustomLayerFactory>());
    registry.addLayerType(std::make_unique<LocationIndicatorLayerFactory>());
    registry.addLayerType(std::make_unique<CustomDrawableLayerFactory>());
}

}  // namespace vdr::style
