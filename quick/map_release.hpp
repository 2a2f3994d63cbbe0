#pragma once

#include <memory>

namespace QVeldra {

class Map;

// Hands a reference to a map over to the map's own thread, where it is dropped. References still
// waiting for the GUI thread when the application is torn down are dropped while it still works.
void releaseOnMapThread(std::shared_ptr<Map> map);

}  // namespace QVeldra
