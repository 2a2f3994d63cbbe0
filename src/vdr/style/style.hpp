#pragma once

#include <vdr/actor/mailbox.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/transition_options.hpp>
#include <vdr/util/camera_options.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr {
class FileSource;
}  // namespace vdr

namespace vdr::style {

class Layer;
class Source;

// The in-memory style of one map: a thin front over its Impl. Lives on the
// map thread. Operations that change the style, or hand out a part that can
// be changed, mark it as mutated so that a later copy of the document never
// replaces it.
class Style {
public:
    class Impl;

    Style(std::shared_ptr<FileSource> fileSource, float pixelRatio, TaggedScheduler scheduler);
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;
    ~Style();

    void loadJSON(const std::string& json);
    void loadURL(const std::string& url);

    std::string getJSON() const;
    std::string getURL() const;
    std::string getName() const;
    CameraOptions getDefaultCamera() const;

    void setTransitionOptions(const TransitionTiming& options);

    std::optional<Image> getImage(const std::string& id) const;
    void addImage(std::unique_ptr<Image> image);
    void removeImage(const std::string& id);

    std::vector<Source*> getSources();
    Source* getSource(const std::string& id);
    // Throws std::runtime_error when the id is taken.
    void addSource(std::unique_ptr<Source> source);
    // Null when absent or still named by a layer.
    std::unique_ptr<Source> removeSource(const std::string& id);

    std::vector<Layer*> getLayers();
    Layer* getLayer(const std::string& id);
    // Before the layer with the before-id, or at the end when no layer has it.
    // Throws std::runtime_error for a taken id or a source that refuses the layer.
    void addLayer(std::unique_ptr<Layer> layer, const std::optional<std::string>& before = std::nullopt);
    std::unique_ptr<Layer> removeLayer(const std::string& id);

    std::unique_ptr<Impl> impl;
};

}  // namespace vdr::style
