/*
 * Forwards each call to the Impl and, for calls that edit the style or return pointers to its
 * parts, first sets the mutated flag. The Impl reads that flag when a style response arrives and
 * ignores the response if a loaded document has been edited. Loading does not set the flag, and a
 * successful parse clears it.
 */
#include <vdr/style/style.hpp>

#include <vdr/style/style_impl.hpp>

namespace vdr::style {

Style::Style(std::shared_ptr<FileSource> fileSource, float pixelRatio, TaggedScheduler scheduler)
    : impl(std::make_unique<Impl>(std::move(fileSource), pixelRatio, std::move(scheduler))) {}

// Defined here because Impl is an incomplete type in the header and unique_ptr needs the full type
// to delete it.
Style::~Style() = default;

void Style::loadJSON(const std::string& json) {
    impl->loadJSON(json);
}

void Style::loadURL(const std::string& url) {
    impl->loadURL(url);
}

std::string Style::getJSON() const {
    return impl->getJSON();
}

std::string Style::getURL() const {
    return impl->getURL();
}

std::string Style::getName() const {
    return impl->getName();
}

CameraOptions Style::getDefaultCamera() const {
    return impl->getDefaultCamera();
}

void Style::setTransitionOptions(const TransitionTiming& options) {
    impl->mutated = true;
    impl->setTransitionOptions(options);
}

// Leaves the flag alone, since the caller gets an Image of its own and no pointer into the style.
std::optional<Image> Style::getImage(const std::string& id) const {
    auto image = impl->getImage(id);
    if (!image)
        return std::nullopt;
    return Image(std::move(*image));
}

void Style::addImage(std::unique_ptr<Image> image) {
    impl->mutated = true;
    impl->addImage(std::move(image));
}

void Style::removeImage(const std::string& id) {
    impl->mutated = true;
    impl->removeImage(id);
}

std::vector<Source*> Style::getSources() {
    impl->mutated = true;
    return impl->getSources();
}

// Marks the style even when the id is unknown and null comes back.
Source* Style::getSource(const std::string& id) {
    impl->mutated = true;
    return impl->getSource(id);
}

// The flag is set before the call, so it stays set even if the Impl throws for a taken id.
void Style::addSource(std::unique_ptr<Source> source) {
    impl->mutated = true;
    impl->addSource(std::move(source));
}

std::unique_ptr<Source> Style::removeSource(const std::string& id) {
    impl->mutated = true;
    return impl->removeSource(id);
}

std::vector<Layer*> Style::getLayers() {
    impl->mutated = true;
    return impl->getLayers();
}

Layer* Style::getLayer(const std::string& id) {
    impl->mutated = true;
    return impl->getLayer(id);
}

void Style::addLayer(std::unique_ptr<Layer> layer, const std::optional<std::string>& before) {
    impl->mutated = true;
    impl->addLayer(std::move(layer), before);
}

std::unique_ptr<Layer> Style::removeLayer(const std::string& id) {
    impl->mutated = true;
    return impl->removeLayer(id);
}

}  // namespace vdr::style
