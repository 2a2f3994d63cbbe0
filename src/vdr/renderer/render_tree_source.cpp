#include <vdr/renderer/render_tree_source.hpp>

#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/render_target.hpp>

#include <algorithm>
#include <iterator>

namespace vdr {

namespace {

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
    UniqueChangeRequestVec batch = std::move(pendingChanges);
    pendingChanges.clear();
    for (const auto& request : batch)
        request->execute(*this);
}

bool RenderTreeSource::addLayerGroup(std::shared_ptr<LayerGroupBase> group) {
    if (!group)
        return false;
    const std::int32_t index = group->getLayerIndex();
    if (findGroup(groups, index, group.get()) != groups.end())
        return false;
    groups.emplace(index, std::move(group));
    return true;
}

bool RenderTreeSource::removeLayerGroup(const std::shared_ptr<LayerGroupBase>& group) {
    if (!group)
        return false;
    const auto found = findGroup(groups, group->getLayerIndex(), group.get());
    if (found == groups.end())
        return false;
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
    // The caller's pointer may be the very entry erased here.
    std::shared_ptr<LayerGroupBase> kept = group;
    groups.erase(found);
    kept->setLayerIndex(newIndex);
    groups.emplace(newIndex, std::move(kept));
}

bool RenderTreeSource::addRenderTarget(std::shared_ptr<RenderTarget> target) {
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
