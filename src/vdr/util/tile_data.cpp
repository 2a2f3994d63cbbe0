#include <vdr/util/tile_data.hpp>

namespace vdr {

const PropertyMap& emptyPropertyMap() {
    static const PropertyMap empty;
    return empty;
}

}  // namespace vdr
