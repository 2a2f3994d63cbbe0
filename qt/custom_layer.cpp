/*
 * Gives the host interface's virtual destructor its one definition in the library.
 */
#include <QVeldra/custom_layer.hpp>

namespace QVeldra {

CustomLayerHostInterface::~CustomLayerHostInterface() = default;

}  // namespace QVeldra
