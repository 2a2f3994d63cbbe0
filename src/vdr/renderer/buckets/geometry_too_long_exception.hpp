#pragma once

#include <exception>

namespace vdr {

// An extruded polygon with more vertices than 16-bit indices can address.
class GeometryTooLongException : public std::exception {};

}  // namespace vdr
