/*
 * Hands out one shared observer that ignores every event.
 */
#include <vdr/map/map_observer.hpp>

namespace vdr {

MapObserver& MapObserver::nullObserver() {
    static MapObserver observer;
    return observer;
}

}  // namespace vdr
