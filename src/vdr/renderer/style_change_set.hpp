#pragma once

#include <vdr/style/image.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/util/immutable.hpp>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vdr {

// What differs between two frames' collections of one element type. Render
// layers and sources are created for added entries, destroyed for removed
// ones and told about changed ones.
template <typename T>
struct StyleChangeSet {
    using Element = Immutable<T>;

    std::unordered_map<std::string, Element> added;
    std::unordered_map<std::string, Element> removed;
    std::unordered_map<std::string, std::pair<Element, Element>> changed;  // before, after
};

using ImageChangeSet = StyleChangeSet<style::Image::Impl>;
using SourceChangeSet = StyleChangeSet<style::Source::Impl>;
using LayerChangeSet = StyleChangeSet<style::Layer::Impl>;

ImageChangeSet diffImages(const std::shared_ptr<const std::vector<Immutable<style::Image::Impl>>>& before,
                          const std::shared_ptr<const std::vector<Immutable<style::Image::Impl>>>& after);
SourceChangeSet diffSources(const std::shared_ptr<const std::vector<Immutable<style::Source::Impl>>>& before,
                            const std::shared_ptr<const std::vector<Immutable<style::Source::Impl>>>& after);
// Layers are the same entry only under the same id and the same type.
LayerChangeSet diffLayers(const std::shared_ptr<const std::vector<Immutable<style::Layer::Impl>>>& before,
                          const std::shared_ptr<const std::vector<Immutable<style::Layer::Impl>>>& after);

// Whether the layer's tiles must be laid out again.
bool hasLayoutDifference(const LayerChangeSet& changes, const std::string& layerId);

}  // namespace vdr
