/*
 * Hands factories for buckets and layers to the lower libraries, so that those can create renderer
 * objects through callbacks without including the renderer. The registration runs from a
 * constant's initialiser at load and can also be called directly.
 */
#include <vdr/renderer/render_makers.hpp>

#include <vdr/renderer/buckets/geometry_bucket_makers.hpp>
#include <vdr/renderer/buckets/hillshade_bucket.hpp>
#include <vdr/renderer/buckets/raster_bucket.hpp>
#include <vdr/renderer/buckets/symbol_makers.hpp>
#include <vdr/renderer/layers/layer_makers_a.hpp>
#include <vdr/renderer/layers/layer_makers_b.hpp>
#include <vdr/renderer/layers/layer_makers_c.hpp>
#include <vdr/renderer/layers/layer_makers_d.hpp>
#include <vdr/renderer/layers/layer_makers_e.hpp>
#include <vdr/renderer/layers/layer_makers_f.hpp>
#include <vdr/renderer/layers/layer_makers_g.hpp>
#include <vdr/renderer/layers/layer_makers_h.hpp>
#include <vdr/tile/image_bucket_makers.hpp>

#include <memory>

namespace vdr {

void registerRenderMakers() {
    ImageBucketMakers makers;
    makers.raster = [](PremultipliedRgbaImage image) -> std::shared_ptr<RasterBucketBase> {
        // The image arrives by value, so its pixels can be moved on into the bucket.
        return std::make_shared<RasterBucket>(std::move(image));
    };
    makers.hillshade = [](const PremultipliedRgbaImage& image,
                          RasterDEMEncoding encoding) -> std::shared_ptr<HillshadeBucketBase> {
        return std::make_shared<HillshadeBucket>(image, encoding);
    };
    setImageBucketMakers(std::move(makers));
    registerGeometryBucketMakers();
    registerSymbolMakers();
    registerRasterLayerMakers();
    registerLayerMakersA();
    registerLayerMakersD();
    registerLayerMakersC();
    registerLineLayerMakers();
    registerLayerMakersF();
    registerLayerMakersG();
    registerFillExtrusionLayerMakers();
}

namespace {
// The comma expression makes the call for its effect and then yields true. A linker may drop an
// object of a static library that nothing refers to, and this initialiser with it, so an explicit
// call is still needed there.
const bool registered = (registerRenderMakers(), true);
}  // namespace

}  // namespace vdr
