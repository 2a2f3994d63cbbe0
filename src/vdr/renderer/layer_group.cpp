/*
 * Owns drawables in a set keyed by draw priority and id, so iteration follows draw order and each
 * key is held once.
 */
#include <vdr/renderer/layer_group.hpp>

#include <vdr/gfx/drawable.hpp>

namespace vdr {

LayerGroup::LayerGroup(std::int32_t layerIndex_, std::size_t, std::string name_)
    : LayerGroupBase(Kind::Plain, layerIndex_, std::move(name_)) {}

LayerGroup::~LayerGroup() = default;

std::size_t LayerGroup::clearDrawables() {
    const std::size_t count = drawables.size();
    drawables.clear();
    return count;
}

void LayerGroup::addDrawable(std::unique_ptr<gfx::Drawable> drawable) {
    if (!drawable)
        return;
    initDrawableTweakers(*drawable);
    // This compares keys, not addresses: a different object with an equal key is destroyed on
    // return, and the stored one stays.
    const auto found = drawables.find(drawable);
    if (found != drawables.end()) {
        // Handing the group a drawable it owns already must not free it twice.
        if (found->get() == drawable.get())
            static_cast<void>(drawable.release());
        return;
    }
    drawables.insert(std::move(drawable));
}

}  // namespace vdr
