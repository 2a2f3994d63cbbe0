#pragma once

#include <vdr/sprite/sprite_loader.hpp>
#include <vdr/style/collection.hpp>
#include <vdr/style/font_face.hpp>
#include <vdr/style/image_list.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/light.hpp>
#include <vdr/style/light_observer.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_observer.hpp>
#include <vdr/style/transition_options.hpp>
#include <vdr/util/camera_options.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr {
class Response;
}  // namespace vdr

namespace vdr::style {

// Loads, applies and keeps the style, and turns the events of its sources
// and sprite sheets into calls of its observer. Map thread only; responses
// and parsed sprite sheets arrive as tasks on the map thread's run loop.
class Style::Impl : public SpriteSheetObserver, public SourceObserver, public LayerObserver, public LightObserver {
public:
    Impl(std::shared_ptr<FileSource> fileSource, float pixelRatio, TaggedScheduler scheduler);
    ~Impl() override;

    void loadJSON(const std::string& json);
    void loadURL(const std::string& url);

    bool isLoaded() const;
    bool areSpritesLoaded() const;

    std::string getJSON() const { return json; }
    std::string getURL() const { return url; }
    std::string getName() const { return name; }
    CameraOptions getDefaultCamera() const { return defaultCamera; }
    const std::string& getGlyphURL() const { return glyphURL; }
    // Null unless the style names font faces.
    std::shared_ptr<const FontFaces> getFontFaces() const { return fontFaces; }

    TransitionTiming getTransitionOptions() const { return transitionOptions; }
    void setTransitionOptions(const TransitionTiming& options) { transitionOptions = options; }

    const Light& getLight() const { return *light; }
    // Takes the light over and reports the change.
    void setLight(std::unique_ptr<Light> light);

    Immutable<ImageImpls> getImageImpls() const { return images; }
    Immutable<Collection<Source>::ImplList> getSourceImpls() const { return sources.getImpls(); }
    std::optional<Immutable<Image::Impl>> getImage(const std::string& id) const;
    void addImage(std::unique_ptr<Image> image);
    void removeImage(const std::string& id);

    std::vector<Source*> getSources() const { return sources.getWrappers(); }
    Source* getSource(const std::string& id) const { return sources.get(id); }
    void addSource(std::unique_ptr<Source> source);
    std::unique_ptr<Source> removeSource(const std::string& id);

    Immutable<Collection<Layer>::ImplList> getLayerImpls() const { return layers.getImpls(); }
    std::vector<Layer*> getLayers() const { return layers.getWrappers(); }
    Layer* getLayer(const std::string& id) const { return layers.get(id); }
    // Before the layer with the before-id, or at the end when no layer has it.
    // Throws std::runtime_error for a taken id or a source that refuses the layer.
    Layer* addLayer(std::unique_ptr<Layer> layer, const std::optional<std::string>& before = std::nullopt);
    std::unique_ptr<Layer> removeLayer(const std::string& id);

    void setObserver(StyleObserver* observer);
    // The last failure of a load, a parse, a source or a sprite sheet; a
    // still image asked for after it fails instead of waiting.
    std::exception_ptr getLastError() const { return lastError; }

    bool mutated = false;
    bool loaded = false;

private:
    void parse(const std::string& text);
    void onStyleResponse(const Response& response);
    void failLoading(const std::string& reason, bool notFound);
    void loadSprites(const std::vector<Sprite>& sprites);
    void addParsedLayers(std::vector<std::unique_ptr<Layer>> parsed);
    // Throws what addLayer throws for a layer it cannot take.
    void checkNewLayer(const Layer& layer, bool idTaken) const;

    void onSpriteLoaded(const std::optional<Sprite>& sprite, std::vector<Image> images) override;
    void onSpriteError(const std::optional<Sprite>& sprite, std::exception_ptr error) override;
    void onSpriteRequested(const std::optional<Sprite>& sprite) override;

    void onSourceLoaded(Source& source) override;
    void onSourceChanged(Source& source) override;
    void onSourceError(Source& source, std::exception_ptr error) override;
    void onSourceDescriptionChanged(Source& source) override;

    void onLayerChanged(Layer& layer) override;
    void onLayerSourceChanged(Layer& layer) override;
    void onLightChanged(const Light& light) override;

    std::shared_ptr<FileSource> fileSource;
    std::string url;
    std::string json;
    std::unique_ptr<RequestHandle> styleRequest;
    SpriteSheetLoader spriteLoader;
    std::string glyphURL;
    std::shared_ptr<const FontFaces> fontFaces;
    Immutable<ImageImpls> images;
    Collection<Source> sources;
    Collection<Layer> layers;
    TransitionTiming transitionOptions;
    std::unique_ptr<Light> light;
    std::unordered_map<std::string, bool> spriteStates;
    std::string name;
    CameraOptions defaultCamera;
    StyleObserver nullObserver;
    StyleObserver* observer = &nullObserver;
    std::exception_ptr lastError;
};

}  // namespace vdr::style
