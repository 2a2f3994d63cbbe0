/*
 * Shows a line annotation through a line layer of the style. updateStyle looks the layer up by
 * layerID, adds it when missing, then writes opacity, width and colour to it.
 */
#include <vdr/map/line_annotation_impl.hpp>

#include <vdr/map/annotation_store.hpp>
#include <vdr/style/layers/generated/line_layer.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>

namespace vdr {

LineAnnotationImpl::LineAnnotationImpl(AnnotationID id_, LineAnnotation annotation_)
    : ShapeAnnotationImpl(id_), annotation(std::move(annotation_)) {}

void LineAnnotationImpl::updateStyle(style::Style& style) const {
    style::Layer* layer = style.impl->getLayer(layerID);
    if (!layer) {
        auto line = std::make_unique<style::LineLayer>(layerID, AnnotationStore::SourceID);
        line->setSourceLayer(layerID);
        // The join is set once, when the layer is created; later calls refresh just the three
        // values below.
        line->setLineJoin(style::LineJoinType::Round);
        layer = style.impl->addLayer(std::move(line), AnnotationStore::PointLayerID);
    }
    auto* line = dynamic_cast<style::LineLayer*>(layer);
    if (!line)
        return;
    line->setLineOpacity(annotation.opacity);
    line->setLineWidth(annotation.width);
    line->setLineColor(annotation.color);
}

}  // namespace vdr
