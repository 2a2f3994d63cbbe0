#pragma once

#include <vdr/map/shape_annotation_impl.hpp>

namespace vdr {

class FillAnnotationImpl final : public ShapeAnnotationImpl {
public:
    // Closes every open ring of a polygon geometry.
    FillAnnotationImpl(AnnotationID id, FillAnnotation annotation);

    void updateStyle(style::Style& style) const override;
    const ShapeAnnotationGeometry& geometry() const override { return annotation.geometry; }
    const char* layerType() const override { return "fill"; }

    const FillAnnotation annotation;
};

}  // namespace vdr
