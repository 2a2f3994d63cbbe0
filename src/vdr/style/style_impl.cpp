/*
 * Loads a style document from text or a URL, applies it and keeps it up to date. Both ways end in
 * parse, which replaces the sources, layers and images, then starts the sprite sheets and the
 * source descriptions. Their results come back through the observer methods, which update the
 * collections, sprite states and last error before passing the event on. The style counts as
 * loaded only when the document, its sprites and each of its sources are.
 */
#include <vdr/style/style_impl.hpp>

#include <vdr/storage/file_source.hpp>
#include <vdr/storage/resource.hpp>
#include <vdr/storage/response.hpp>
#include <vdr/style/parser.hpp>
#include <vdr/util/exception.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/string.hpp>

#include <stdexcept>
#include <unordered_set>

namespace vdr::style {

Style::Impl::Impl(std::shared_ptr<FileSource> fileSource_, float pixelRatio, TaggedScheduler scheduler)
    : fileSource(std::move(fileSource_)),
      spriteLoader(pixelRatio, std::move(scheduler)),
      images(makeMutable<ImageImpls>()),
      transitionOptions(std::nullopt, std::nullopt, true),
      light(std::make_unique<Light>()) {
    spriteLoader.setObserver(this);
    light->setObserver(this);
}

Style::Impl::~Impl() = default;

// Null selects the built-in nullObserver, so the pointer is always valid and the calls through it
// need no check.
void Style::Impl::setObserver(StyleObserver* observer_) {
    observer = observer_ ? observer_ : &nullObserver;
}

// Does not clear loaded itself: if the text fails to parse, the earlier document stays applied and
// keeps its loaded state.
void Style::Impl::loadJSON(const std::string& text) {
    lastError = nullptr;
    observer->onStyleLoading();
    url.clear();
    // A pending URL load must not answer later and replace this document.
    styleRequest.reset();
    parse(text);
}

void Style::Impl::loadURL(const std::string& url_) {
    // Returns before url and loaded are touched, so a document already applied stays as it is.
    if (!fileSource) {
        // Kept as the last error too, so that a still image fails instead of waiting.
        lastError =
            std::make_exception_ptr(util::StyleLoadException("Unable to find resource provider for style url."));
        observer->onStyleError(lastError);
        return;
    }
    lastError = nullptr;
    observer->onStyleLoading();
    // The old document stays in place until the answer is parsed, but no longer counts as loaded.
    // This also lets the first answer through when mutated is still set from earlier edits,
    // because onStyleResponse ignores an answer only if both flags are set.
    loaded = false;
    url = url_;
    // Replacing the handle cancels the earlier request.
    styleRequest =
        fileSource->request(Resource::style(url), [this](const Response& response) { onStyleResponse(response); });
}

void Style::Impl::onStyleResponse(const Response& response) {
    // A style changed through the API after loading is never replaced by a
    // later copy of the document.
    if (mutated && loaded)
        return;
    if (response.error) {
        failLoading(response.error->message, response.error->reason == Response::Error::Reason::NotFound);
        return;
    }
    // Without a document yet, nothing more will come for an empty answer.
    if (response.noContent && !loaded) {
        failLoading("unexpectedly empty style", false);
        return;
    }
    // Here the document already applied is still current, so it is not parsed again and its
    // sources and layers survive.
    if (response.notModified || response.noContent)
        return;
    parse(response.data ? *response.data : std::string());
}

// Reports the failure twice: onStyleError gets the typed exception with the prefixed message,
// onResourceError a plain runtime_error with the bare reason.
void Style::Impl::failLoading(const std::string& reason, bool notFound) {
    const std::string message = "loading style failed: " + reason;
    Logger::record(LogSeverity::Error, LogEvent::Setup, message);
    // A missing style is its own failure kind, so hosts can tell a wrong URL from a broken server.
    lastError = notFound ? std::make_exception_ptr(util::NotFoundException(message))
                         : std::make_exception_ptr(util::StyleLoadException(message));
    observer->onStyleError(lastError);
    observer->onResourceError(std::make_exception_ptr(std::runtime_error(reason)));
}

// Parses into a separate Parser first, so a malformed text returns before any part of the current
// style is replaced.
void Style::Impl::parse(const std::string& text) {
    Parser parser;
    if (auto error = parser.parse(text)) {
        const std::string message = "Failed to parse style: " + util::toString(error);
        Logger::record(LogSeverity::Error, LogEvent::ParseStyle, message);
        lastError = std::make_exception_ptr(util::StyleParseException(message));
        observer->onStyleError(lastError);
        observer->onResourceError(error);
        return;
    }

    // From here on, edits count against the new document. The additions below go straight to the
    // Impl, not through Style, and so do not set the flag again.
    mutated = false;
    // Stays false while the parts are replaced, so an observer called in between does not see a
    // half-applied style as loaded.
    loaded = false;
    json = text;

    sources = Collection<Source>();
    layers = Collection<Layer>();
    images = makeMutable<ImageImpls>();

    transitionOptions = parser.transition;

    // A document that repeats a source id, or puts a layer on a source that
    // cannot carry it, is applied without that item rather than left half
    // applied and never loaded.
    for (auto& source : parser.sources) {
        // The first source with an id wins: of two named "roads", the second makes addSource throw
        // before it changes anything, and only that one is skipped.
        try {
            addSource(std::move(source));
        } catch (const std::exception& e) {
            logMessage(LogSeverity::Warning, LogEvent::ParseStyle, std::string(e.what()) + "; skipped");
        }
    }
    // Layers come after the sources because checkNewLayer looks up each layer's source to see
    // whether it takes that layer type.
    addParsedLayers(std::move(parser.layers));

    name = parser.name;
    defaultCamera.center = parser.center;
    defaultCamera.zoom = parser.zoom;
    defaultCamera.bearing = parser.bearing;
    defaultCamera.pitch = parser.pitch;

    setLight(std::make_unique<Light>(parser.light));

    loadSprites(parser.sprites);

    glyphURL = parser.glyphURL;
    fontFaces = parser.fontFaces.empty() ? nullptr : std::make_shared<const FontFaces>(std::move(parser.fontFaces));

    // Means that the document is applied. Sprites and source descriptions may still be on their
    // way, which is why isLoaded checks them separately.
    loaded = true;
    observer->onStyleLoaded();
}

// Resets the states to match the sheets of this document. If the states hold "default" and "a" and
// the document names "a" and "b", then "default" is erased and both "a" and "b" start as false.
void Style::Impl::loadSprites(const std::vector<Sprite>& sprites) {
    if (!fileSource) {
        // With no file source no sheet can arrive, so this entry stays false and areSpritesLoaded
        // keeps returning false.
        spriteStates["default"] = false;
        onSpriteError(std::nullopt,
                      std::make_exception_ptr(std::runtime_error("Unable to find resource provider for sprite url.")));
        return;
    }
    // A document without sprites still gets the entry "default", which onSpriteLoaded sets to true
    // when it is called with no sprite.
    std::unordered_set<std::string> named;
    if (sprites.empty())
        named.insert("default");
    for (const auto& sprite : sprites)
        named.insert(sprite.id);
    // The loader drops the sheets of earlier documents that this one does not
    // name, so they never report: their states must not keep the style from
    // loading.
    for (auto it = spriteStates.begin(); it != spriteStates.end();)
        it = named.count(it->first) ? std::next(it) : spriteStates.erase(it);
    // Must be done before the loader is called: it can report at once, and a later reset would
    // overwrite that result.
    for (const auto& id : named)
        spriteStates[id] = false;
    // With no sprite the loader reports an empty load at once.
    spriteLoader.loadDocument(sprites, *fileSource);
}

// The light must not be null. The new object needs the observer set again, and the change is
// reported by hand because replacing the light is not an edit of it.
void Style::Impl::setLight(std::unique_ptr<Light> light_) {
    light = std::move(light_);
    light->setObserver(this);
    onLightChanged(*light);
}

void Style::Impl::onLightChanged(const Light&) {
    observer->onUpdate();
}

bool Style::Impl::areSpritesLoaded() const {
    // No entries means that no document has asked for sprites yet, which is different from a
    // document that has none.
    if (spriteStates.empty())
        return false;
    for (const auto& [id, state] : spriteStates) {
        if (!state)
            return false;
    }
    return true;
}

bool Style::Impl::isLoaded() const {
    if (!loaded || !areSpritesLoaded())
        return false;
    for (const auto* source : sources.getWrappers()) {
        if (!source->isLoaded())
            return false;
    }
    return true;
}

std::optional<Immutable<Image::Impl>> Style::Impl::getImage(const std::string& id) const {
    return findImage(images, id);
}

// Only the image's Impl goes into the list; the wrapper itself is destroyed on return.
void Style::Impl::addImage(std::unique_ptr<Image> image) {
    addOrReplaceImage(images, image->baseImpl());
    observer->onUpdate();
}

void Style::Impl::removeImage(const std::string& id) {
    // The qualifier is needed because the member of the same name hides the free function.
    if (!style::removeImage(images, id)) {
        logMessage(LogSeverity::Warning, LogEvent::General,
                   "Image '" + id + "' is not present in style, cannot remove");
    }
}

// A taken id throws before the collection is touched, and the rejected source is destroyed with
// the parameter.
void Style::Impl::addSource(std::unique_ptr<Source> source) {
    const std::string id = source->getID();
    if (sources.get(id))
        throw std::runtime_error("Source " + id + " already exists");
    // The observer is set and the source added before its description is loaded. A source with an
    // inline tileset calls onSourceLoaded from within loadDescription, and that handler updates
    // the source's entry in the collection.
    source->setObserver(this);
    Source* added = sources.add(std::move(source));
    if (fileSource)
        added->loadDescription(*fileSource);
}

// Layers refer to sources by id, so a source that a layer still names is kept and null is
// returned.
std::unique_ptr<Source> Style::Impl::removeSource(const std::string& id) {
    for (const auto* layer : layers.getWrappers()) {
        if (layer->getSourceID() == id) {
            logMessage(LogSeverity::Warning, LogEvent::General, "Source '" + id + "' is in use, cannot remove");
            return nullptr;
        }
    }
    auto source = sources.remove(id);
    // The caller now owns the source and may outlive this style, so the source must stop reporting
    // here.
    if (source)
        source->setObserver(nullptr);
    return source;
}

// A layer whose source id is not found passes, as there is nothing to check it against. The source
// is checked before the id, so a layer that fails both is reported as incompatible.
void Style::Impl::checkNewLayer(const Layer& layer, bool idTaken) const {
    const auto& impl = *layer.impl();
    if (const auto* source = sources.get(impl.source); source && !source->supportsLayerType(impl.getTypeInfo()))
        throw std::runtime_error("Layer '" + impl.id + "' is not compatible with source '" + impl.source + "'");
    if (idTaken)
        throw std::runtime_error("Layer " + impl.id + " already exists");
}

void Style::Impl::addParsedLayers(std::vector<std::unique_ptr<Layer>> parsed) {
    // The same checks and reports as adding them one by one, with one
    // published list: adding each alone would copy the list every time.
    std::unordered_set<std::string> ids;
    // Only accepted layers enter the id set. If a first layer "roads" is refused by its source, a
    // later "roads" can still be taken.
    std::vector<std::unique_ptr<Layer>> accepted;
    accepted.reserve(parsed.size());
    for (auto& layer : parsed) {
        try {
            checkNewLayer(*layer, ids.count(layer->impl()->id) != 0);
        } catch (const std::exception& e) {
            logMessage(LogSeverity::Warning, LogEvent::ParseStyle, std::string(e.what()) + "; skipped");
            continue;
        }
        ids.insert(layer->impl()->id);
        layer->setObserver(this);
        accepted.push_back(std::move(layer));
    }
    // Counted before the move empties the vector. Of three parsed layers with one refused, two are
    // appended in one step and two updates are sent.
    const std::size_t count = accepted.size();
    layers.append(std::move(accepted));
    for (std::size_t i = 0; i < count; ++i)
        observer->onUpdate();
}

// The check comes first, so a throw leaves the layer list unchanged and sends no update.
Layer* Style::Impl::addLayer(std::unique_ptr<Layer> layer, const std::optional<std::string>& before) {
    checkNewLayer(*layer, layers.get(layer->impl()->id) != nullptr);
    layer->setObserver(this);
    Layer* added = layers.add(std::move(layer), before);
    observer->onUpdate();
    return added;
}

// An unknown id gives null and no update. A removed layer is detached from this observer, since it
// now belongs to the caller.
std::unique_ptr<Layer> Style::Impl::removeLayer(const std::string& id) {
    auto layer = layers.remove(id);
    if (layer) {
        layer->setObserver(nullptr);
        observer->onUpdate();
    }
    return layer;
}

// The collection is updated before the observer is called, so an observer that reads the layer
// list in its callback does not get there first.
void Style::Impl::onLayerChanged(Layer& layer) {
    layers.update(layer);
    observer->onUpdate();
}

void Style::Impl::onLayerSourceChanged(Layer& layer) {
    onLayerChanged(layer);
}

void Style::Impl::onSpriteLoaded(const std::optional<Sprite>& sprite, std::vector<Image> sheet) {
    std::vector<Immutable<Image::Impl>> incoming;
    incoming.reserve(sheet.size());
    for (const auto& image : sheet)
        incoming.push_back(image.baseImpl());
    mergeImages(images, std::move(incoming));
    // Set before the observer calls below, so that an isLoaded check made from them already counts
    // this sheet. A load without a sprite is recorded under "default", the key loadSprites
    // prepared.
    spriteStates[sprite ? sprite->id : std::string("default")] = true;
    observer->onUpdate();
    observer->onSpriteLoaded(sprite);
}

// The error is stored before the callbacks, so getLastError already returns it while they run.
void Style::Impl::onSpriteError(const std::optional<Sprite>& sprite, std::exception_ptr error) {
    lastError = error;
    Logger::record(LogSeverity::Error, LogEvent::Style, "Failed to load sprite: " + util::toString(error));
    observer->onResourceError(error);
    // A failed sheet of its own still lets the style load; without any sheet
    // the style stays waiting.
    if (sprite)
        spriteStates[sprite->id] = true;
    else
        spriteStates["default"] = false;
    observer->onUpdate();
    observer->onSpriteError(sprite, error);
}

void Style::Impl::onSpriteRequested(const std::optional<Sprite>& sprite) {
    observer->onSpriteRequested(sprite);
}

void Style::Impl::onSourceLoaded(Source& source) {
    sources.update(source);
    observer->onSourceLoaded(source);
    observer->onUpdate();
}

void Style::Impl::onSourceChanged(Source& source) {
    sources.update(source);
    observer->onSourceChanged(source);
    observer->onUpdate();
}

// The source's entry in the collection is left alone, so whatever it had loaded earlier remains in
// use.
void Style::Impl::onSourceError(Source& source, std::exception_ptr error) {
    lastError = error;
    Logger::record(LogSeverity::Error, LogEvent::Style,
                   "Failed to load source " + source.getID() + ": " + util::toString(error));
    observer->onSourceError(source, error);
    observer->onResourceError(error);
}

void Style::Impl::onSourceDescriptionChanged(Source& source) {
    sources.update(source);
    observer->onSourceDescriptionChanged(source);
    // Starts the load again for a source whose description is not there yet. A tile source that
    // already holds a request returns from this without starting another.
    if (!source.isLoaded() && fileSource)
        source.loadDescription(*fileSource);
}

}  // namespace vdr::style
