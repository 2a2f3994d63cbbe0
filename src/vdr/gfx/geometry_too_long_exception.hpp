#pragma once

#include <exception>

namespace vdr::gfx {

// A polygon or line with more vertices than 16-bit indices can address.
class GeometryTooLongException : public std::exception {};

}  // namespace vdr::gfx
