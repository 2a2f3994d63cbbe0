#pragma once

#include <vdr/geometry/tiler_feature.hpp>

#include <utility>

namespace vdr {

enum class TilerAxis : std::uint8_t { X = 0, Y = 1 };

// Cuts a feature list to the band [k1, k2) on one axis. minAll and maxAll
// bound the whole list on that axis, so lists wholly in or out are settled
// without looking at features.
template <TilerAxis axis>
TilerFeatures clipTilerFeatures(const TilerFeatures& features, double k1, double k2, double minAll, double maxAll,
                                bool lineMetrics);
// The same for a list that is not needed afterwards: what stays whole is moved.
template <TilerAxis axis>
TilerFeatures clipTilerFeatures(TilerFeatures&& features, double k1, double k2, double minAll, double maxAll,
                                bool lineMetrics);

// Both bands [a1, a2) and [b1, b2) of one axis from a list that is not needed
// afterwards, as the two calls above would give them: a feature wholly in one
// band that the other does not need is moved, not copied.
template <TilerAxis axis>
std::pair<TilerFeatures, TilerFeatures> clipTilerFeaturesInTwo(TilerFeatures&& features, double a1, double a2,
                                                               double b1, double b2, double minAll, double maxAll,
                                                               bool lineMetrics);

// Appends the pieces of the line inside the band.
template <TilerAxis axis>
void clipTilerLine(const TilerLineString& line, double k1, double k2, bool lineMetrics,
                   std::vector<TilerLineString>& pieces);

// The ring cut to the band and closed again.
template <TilerAxis axis>
TilerLinearRing clipTilerRing(const TilerLinearRing& ring, double k1, double k2);

// Adds copies shifted by one world of the features that reach across the
// antimeridian by up to buffer (world units).
TilerFeatures wrapTilerFeatures(TilerFeatures features, double buffer, bool lineMetrics);

void shiftTilerFeatures(TilerGeometry& geometry, double offset);

}  // namespace vdr
