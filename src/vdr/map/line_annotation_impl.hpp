/*
 * Keeps one line annotation, constant after construction, and gives the shape annotation base its
 * geometry, its layer type and its style update.
 */
#pragma once

#include <vdr/map/shape_annotation_impl.hpp>

namespace vdr {

class LineAnnotationImpl final : public ShapeAnnotationImpl {
public:
    LineAnnotationImpl(AnnotationID id, LineAnnotation annotation);

    void updateStyle(style::Style& style) const override;
    const ShapeAnnotationGeometry& geometry() const override { return annotation.geometry; }
    const char* layerType() const override { return "line"; }

    const LineAnnotation annotation;
};

}  // namespace vdr
