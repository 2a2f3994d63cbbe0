/*
 * Supplies one shared observer whose callbacks do nothing, built on first use.
 */
#include <vdr/map/transform_observer.hpp>

namespace vdr {

TransformObserver& TransformObserver::nullObserver() {
    static TransformObserver observer;
    return observer;
}

}  // namespace vdr
