/*
 * Answers whether the current placement is still recent enough to keep, judged by its commit time,
 * fade duration and zoom, and whether labels are still fading; installing a new placement clears
 * the pending flag.
 */
#include <vdr/layout/placement_tracker.hpp>

#include <vdr/layout/placement.hpp>
#include <vdr/util/saturating_add.hpp>
#include <vdr/util/saturating_cast.hpp>

#include <algorithm>

namespace vdr {

PlacementTracker::PlacementTracker() : placement(std::make_shared<Placement>()) {}

void PlacementTracker::setPlacement(std::shared_ptr<Placement> placement_) {
    placement = std::move(placement_);
    placementPending = false;
}

bool PlacementTracker::isPlacementRecent(std::int64_t now, double zoom,
                                         std::optional<std::int64_t> maximumPeriod) const {
    if (!placement->fadingEnabled())
        return false;
    std::int64_t period;
    if (maximumPeriod) {
        period = *maximumPeriod;
    } else {
        constexpr std::int64_t base300 = 300'000'000;
        const auto& duration = placement->transitionOptions.duration;
        const std::int64_t base = duration ? std::max(base300, *duration) : base300;
        // Zooming out shortens the period, zooming in leaves it whole: placed at zoom 10 and seen
        // at 9.25, 300 ms becomes 150 ms. From 1.5 levels out, the period is zero or less.
        const double zoomFactor = 1 - std::max(0.0, (double(placement->placementZoom) - zoom) / 1.5);
        period = util::saturatingCast<std::int64_t>(double(base) * zoomFactor);
    }
    return now < util::saturatingAdd(placement->commitTime, period);
}

bool PlacementTracker::isFading(std::int64_t now) const {
    if (!placement->fadingEnabled())
        return false;
    return placementPending || placement->isFading(now);
}

}  // namespace vdr
