#pragma once

#include <vdr/style/font_face.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/light.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/style/sprite.hpp>
#include <vdr/style/transition_options.hpp>
#include <vdr/util/font_stack.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/rapidjson.hpp>

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr::style {

// Reads a style document into plain results that the style then applies.
// Lenient: only text that is not JSON or a root that is not an object fails;
// every other flaw is logged under "ParseStyle" and the item skipped.
// Used on one thread at a time (the map thread, or the offline database thread).
class Parser {
public:
    Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser();

    // Empty on success; the results are then filled and may be moved out.
    std::exception_ptr parse(const std::string& json);

    // The font stacks the parsed layers use.
    FontStackSet fontStacks() const;

    std::vector<Sprite> sprites;
    std::string glyphURL;
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<std::unique_ptr<Layer>> layers;
    TransitionTiming transition;
    Light light;
    std::string name;
    GeoPoint center;
    double zoom = 0;
    double bearing = 0;
    double pitch = 0;
    // No member of the document names font faces: stays empty.
    FontFaces fontFaces;

private:
    void parseVersion(const JsonValue& value);
    void parseCenter(const JsonValue& value);
    void parseTransition(const JsonValue& value);
    void parseLight(const JsonValue& value);
    void parseSources(const JsonValue& value);
    void parseLayers(const JsonValue& value);
    void parseLayer(const std::string& id);
    void parseSprites(const JsonValue& value);

    // The working state of the layer pass: each id's object and its layer once made.
    struct LayerEntry {
        const JsonValue* value;
        std::unique_ptr<Layer> layer;
    };
    std::unordered_map<std::string, LayerEntry> layersByID;
};

}  // namespace vdr::style
