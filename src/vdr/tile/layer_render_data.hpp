#pragma once

#include <vdr/util/unordered_map.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vdr {

class Bucket;
class LayerPropertySnapshot;

// A bucket and the properties it was built with.
struct LayerRenderData {
    std::shared_ptr<Bucket> bucket;
    std::shared_ptr<const LayerPropertySnapshot> layerProperties;
};

// Style layer id to its render data; iterates in insertion order, and an
// emplace under an existing id keeps the first entry.
class LayerRenderDataMap {
public:
    using Entry = std::pair<std::string, LayerRenderData>;

    bool emplace(std::string id, LayerRenderData data) {
        if (index_.find(id) != index_.end()) {
            return false;
        }
        index_.emplace(id, entries_.size());
        entries_.emplace_back(std::move(id), std::move(data));
        return true;
    }
    LayerRenderData* find(const std::string& id) {
        auto it = index_.find(id);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    const LayerRenderData* find(const std::string& id) const {
        auto it = index_.find(id);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    void clear() {
        entries_.clear();
        index_.clear();
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    vdr::unordered_map<std::string, std::size_t> index_;
};

}  // namespace vdr
