/*
 * Turns a fill annotation into a fill layer of the style. The constructor closes the rings of the
 * geometry once, up front; updateStyle then finds the layer by layerID, adds it when missing and
 * writes the paint values to it.
 */
#include <vdr/map/fill_annotation_impl.hpp>

#include <vdr/map/annotation_store.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>

namespace vdr {

namespace {

// A ring A, B, C becomes A, B, C, A; an empty or already closed ring stays as it is.
void closeRing(LinearRing<double>& ring) {
    if (!ring.empty() && (ring.front().x != ring.back().x || ring.front().y != ring.back().y))
        ring.push_back(ring.front());
}

void closeRings(Polygon<double>& polygon) {
    for (auto& ring : polygon)
        closeRing(ring);
}

FillAnnotation closeRings(FillAnnotation annotation) {
    if (auto* polygon = std::get_if<Polygon<double>>(&annotation.geometry)) {
        closeRings(*polygon);
    } else if (auto* multi = std::get_if<MultiPolygon<double>>(&annotation.geometry)) {
        for (auto& polygon : *multi)
            closeRings(polygon);
    }
    return annotation;
}

}  // namespace

FillAnnotationImpl::FillAnnotationImpl(AnnotationID id_, FillAnnotation annotation_)
    : ShapeAnnotationImpl(id_), annotation(closeRings(std::move(annotation_))) {}

void FillAnnotationImpl::updateStyle(style::Style& style) const {
    style::Layer* layer = style.impl->getLayer(layerID);
    if (!layer) {
        auto fill = std::make_unique<style::FillLayer>(layerID, AnnotationStore::SourceID);
        // The annotation's own layerID names both the style layer and the source layer it reads.
        fill->setSourceLayer(layerID);
        layer = style.impl->addLayer(std::move(fill), AnnotationStore::PointLayerID);
    }
    auto* fill = dynamic_cast<style::FillLayer*>(layer);
    // A layer of another type under this ID is left untouched.
    if (!fill)
        return;
    fill->setFillOpacity(annotation.opacity);
    fill->setFillColor(annotation.color);
    fill->setFillOutlineColor(annotation.outlineColor);
}

}  // namespace vdr
