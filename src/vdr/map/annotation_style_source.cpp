/*
 * Gives the style a source object under the store's id, so that annotation layers have something
 * to refer to. The features themselves reach the tiles through the store.
 */
#include <vdr/map/annotation_style_source.hpp>

#include <vdr/map/annotation_store.hpp>
#include <vdr/style/layer.hpp>

#include <cstring>

namespace vdr {

AnnotationStyleSource::Impl::Impl() : style::Source::Impl(style::SourceType::Annotations, AnnotationStore::SourceID) {}

AnnotationStyleSource::AnnotationStyleSource() : style::Source(makeMutable<Impl>()) {}

AnnotationStyleSource::~AnnotationStyleSource() = default;

void AnnotationStyleSource::loadDescription(FileSource&) {
    // There is nothing to fetch, so the source counts as loaded immediately.
    loaded = true;
}

bool AnnotationStyleSource::supportsLayerType(const style::LayerTypeInfo* info) const {
    if (!info)
        return false;
    return std::strcmp(info->type, "line") == 0 || std::strcmp(info->type, "symbol") == 0 ||
           std::strcmp(info->type, "fill") == 0;
}

// The cast holds because the constructor creates baseImpl as this Impl.
Mutable<style::Source::Impl> AnnotationStyleSource::createMutable() const {
    return makeMutable<Impl>(static_cast<const Impl&>(*baseImpl));
}

}  // namespace vdr
