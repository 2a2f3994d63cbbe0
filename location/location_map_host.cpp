/*
 * Defines the defaulted LocationMapHost destructor out of line.
 */
#include <QVeldra/location_map_host.hpp>

namespace QVeldra {

LocationMapHost::~LocationMapHost() = default;

}  // namespace QVeldra
