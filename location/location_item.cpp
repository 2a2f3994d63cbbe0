/*
 * Defines the defaulted LocationItem destructor out of line.
 */
#include <QVeldra/location_item.hpp>

namespace QVeldra {

LocationItem::~LocationItem() = default;

}  // namespace QVeldra
