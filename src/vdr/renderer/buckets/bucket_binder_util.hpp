#pragma once

#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/paint_value_binder.hpp>
#include <vdr/renderer/buckets/pattern_dependency.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/util/tile_data.hpp>

#include <atomic>
#include <optional>
#include <string>

namespace vdr {

// What the buckets of the geometry layer types share about their binders.

// The min, mid and max image names a feature's pattern map holds for a layer.
inline std::optional<PatternDependency> patternDependencyFor(const PatternLayerMap& patterns,
                                                             const std::string& layerID) {
    auto it = patterns.find(layerID);
    if (it == patterns.end()) {
        return std::nullopt;
    }
    PatternDependency dependency;
    auto name = [&](const char* key) {
        auto found = it->second.find(key);
        return found == it->second.end() ? std::string() : found->second;
    };
    dependency.min = name("min");
    dependency.mid = name("mid");
    dependency.max = name("max");
    return dependency;
}

// Every binder of a set brings its vertices up to `length` for one feature.
template <typename BinderSet>
void populateBinderSet(const BinderSet& binders, const TileDataFeature& feature, std::size_t length,
                       std::size_t featureIndex, const ImagePositions& patternPositions,
                       const std::optional<PatternDependency>& dependency, const CanonicalTileID& canonical) {
    for (PaintValueBinderBase* binder : binders.all()) {
        binder->populateVertexVector(feature, length, featureIndex, patternPositions, dependency, canonical,
                                     emptyPropertyMap());
    }
}

// A vector changed since its last stamp gets the current time, so drawables upload it again.
inline void stampIfDirty(gfx::VertexVectorBase& vector) {
    if (vector.isDirty()) {
        vector.updateModified();
        vector.setDirty(false);
    }
}

// Rewrites one layer's binders for changed feature states; false, changing
// nothing, when the bucket does not serve that layer.
template <typename BinderMap>
bool updateBinderStates(BinderMap& binders, const std::string& layerID, const FeatureStates& states,
                        const TileDataLayer& layer, const ImagePositions& patternPositions) {
    auto it = binders.find(layerID);
    if (it == binders.end()) {
        return false;
    }
    for (PaintValueBinderBase* binder : it->second.all()) {
        binder->updateVertexVectors(states, layer, patternPositions);
    }
    return true;
}

// A bucket's feature-state update: the layer's binders rewrite their values,
// then the bucket uploads again and its vertex vector gets a new stamp. An
// unknown layer changes nothing.
template <typename BinderMap>
void updateBucketFeatureStates(BinderMap& binders, std::atomic<bool>& uploaded, gfx::VertexVectorBase& vertices,
                               const std::string& layerID, const FeatureStates& states, const TileDataLayer& layer,
                               const ImagePositions& patternPositions) {
    if (updateBinderStates(binders, layerID, states, layer, patternPositions)) {
        uploaded = false;
        stampIfDirty(vertices);
    }
}

// The largest value a data-driven binder met, else the constant, else the default.
inline float largestValue(const PaintValueBinder<float>* binder, const style::PossiblyEvaluatedValue<float>& value,
                          float defaultValue) {
    if (binder) {
        if (auto max = binder->maxValue()) {
            return *max;
        }
    }
    return value.constantOr(defaultValue);
}

}  // namespace vdr
