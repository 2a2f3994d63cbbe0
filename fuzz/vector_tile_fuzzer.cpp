// A vector tile from a tile server: every layer of the seeds' names is read
// to its geometries, which old tiles send through polygon correction.
#include <vdr/tile/pbf_tile_data.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vdr::PbfTileData tile(std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size));
    for (const char* name : {"areas", "places", "roads", "geometry", "properties", "duplicate", "version1", "version2",
                             "noversion", "countries", "coastline"}) {
        try {
            const auto layer = tile.getLayer(name);
            if (!layer)
                continue;
            for (std::size_t i = 0; i < layer->featureCount(); ++i) {
                const auto feature = layer->getFeature(i);
                try {
                    (void)feature->getID();
                    (void)feature->getProperties();
                    (void)feature->getGeometries();
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception&) {
        }
    }
    return 0;
}
