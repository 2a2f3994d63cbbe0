/*
 * Keeps the layer groups and render targets a frame draws from, and applies the queued change
 * requests that edit them. Requests collect in a pending list until processChanges runs them in
 * order, and they may call back into the add, remove and update methods here. A group is looked up
 * by layer index and then by identity, so its map key and its own index must stay equal.
 */
#include <vdr/renderer/render_tree_source.hpp>

#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/render_target.hpp>

#include <algorithm>
#include <iterator>

namespace vdr {

namespace {

// Several groups may share an index, so the range of that key is searched for this very pointer. A
// miss gives groups.end(), not the end of the range, so callers have one value to test.
RenderTreeSource::LayerGroups::iterator findGroup(RenderTreeSource::LayerGroups& groups, std::int32_t index,
                                                  const LayerGroupBase* group) {
    const auto [first, last] = groups.equal_range(index);
    const auto found = std::find_if(first, last, [&](const auto& entry) { return entry.second.get() == group; });
    return found == last ? groups.end() : found;
}

}  // namespace

// The targets and groups go before the requests that may still hold them.
RenderTreeSource::~RenderTreeSource() {
    targets.clear();
    groups.clear();
}

void RenderTreeSource::addChanges(UniqueChangeRequestVec& changes) {
    pendingChanges.insert(pendingChanges.end(), std::make_move_iterator(changes.begin()),
                          std::make_move_iterator(changes.end()));
    changes.clear();
}

void RenderTreeSource::processChanges() {
    // Requests may queue further changes; those wait for the next batch.
    if (inBatch) {
        // A request of the running batch has called back in. The loop below is still walking
        // executing, so this call works from a local list.
        UniqueChangeRequestVec batch = std::move(pendingChanges);
        pendingChanges.clear();
        for (const auto& request : batch)
            request->execute(*this);
        return;
    }
    // After the swap, requests queued during the loop land in the other vector and cannot disturb
    // the iteration.
    executing.swap(pendingChanges);
    inBatch = true;
    // Done in a destructor so that the batch also ends when a request throws.
    struct BatchEnd {
        RenderTreeSource& source;
        ~BatchEnd() {
            source.inBatch = false;
            source.executing.clear();
            source.spareNodes.clear();
        }
    } end{*this};
    for (const auto& request : executing)
        request->execute(*this);
}

bool RenderTreeSource::addLayerGroup(std::shared_ptr<LayerGroupBase> group) {
    if (!group)
        return false;
    // Read before the pointer is moved into the map.
    const std::int32_t index = group->getLayerIndex();
    if (findGroup(groups, index, group.get()) != groups.end())
        return false;
    if (spareNodes.empty()) {
        groups.emplace(index, std::move(group));
        return true;
    }
    // Like emplace, the node goes after the groups of its index.
    LayerGroups::node_type node = std::move(spareNodes.back());
    spareNodes.pop_back();
    node.key() = index;
    node.mapped() = std::move(group);
    groups.insert(std::move(node));
    return true;
}

bool RenderTreeSource::removeLayerGroup(const std::shared_ptr<LayerGroupBase>& group) {
    if (!group)
        return false;
    const auto found = findGroup(groups, group->getLayerIndex(), group.get());
    if (found == groups.end())
        return false;
    // Only the end of a batch empties spareNodes, so outside one a kept node would hold its group
    // indefinitely.
    if (inBatch)
        spareNodes.push_back(groups.extract(found));
    else
        groups.erase(found);
    return true;
}

void RenderTreeSource::updateLayerGroupIndex(const std::shared_ptr<LayerGroupBase>& group, std::int32_t newIndex) {
    if (!group || group->getLayerIndex() == newIndex)
        return;
    const auto found = findGroup(groups, group->getLayerIndex(), group.get());
    if (found == groups.end()) {
        group->setLayerIndex(newIndex);
        return;
    }
    // The entry moves with its node, which also keeps the group should the caller's pointer be that entry.
    LayerGroups::node_type node = groups.extract(found);
    node.mapped()->setLayerIndex(newIndex);
    node.key() = newIndex;
    groups.insert(std::move(node));
}

bool RenderTreeSource::addRenderTarget(std::shared_ptr<RenderTarget> target) {
    // Refusing repeats keeps each target in the list at most once, so removal needs to erase only
    // one entry.
    if (!target || std::find(targets.begin(), targets.end(), target) != targets.end())
        return false;
    targets.push_back(std::move(target));
    return true;
}

bool RenderTreeSource::removeRenderTarget(const std::shared_ptr<RenderTarget>& target) {
    const auto found = std::find(targets.begin(), targets.end(), target);
    if (found == targets.end())
        return false;
    targets.erase(found);
    return true;
}

}  // namespace vdr
