#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace vdr {

class Placement;

// Holds the current placement and decides when the next one is due. Owned by
// the render scene, on the render thread.
class PlacementTracker {
public:
    PlacementTracker();

    void setPlacement(std::shared_ptr<Placement> placement_);
    const std::shared_ptr<Placement>& getPlacement() const { return placement; }
    // Nanoseconds; the maximum period replaces the computed one.
    bool isPlacementRecent(std::int64_t now, double zoom, std::optional<std::int64_t> maximumPeriod) const;
    bool isFading(std::int64_t now) const;

    // A new placement is owed but was skipped because the current one is recent.
    bool placementPending = false;

private:
    std::shared_ptr<Placement> placement;
};

}  // namespace vdr
