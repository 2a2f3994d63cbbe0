#pragma once

#include <vdr/style/bucket.hpp>
#include <vdr/tile/elevation_data.hpp>
#include <vdr/util/tile_id.hpp>

#include <set>

namespace vdr {

// What the tile side keeps of a hillshade bucket: the elevation raster of one
// raster-dem tile, with its border. Made on the elevation decode worker; its
// mask, border backfills and prepared state are handled on the render thread.
// The renderer's HillshadeBucket adds the upload.
class HillshadeBucketBase : public Bucket {
public:
    // Throws what ElevationData throws ("raster-dem tiles must be square.").
    HillshadeBucketBase(const PremultipliedRgbaImage& image, RasterDEMEncoding encoding);

    bool hasGeometry() const override;

    ElevationData& elevationData() { return demData; }
    const ElevationData& elevationData() const { return demData; }

    // Which parts of the tile to draw; {(0, 0, 0)} is the whole tile.
    void setMask(std::set<CanonicalTileID>&& mask);
    // After a border backfill: the next frame prepares the hillshade again.
    void resetPrepared() { prepared = false; }

    bool prepared = false;
    std::set<CanonicalTileID> mask{CanonicalTileID{0, 0, 0}};

protected:
    // After the mask changed, for the render side's geometry.
    virtual void onMaskChanged() {}

private:
    ElevationData demData;
};

}  // namespace vdr
