// Style::loadJSON until the style is loaded, for generated documents of
// 100, 500 and 2,000 layers, beside a bare RapidJSON parse of the same text.
// The file source never answers and is not asked: sources are inline and
// there is no sprite sheet, so the style is loaded when loadJSON returns.
#include <vdr/actor/scheduler.hpp>
#include <vdr/storage/file_source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/unique_id.hpp>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

class SilentFileSource final : public vdr::FileSource {
public:
    // Drops the callback and returns no handle, so a style that did depend on a request would stay
    // unloaded and BM_StyleLoadJSON would throw.
    std::unique_ptr<vdr::RequestHandle> request(const vdr::Resource&, Callback) override { return nullptr; }
    bool canRequest(const vdr::Resource&) const override { return true; }
    void pause() override {}
    void resume() override {}
    void setResourceOptions(vdr::StorageOptions) override {}
    vdr::StorageOptions getResourceOptions() override { return {}; }
    void setClientOptions(vdr::ClientOptions) override {}
    vdr::ClientOptions getClientOptions() override { return {}; }
};

// A street-map-like mix: filtered fills, lines with legacy zoom functions,
// circles with expressions, labelled symbols, and every tenth layer a "ref"
// to the layer before it.
std::string generatedStyle(int layers) {
    std::string json = R"({"version": 8, "name": "generated", "sources": {)";
    // Three vector sources, s0 to s2, which differ only in name; the layers below take them in
    // turn by i % 3.
    for (int s = 0; s < 3; ++s) {
        json += (s ? "," : "") + std::string("\"s") + std::to_string(s) +
                R"(": {"type": "vector", "tiles": ["https://example.com/{z}/{x}/{y}.pbf"], "maxzoom": 14})";
    }
    json += R"(}, "glyphs": "https://example.com/{fontstack}/{range}.pbf", "layers": [)";
    for (int i = 0; i < layers; ++i) {
        const std::string id = "\"layer-" + std::to_string(i) + "\"";
        const std::string source = "\"s" + std::to_string(i % 3) + "\"";
        // Seventeen source layers against three sources, so a pairing of the two comes back only
        // after 51 layers.
        const std::string sourceLayer = "\"group-" + std::to_string(i % 17) + "\"";
        json += i ? "," : "";
        // Layers 9, 19, 29 and so on. Each refers to a layer whose number ends in 8, which is
        // never a "ref" itself, so there are no chains: layer 9 points at a fill, layer 19 at a
        // circle.
        if (i % 10 == 9) {
            // The layer before is a circle or a fill; each refuses the other's
            // paint, so half of these end their paint step early, as in the wild.
            json += "{\"id\": " + id + ", \"ref\": \"layer-" + std::to_string(i - 1) + "\"" +
                    R"(, "paint": {"circle-color": "#334455", "circle-opacity": 0.5}})";
            // Skips the switch, since a "ref" layer writes no type or source of its own. The comma
            // is already written by then.
            continue;
        }
        // The "ref" layers have odd numbers and so take the place of lines and symbols only: 100
        // layers hold 25 fills, 25 circles, 20 lines, 20 symbols and 10 refs.
        switch (i % 4) {
            case 0:
                json += "{\"id\": " + id + R"(, "type": "fill", "source": )" + source +
                        R"(, "source-layer": )" + sourceLayer +
                        R"(, "filter": ["==", "class", "park"], "paint": {"fill-color": "#88cc88",
                        "fill-opacity": {"stops": [[10, 0.2], [15, 0.8]]}}})";
                break;
            case 1:
                json += "{\"id\": " + id + R"(, "type": "line", "source": )" + source +
                        R"(, "source-layer": )" + sourceLayer +
                        R"(, "minzoom": 5, "filter": ["all", ["in", "class", "primary", "secondary"], ["!=", "tunnel", 1]],
                        "layout": {"line-cap": "round", "line-join": "round"},
                        "paint": {"line-color": "#ffffff", "line-width": {"base": 1.4, "stops": [[6, 0.5], [20, 30]]}}})";
                break;
            case 2:
                json += "{\"id\": " + id + R"(, "type": "circle", "source": )" + source +
                        R"(, "source-layer": )" + sourceLayer +
                        R"(, "paint": {"circle-radius": ["interpolate", ["linear"], ["zoom"], 5, 1, 15, 6],
                        "circle-color": ["match", ["get", "kind"], "shop", "#ff0000", "#0000ff"]}})";
                break;
            default:
                json += "{\"id\": " + id + R"(, "type": "symbol", "source": )" + source +
                        R"(, "source-layer": )" + sourceLayer +
                        R"(, "layout": {"text-field": "{name}", "text-font": ["Noto Sans Regular"],
                        "text-size": ["interpolate", ["linear"], ["zoom"], 10, 10, 16, 14]},
                        "paint": {"text-color": "#333333", "text-halo-width": 1}})";
                break;
        }
    }
    json += "]}";
    return json;
}

const std::string& document(int layers) {
    static std::map<int, std::string> made;
    // Looking up a new count inserts an empty string, which marks a text not yet made; a generated
    // style is never empty. Adding to a std::map does not move its other entries, so references
    // returned earlier stay valid.
    auto& text = made[layers];
    if (text.empty())
        text = generatedStyle(layers);
    return text;
}

void BM_StyleLoadJSON(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    const std::string& json = document(layers);
    auto fileSource = std::make_shared<SilentFileSource>();
    // One style serves all iterations, so from the second one on loadJSON also replaces the layers
    // and sources of the load before.
    vdr::style::Style style(fileSource, 1.0f, {vdr::util::nextUniqueId(), vdr::Scheduler::background()});
    for (auto _ : state) {
        style.loadJSON(json);
        // Checked on each pass, so that a document that was refused early cannot be reported as a
        // fast load.
        if (!style.impl->isLoaded())
            throw std::runtime_error("the generated style did not load");
    }
    // The number of layers the style really holds, for comparison with the number asked for.
    state.counters["layers"] = static_cast<double>(style.impl->getLayers().size());
    // Gives the library the size against which Complexity() fits the growth of the time.
    state.SetComplexityN(layers);
    // Both benchmarks count the bytes of the same text, so their rates can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void BM_RapidJsonParse(benchmark::State& state) {
    const std::string& json = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new document for each pass, so that its memory is taken and released within the
        // measured time, and nothing is reused.
        rapidjson::Document parsed;
        parsed.Parse(json.data(), json.size());
        benchmark::DoNotOptimize(parsed.IsObject());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

}  // namespace

// Keep these sizes the same as the peer's below: the texts are cached by layer count, so equal
// arguments mean the same document.
BENCHMARK(BM_StyleLoadJSON)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_RapidJsonParse)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond)->Complexity();
