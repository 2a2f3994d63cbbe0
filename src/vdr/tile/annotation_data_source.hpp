#pragma once

namespace vdr {

// What the render side needs of the map's annotation store, which lives in a
// library above it: frame data for the live annotation tiles. Tiles and
// frames reach it only through a weak handle.
class AnnotationDataSource {
public:
    virtual ~AnnotationDataSource() = default;

    // Render thread, once a frame: fresh data for every live annotation tile when something changed.
    virtual void updateData() = 0;
};

}  // namespace vdr
