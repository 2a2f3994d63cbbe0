/*
 * Holds what plain and tile groups share: identity, enabled state and weakly held layer tweakers,
 * which runTweakers calls with the group itself. It also defines the drawable order.
 */
#include <vdr/renderer/layer_group_base.hpp>

#include <vdr/gfx/drawable.hpp>
#include <vdr/renderer/drawable_tweaker.hpp>
#include <vdr/renderer/layer_tweaker.hpp>
#include <vdr/util/unique_id.hpp>

namespace vdr {

// Priority 1 with id 9 sorts before priority 2 with id 3. Both values must stay fixed while a
// drawable is in an ordered set, or lookups miss it.
bool DrawableOrder::operator()(const gfx::Drawable* a, const gfx::Drawable* b) const {
    if (a->getDrawPriority() != b->getDrawPriority())
        return a->getDrawPriority() < b->getDrawPriority();
    return a->getID() < b->getID();
}

LayerGroupBase::LayerGroupBase(Kind kind_, std::int32_t layerIndex_, std::string name_)
    : id(util::nextUniqueId()), kind(kind_), layerIndex(layerIndex_), name(std::move(name_)) {}

LayerGroupBase::~LayerGroupBase() = default;

void LayerGroupBase::attachTweaker(const std::shared_ptr<LayerTweaker>& tweaker) {
    layerTweakers.emplace_back(tweaker);
}

void LayerGroupBase::runTweakers(const RenderTree&, FrameDrawContext& frame) {
    for (auto it = layerTweakers.begin(); it != layerTweakers.end();) {
        // The locked pointer keeps the tweaker alive until execute returns.
        if (const auto tweaker = it->lock()) {
            tweaker->execute(*this, frame);
            ++it;
        } else {
            it = layerTweakers.erase(it);
        }
    }
}

void LayerGroupBase::initDrawableTweakers(gfx::Drawable& drawable) {
    for (const auto& tweaker : drawable.getTweakers()) {
        if (tweaker)
            tweaker->init(drawable);
    }
}

}  // namespace vdr
