#pragma once

#include <vdr/renderer/layer_group_base.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace vdr {

// A layer group whose drawables form one ordered set. Render thread only.
class LayerGroup : public LayerGroupBase {
public:
    using Drawables = std::set<std::unique_ptr<gfx::Drawable>, DrawableOrder>;

    // The plain group needs no room reserved: `initialCapacity` only matches the tile group's maker.
    LayerGroup(std::int32_t layerIndex, std::size_t initialCapacity, std::string name);
    ~LayerGroup() override;

    std::size_t getDrawableCount() const override { return drawables.size(); }
    std::size_t clearDrawables() override;

    // Runs the drawable's tweakers' set-up, then stores it unless one of the same priority and id is there.
    void addDrawable(std::unique_ptr<gfx::Drawable> drawable);
    const Drawables& getDrawables() const { return drawables; }

    template <typename Visit>
    void visitDrawables(Visit&& visit) {
        for (const auto& drawable : drawables)
            visit(*drawable);
    }

protected:
    Drawables drawables;
};

}  // namespace vdr
