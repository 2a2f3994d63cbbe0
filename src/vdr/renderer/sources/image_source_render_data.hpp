#pragma once

#include <vdr/renderer/render_tree.hpp>
#include <vdr/util/mat4.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vdr {

class RasterBucket;

// The frame's item of an image source: its one bucket and the matrix of every
// tile that shows the image.
class ImageSourceRenderData final : public RenderItem {
public:
    ImageSourceRenderData(std::shared_ptr<RasterBucket> bucket, std::vector<mat4> matrices, std::string sourceID);
    ~ImageSourceRenderData() override;

    void upload(gfx::UploadPass& pass) const override;
    std::string getName() const override { return sourceID; }

    const std::shared_ptr<RasterBucket> bucket;
    const std::vector<mat4> matrices;
    const std::string sourceID;
};

}  // namespace vdr
