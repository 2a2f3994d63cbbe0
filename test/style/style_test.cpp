/*
 * Drives a style through loadJSON, loadURL and the editing calls, and compares the observer calls,
 * published lists, log lines and last error with what is expected. A document given to loadJSON is
 * parsed before the call returns, so its events can be checked at once; tile JSON and sprite
 * sheets arrive later and are awaited with waitFor, while settle leaves time for events that must
 * not come. Two states are kept apart: `loaded` tells that a document was taken in, isLoaded()
 * also needs its sources and sprites. Answers come from a table in a fake file source, or at the
 * end from a local HTTP server.
 */
#include <support/http_test_server.hpp>
#include <support/storage_test_support.hpp>
#include "source_test_support.hpp"

#include <support/log_capture.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/response.hpp>
#include <vdr/style/layers/generated/background_layer.hpp>
#include <vdr/style/layers/generated/circle_layer.hpp>
#include <vdr/style/light_impl.hpp>
#include <vdr/style/sources/tile_source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/conversion.hpp>
#include <vdr/util/exception.hpp>
#include <vdr/util/io.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/unique_id.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::dataResponse;
using vdr::style::test::PendingFileSource;
using vdr::test::LogCapture;
using vdr::test::settle;
using vdr::test::waitFor;

namespace {

const std::string fixtures = std::string(VELDRA_FIXTURES) + "/style/sprite/";
const std::string sheetJson = R"({"square":{"x":20,"y":8,"width":16,"height":16},"red":{"width":16,"height":16}})";
const std::string tileJSON = R"({"tiles": ["https://t.test/{z}/{x}/{y}.pbf"], "maxzoom": 14})";

std::string errorText(const std::exception_ptr& error) {
    return util::toString(error);
}

// Records each observer call as one line of text.
struct Recorder : StyleObserver {
    // Every callback appends here in call order, so comparing the whole vector checks order and
    // number as well as text.
    std::vector<std::string> events;
    // The exceptions are kept besides their text so that a test can rethrow them and check the
    // type.
    std::vector<std::exception_ptr> styleErrors;
    std::vector<std::exception_ptr> resourceErrors;

    void onSourceLoaded(Source& source) override { events.push_back("source loaded " + source.getID()); }
    void onSourceChanged(Source& source) override { events.push_back("source changed " + source.getID()); }
    void onSourceError(Source& source, std::exception_ptr error) override {
        events.push_back("source error " + source.getID() + ": " + errorText(error));
    }
    void onSourceDescriptionChanged(Source& source) override {
        events.push_back("source description " + source.getID());
    }
    void onStyleLoading() override { events.push_back("loading"); }
    void onStyleLoaded() override { events.push_back("loaded"); }
    void onUpdate() override { events.push_back("update"); }
    void onStyleError(std::exception_ptr error) override {
        styleErrors.push_back(error);
        events.push_back("style error: " + errorText(error));
    }
    void onResourceError(std::exception_ptr error) override {
        resourceErrors.push_back(error);
        events.push_back("resource error: " + errorText(error));
    }
    void onSpriteLoaded(const std::optional<Sprite>& sprite) override {
        // The observer gets no sprite for the empty sheet of a document that names none, hence the
        // "(none)" text.
        events.push_back("sprite loaded " + (sprite ? sprite->id : std::string("(none)")));
    }
    void onSpriteError(const std::optional<Sprite>& sprite, std::exception_ptr error) override {
        events.push_back("sprite error " + (sprite ? sprite->id : std::string("(none)")) + ": " + errorText(error));
    }
    void onSpriteRequested(const std::optional<Sprite>& sprite) override {
        events.push_back("sprite requested " + (sprite ? sprite->id : std::string("(none)")));
    }

    bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    // Gives events.size() when the event is absent, so a missing event counts as later than all
    // recorded ones. Check with has() before comparing two positions.
    std::size_t indexOf(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) - events.begin();
    }
};

// Takes a new id on each call, so the background work of one style does not share its tag with
// that of another.
TaggedScheduler workers() {
    return TaggedScheduler{util::nextUniqueId(), Scheduler::background()};
}

struct StyleTest : ::testing::Test {
    StyleTest() {
        // Set before any document is loaded, so that the recorder sees the very first event.
        style.impl->setObserver(&recorder);
        const std::string png = *util::readFile(fixtures + "sheet.png");
        // A sprite URL is a base to which ".json" and ".png" are added, so one sheet needs both
        // answers. A URL without an entry in the table leaves its request open until a test calls
        // answerAll.
        files->answers["https://e.test/sprite.json"] = {dataResponse(sheetJson)};
        files->answers["https://e.test/sprite.png"] = {dataResponse(png)};
        files->answers["https://e.test/tiles.json"] = {dataResponse(tileJSON)};
    }
    // The member order matters: `style` is built from `files` and is given the address of
    // `recorder`, so both must be constructed before it and destroyed after it.
    std::shared_ptr<PendingFileSource> files = std::make_shared<PendingFileSource>();
    Recorder recorder;
    Style style{files, 1.0f, workers()};
};

}  // namespace

// A parse failure is reported twice, once wrapped as a style error and once raw as a resource
// error, and leaves name, sources and JSON of the earlier document in place.
TEST_F(StyleTest, TextThatIsNotJsonKeepsThePreviousStyle) {
    style.loadJSON(R"({"name": "first", "sources": {"v": {"type": "vector", "url": "https://e.test/tiles.json"}}})");
    ASSERT_TRUE(waitFor([&] { return style.impl->isLoaded(); }));
    recorder.events.clear();

    LogCapture log;
    // The text stops where the value should begin. It is 9 characters long, counting the space at
    // its end, which is the offset in the message.
    style.loadJSON("{\"name\": ");
    const std::string message = "Failed to parse style: Invalid value. at offset 9";
    EXPECT_TRUE(log.contains("[ParseStyle]: " + message, "ERROR"));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"loading", "style error: " + message,
                                                         "resource error: Invalid value. at offset 9"}));
    ASSERT_EQ(recorder.styleErrors.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(recorder.styleErrors[0]), util::StyleParseException);
    EXPECT_THROW(std::rethrow_exception(recorder.resourceErrors[0]), std::runtime_error);
    // EXPECT_THROW also passes for a class derived from the one it names, so the raw error is
    // rethrown once more to rule out the wrapped type.
    try {
        std::rethrow_exception(recorder.resourceErrors[0]);
    } catch (const util::StyleParseException&) {
        ADD_FAILURE() << "the raw error is reported as it is";
    } catch (const std::runtime_error&) {
    }

    EXPECT_EQ(style.getName(), "first");
    EXPECT_EQ(style.impl->getSources().size(), 1u);
    EXPECT_NE(style.getJSON().find("first"), std::string::npos);
    EXPECT_TRUE(style.impl->loaded);
    // Kept as the last error, so that a still image fails instead of waiting.
    EXPECT_EQ(errorText(style.impl->getLastError()), message);
    // A document that parses clears the last error, even an empty one.
    style.loadJSON("{}");
    EXPECT_FALSE(style.impl->getLastError());
}

// With nothing to fetch, the whole load runs inside loadJSON, which is why there is no wait before
// the checks.
TEST_F(StyleTest, DocumentWithoutSpriteLoadsAnEmptySheetBeforeTheStyleLoads) {
    style.loadJSON("{}");
    // The light's change reports the first update, the empty sheet the second.
    const std::vector<std::string> expected{"loading", "update", "update", "sprite loaded (none)", "loaded"};
    EXPECT_EQ(recorder.events, expected);
    EXPECT_TRUE(style.impl->areSpritesLoaded());
    EXPECT_TRUE(style.impl->isLoaded());
    EXPECT_TRUE(files->requests.empty());
}

TEST_F(StyleTest, LightComesFromTheDocumentAndReportsItsChanges) {
    style.loadJSON(R"({"light": {"intensity": 0.75}})");
    // Holds on to the light's Impl of this moment, to show further down that later changes do not
    // reach into it.
    const auto first = style.impl->getLight().impl();
    EXPECT_EQ(first->intensity.value.asConstant(), 0.75f);
    recorder.events.clear();

    auto light = std::make_unique<Light>();
    light->setIntensity(StyleValue<float>(0.5f));
    style.impl->setLight(std::move(light));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"update"});
    // The style observes the light it took over.
    const_cast<Light&>(style.impl->getLight()).setColor(StyleValue<Color>(Color{1, 0, 0, 1}));
    EXPECT_EQ(recorder.events.size(), 2u);
    // Both changes published another Impl; the one taken at the start still says 0.75.
    EXPECT_EQ(first->intensity.value.asConstant(), 0.75f);

    style.loadJSON("{}");
    // The light does not carry over from one document to the next: without a "light" member its
    // intensity is undefined again, not 0.5.
    EXPECT_TRUE(style.impl->getLight().impl()->intensity.value.isUndefined());
}

TEST_F(StyleTest, DefaultCameraIsFullySetAndTransitionComesFromTheDocument) {
    style.loadJSON(R"({"transition": {"duration": 100}})");
    const auto camera = style.getDefaultCamera();
    // These four are set even though the document names none of them, so a caller can read them
    // without a check. Padding and anchor stay unset.
    ASSERT_TRUE(camera.center && camera.zoom && camera.bearing && camera.pitch);
    EXPECT_EQ(*camera.center, GeoPoint(0, 0));
    EXPECT_EQ(*camera.zoom, 0);
    EXPECT_EQ(*camera.bearing, 0);
    EXPECT_EQ(*camera.pitch, 0);
    EXPECT_FALSE(camera.padding);
    EXPECT_FALSE(camera.anchor);
    // The document counts in milliseconds and the duration in nanoseconds, so 100 becomes
    // 100,000,000.
    EXPECT_EQ(style.impl->getTransitionOptions().duration, std::optional<style::Duration>(100'000'000));
    EXPECT_FALSE(style.impl->getTransitionOptions().delay);

    style.loadJSON(R"({"center": [10, 20], "zoom": 3, "bearing": 90, "pitch": 30})");
    const auto second = style.getDefaultCamera();
    // The document writes longitude first and GeoPoint takes latitude first, so [10, 20] turns
    // into GeoPoint(20, 10).
    EXPECT_EQ(*second.center, GeoPoint(20, 10));
    EXPECT_EQ(*second.zoom, 3);
    EXPECT_EQ(*second.bearing, 90);
    EXPECT_EQ(*second.pitch, 30);
    // This document has no "transition", so the default of 300 milliseconds applies and the
    // earlier 100 is gone.
    EXPECT_EQ(style.impl->getTransitionOptions().duration, std::optional<style::Duration>(300'000'000));
}

TEST(Style, WithoutAFileSourceTheStyleNeverLoads) {
    Recorder recorder;
    Style style{nullptr, 1.0f, workers()};
    style.impl->setObserver(&recorder);
    LogCapture log;
    style.loadURL("https://e.test/style.json");
    const std::string noStyle = "Unable to find resource provider for style url.";
    // No "loading" comes first: without a provider the load is refused before it starts. Compare a
    // failed response, where "loading" is reported.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"style error: " + noStyle});
    EXPECT_THROW(std::rethrow_exception(recorder.styleErrors.at(0)), util::StyleLoadException);
    EXPECT_EQ(errorText(style.impl->getLastError()), noStyle);

    recorder.events.clear();
    style.loadJSON(R"({"sprite": "https://e.test/sprite"})");
    const std::string noSprite = "Unable to find resource provider for sprite url.";
    // The missing provider does not stop the document. The first update is the light's; then the
    // sprite fails as a resource error, an update and a sprite error, all inside loadJSON, and
    // "loaded" still follows.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"loading", "update", "resource error: " + noSprite, "update",
                                                         "sprite error (none): " + noSprite, "loaded"}));
    EXPECT_TRUE(log.contains("[Style]: Failed to load sprite: " + noSprite, "ERROR"));
    settle(30);
    EXPECT_TRUE(style.impl->loaded);
    // A sheet that could not even be requested stays not loaded, so isLoaded() remains false. This
    // differs from a sheet whose request fails, which counts as done.
    EXPECT_FALSE(style.impl->areSpritesLoaded());
    EXPECT_FALSE(style.impl->isLoaded());
}

TEST_F(StyleTest, SpritesAndSourcesLoadTheStyle) {
    style.loadJSON(R"({"sprite": [{"id": "poi", "url": "https://e.test/sprite"}],
        "sources": {"v": {"type": "vector", "url": "https://e.test/tiles.json"}}})");
    // The document is in, but the tile JSON and the sheet are still on their way, so only the
    // first of the two states holds.
    EXPECT_TRUE(style.impl->loaded);
    EXPECT_FALSE(style.impl->isLoaded());
    ASSERT_TRUE(waitFor([&] { return style.impl->isLoaded(); }));
    EXPECT_TRUE(recorder.has("sprite requested poi"));
    EXPECT_TRUE(recorder.has("sprite loaded poi"));
    EXPECT_TRUE(recorder.has("source loaded v"));
    // Sheets do not delay the document's own "loaded" event; a listener that needs the images has
    // to wait for the sprite event or isLoaded().
    EXPECT_LT(recorder.indexOf("loaded"), recorder.indexOf("sprite loaded poi"));
    const auto images = style.impl->getImageImpls();
    ASSERT_EQ(images->size(), 2u);
    // The index lists "square" before "red", so this order is by id and not by place in the
    // document. The ids carry the sprite's own id as prefix.
    EXPECT_EQ((*images)[0]->id, "poi:red");
    EXPECT_EQ((*images)[1]->id, "poi:square");
    ASSERT_TRUE(style.getImage("poi:square"));
    EXPECT_EQ(style.getImage("poi:square")->getImage().size.width, 16u);
}

TEST_F(StyleTest, FailedNamedSheetStillLoadsTheStyle) {
    files->answers["https://e.test/broken.json"] = {errorResponse(Response::Error::Reason::NotFound, "gone")};
    files->answers["https://e.test/broken.png"] = {errorResponse(Response::Error::Reason::NotFound, "gone")};
    LogCapture log;
    style.loadJSON(R"({"sprite": [{"id": "b", "url": "https://e.test/broken"}]})");
    ASSERT_TRUE(waitFor([&] { return recorder.has("sprite error b: gone"); }));
    // A failed sheet counts as finished. Otherwise one broken sprite would keep the style from
    // ever being loaded.
    EXPECT_TRUE(style.impl->isLoaded());
    EXPECT_TRUE(log.contains("Failed to load sprite: gone", "ERROR"));
    EXPECT_EQ(errorText(style.impl->getLastError()), "gone");
    // Only the tail is compared, since the events before it belong to the load itself. The general
    // resource error comes ahead of the sprite's own event.
    const std::vector<std::string> last(recorder.events.end() - 3, recorder.events.end());
    EXPECT_EQ(last, (std::vector<std::string>{"resource error: gone", "update", "sprite error b: gone"}));
}

// Both documents use the sprite id "a". If the state were carried over by id, the second document
// would look loaded while its sheet is still missing.
TEST_F(StyleTest, SecondDocumentSetsSharedSpriteStatesBackToNotLoaded) {
    style.loadJSON(R"({"sprite": [{"id": "a", "url": "https://e.test/sprite"}]})");
    ASSERT_TRUE(waitFor([&] { return style.impl->isLoaded(); }));
    // The second document's sheet answers only when the test says so.
    files->answers.clear();
    style.loadJSON(R"({"sprite": [{"id": "a", "url": "https://e.test/sprite"}]})");
    EXPECT_FALSE(style.impl->areSpritesLoaded());
    settle(30);
    EXPECT_FALSE(style.impl->isLoaded());
    // Index and image are separate requests, and the sheet is complete only when both have been
    // answered.
    files->answerAll("https://e.test/sprite.json", dataResponse(sheetJson));
    files->answerAll("https://e.test/sprite.png", dataResponse(*util::readFile(fixtures + "sheet.png")));
    EXPECT_TRUE(waitFor([&] { return style.impl->isLoaded(); }));
}

TEST_F(StyleTest, SheetsOfAnEarlierDocumentThatNeverArriveDoNotHoldTheStyle) {
    // The first document's sheet is still on its way when the next document comes.
    files->answers.erase("https://e.test/sprite.json");
    style.loadJSON(R"({"sprite": [{"id": "slow", "url": "https://e.test/sprite"}]})");
    EXPECT_FALSE(style.impl->areSpritesLoaded());
    style.loadJSON("{}");
    // The new document has no sprite, so the open request of the old one must no longer count.
    EXPECT_TRUE(style.impl->isLoaded());

    // A sprite given as a plain string gets the id "default", which is the id the last check of
    // this test looks for.
    style.loadJSON(R"({"sprite": "https://e.test/sprite"})");
    files->answers["https://e.test/sprite.json"] = {dataResponse(sheetJson)};
    style.loadJSON(R"({"sprite": [{"id": "poi", "url": "https://e.test/sprite"}]})");
    EXPECT_TRUE(waitFor([&] { return style.impl->isLoaded(); }));
    settle(30);
    // The sheet of the replaced document must not be reported, even after the later document has
    // its own and some time has passed.
    EXPECT_FALSE(recorder.has("sprite loaded default"));
}

TEST_F(StyleTest, ImagesReportUpdatesOnAddOnly) {
    style.loadJSON("{}");
    recorder.events.clear();
    style.addImage(std::make_unique<Image>("dot", PremultipliedRgbaImage(Size{2, 2}), 1.0f));
    // Adding under an id already in use replaces the image: the ratio read back is 2, and the
    // replacement reports an update like the first add.
    style.addImage(std::make_unique<Image>("dot", PremultipliedRgbaImage(Size{4, 4}), 2.0f));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"update", "update"}));
    EXPECT_EQ(style.getImage("dot")->getPixelRatio(), 2.0f);
    EXPECT_TRUE(style.impl->mutated);

    LogCapture log;
    style.removeImage("dot");
    // The second removal finds nothing. It logs a warning instead of throwing, and neither removal
    // adds an event.
    style.removeImage("dot");
    EXPECT_EQ(recorder.events.size(), 2u);
    EXPECT_FALSE(style.getImage("dot"));
    EXPECT_TRUE(log.waitFor("[General]: Image 'dot' is not present in style, cannot remove", "WARNING"));
}

TEST_F(StyleTest, SourcesThroughTheApi) {
    style.loadJSON(R"({"sources": {"v": {"type": "vector", "url": "https://e.test/tiles.json"}}})");
    // Sources from the document do not mark the style as mutated; adding one through the API does.
    EXPECT_FALSE(style.impl->mutated);
    auto extra = std::make_unique<VectorSource>("w", SourceUrlOrTileset(std::string("https://e.test/tiles.json")));
    style.addSource(std::move(extra));
    EXPECT_TRUE(style.impl->mutated);
    try {
        style.addSource(
            std::make_unique<VectorSource>("v", SourceUrlOrTileset(std::string("https://e.test/tiles.json"))));
        ADD_FAILURE() << "a second source v was added";
    } catch (const std::runtime_error& e) {
        // A repeated id throws here, since the caller can react to it. The same clash inside a
        // document is logged and skipped.
        EXPECT_STREQ(e.what(), "Source v already exists");
    }
    ASSERT_TRUE(waitFor([&] { return style.impl->isLoaded(); }));
    // One request each for "v" and "w", although they share a URL; the refused second "v" asked
    // for nothing.
    EXPECT_EQ(files->count("https://e.test/tiles.json"), 2u);
    const auto sources = style.getSources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0]->getID(), "v");
    EXPECT_EQ(sources[1]->getID(), "w");

    // Removal hands the source back to the caller, and both the lookup and the published list lose
    // it at once.
    auto removed = style.removeSource("v");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->getID(), "v");
    EXPECT_EQ(style.getSource("v"), nullptr);
    EXPECT_EQ(style.impl->getSourceImpls()->size(), 1u);
    // Removing an unknown source gives back an empty pointer and throws nothing.
    EXPECT_FALSE(style.removeSource("v"));
}

TEST_F(StyleTest, AddLayerChecksTheSourceBeforeTheIdAndChangesNothing) {
    style.loadJSON(R"({"sources": {"r": {"type": "raster", "tiles": ["https://e.test/{z}/{x}/{y}.png"]}},
        "layers": [{"id": "dots", "type": "background"}]})");
    recorder.events.clear();
    // Taken before the attempts, so that the check after the loop can tell whether any of them
    // published another list.
    const auto impls = style.impl->getLayerImpls();
    const struct {
        const char* id;
        const char* source;
        const char* message;
    } cases[] = {
        // Both checks fail: the source's refusal is the one reported.
        {"dots", "r", "Layer 'dots' is not compatible with source 'r'"},
        {"new", "r", "Layer 'new' is not compatible with source 'r'"},
        {"dots", "absent", "Layer dots already exists"},
    };
    for (const auto& c : cases) {
        try {
            // A circle layer cannot draw from a raster source, so "r" refuses it. In the last row
            // the source is absent and cannot refuse, so the check of the id is reached.
            style.addLayer(std::make_unique<CircleLayer>(c.id, c.source));
            ADD_FAILURE() << c.id << " on " << c.source << " was added";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_TRUE(style.impl->getLayerImpls() == impls);
    EXPECT_TRUE(recorder.events.empty());
    // A source the style does not have refuses nothing.
    style.addLayer(std::make_unique<CircleLayer>("new", "absent"));
    EXPECT_EQ(style.getLayers().size(), 2u);
}

TEST_F(StyleTest, RepeatedSourceIdIsSkippedAndTheStyleStillLoads) {
    LogCapture log;
    // Duplicate member names are valid JSON; the first source keeps the id.
    style.loadJSON(R"({"sources": {"v": {"type": "vector", "url": "https://e.test/tiles.json"},
                                   "v": {"type": "raster", "url": "https://e.test/tiles.json"}}})");
    EXPECT_TRUE(recorder.has("loaded"));
    ASSERT_EQ(style.impl->getSources().size(), 1u);
    // The second "v" is a raster source, so the type shows which of the two was kept.
    EXPECT_EQ(style.impl->getSources()[0]->getType(), SourceType::Vector);
    EXPECT_TRUE(log.waitFor("[ParseStyle]: Source v already exists; skipped", "WARNING"));
    EXPECT_TRUE(waitFor([&] { return style.impl->isLoaded(); }));
}

TEST_F(StyleTest, LayerItsSourceRefusesIsSkippedAndTheStyleStillLoads) {
    LogCapture log;
    style.loadJSON(R"({"sources": {"r": {"type": "raster", "tiles": ["https://e.test/{z}/{x}/{y}.png"]}},
        "layers": [{"id": "dots", "type": "circle", "source": "r"}, {"id": "bg", "type": "background"}]})");
    EXPECT_TRUE(recorder.has("loaded"));
    // The refusal that makes addLayer throw costs a document only this one layer; "bg", which
    // follows it, is still added.
    ASSERT_EQ(style.impl->getLayers().size(), 1u);
    EXPECT_EQ(style.impl->getLayers()[0]->getID(), "bg");
    EXPECT_TRUE(log.waitFor("[ParseStyle]: Layer 'dots' is not compatible with source 'r'; skipped", "WARNING"));
    // The tile URLs stand in the document itself, so no tile JSON has to be fetched and no wait is
    // needed.
    EXPECT_TRUE(style.impl->isLoaded());
}

TEST_F(StyleTest, EachDocumentLayerReportsAnUpdate) {
    style.loadJSON(R"({"layers": [{"id": "a", "type": "background"}, {"id": "b", "type": "background"},
        {"id": "c", "type": "background"}]})");
    // Three layers, then the light and the empty sprite sheet.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"loading", "update", "update", "update", "update", "update",
                                                         "sprite loaded (none)", "loaded"}));
    // The published list keeps the document's order, with "c" last.
    const auto impls = style.impl->getLayerImpls();
    ASSERT_EQ(impls->size(), 3u);
    EXPECT_EQ((*impls)[2]->id, "c");
    EXPECT_EQ(style.impl->getLayer("b")->getID(), "b");
}

TEST_F(StyleTest, LayersThroughTheApi) {
    style.loadJSON(R"({"sources": {"v": {"type": "vector", "tiles": ["https://e.test/{z}/{x}/{y}.pbf"]}}})");
    EXPECT_FALSE(style.impl->mutated);
    style.impl->addLayer(std::make_unique<BackgroundLayer>("a"));
    style.impl->addLayer(std::make_unique<CircleLayer>("c", "v"));
    recorder.events.clear();

    // The second argument names the layer to insert before, so "b" lands between "a" and "c". An
    // id that is not there is no error: "z" goes to the end.
    style.addLayer(std::make_unique<BackgroundLayer>("b"), std::string("c"));
    style.addLayer(std::make_unique<BackgroundLayer>("z"), std::string("no such layer"));
    EXPECT_TRUE(style.impl->mutated);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"update", "update"}));
    std::vector<std::string> ids;
    for (const auto* layer : style.getLayers())
        ids.push_back(layer->getID());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "z"}));
    // This list is kept as a snapshot and compared further down with the one published after a
    // change.
    const auto impls = style.impl->getLayerImpls();
    ASSERT_EQ(impls->size(), 4u);
    EXPECT_EQ((*impls)[1]->id, "b");

    try {
        style.addLayer(std::make_unique<CircleLayer>("a", "v"));
        ADD_FAILURE() << "a second layer a was added";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Layer a already exists");
    }
    EXPECT_EQ(style.getLayers().size(), 4u);

    // A change of a layer publishes its new Impl and reports an update.
    recorder.events.clear();
    style.getLayer("b")->setVisibility(VisibilityType::None);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"update"});
    EXPECT_EQ((*style.impl->getLayerImpls())[1]->visibility, VisibilityType::None);
    // The snapshot still shows the layer as visible. A change publishes a new Impl, so whoever
    // holds an older list keeps a consistent view.
    EXPECT_EQ((*impls)[1]->visibility, VisibilityType::Visible);

    // A source still named by a layer stays.
    LogCapture log;
    // Layer "c" still names "v", so the call gives back nothing. Once "c" has been removed the
    // same call succeeds, at the end of this test.
    EXPECT_FALSE(style.removeSource("v"));
    EXPECT_TRUE(log.waitFor("[General]: Source 'v' is in use, cannot remove", "WARNING"));
    recorder.events.clear();
    auto removed = style.removeLayer("c");
    ASSERT_TRUE(removed);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"update"});
    // The second removal finds no layer and reports no update.
    EXPECT_FALSE(style.removeLayer("c"));
    EXPECT_EQ(recorder.events.size(), 1u);
    // The removed layer no longer reports to the style.
    removed->setVisibility(VisibilityType::None);
    EXPECT_EQ(recorder.events.size(), 1u);
    EXPECT_TRUE(style.removeSource("v"));
}

// The layer itself does not report a new source or source-layer, yet the style must publish it and ask for
// a frame, or the map keeps drawing the old features.
TEST_F(StyleTest, SourceAndSourceLayerChangesArePublishedWithAnUpdate) {
    style.loadJSON(R"({"sources": {"v": {"type": "vector", "tiles": ["https://e.test/{z}/{x}/{y}.pbf"]},
                                   "w": {"type": "vector", "tiles": ["https://f.test/{z}/{x}/{y}.pbf"]}}})");
    style.addLayer(std::make_unique<CircleLayer>("c", "v"));
    recorder.events.clear();
    style.getLayer("c")->setSourceLayer("roads");
    EXPECT_EQ(recorder.events, std::vector<std::string>{"update"});
    // The event alone is not enough: the published list must already hold the new value when the
    // update is asked for.
    EXPECT_EQ((*style.impl->getLayerImpls())[0]->sourceLayer, "roads");
    style.getLayer("c")->setSourceLayer("roads");
    EXPECT_EQ(recorder.events.size(), 1u) << "an unchanged source-layer is no change";
    conversion::ConversionError error;
    // Takes what setProperty returns: empty when the value was accepted, an error otherwise.
    std::optional<conversion::ConversionError> refused;
    // The raw string is the JSON text "w" with its quotes, that is, a JSON string. The value is
    // used only inside the callback, while the parsed document is there, and the assertion covers
    // the parse itself.
    ASSERT_TRUE(conversion::withJsonDocument(R"("w")", error, [&](const conversion::ConvertibleValue& value) {
        refused = style.getLayer("c")->setProperty("source", value);
    }));
    EXPECT_FALSE(refused);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"update", "update"}));
    EXPECT_EQ((*style.impl->getLayerImpls())[0]->source, "w");
}

TEST_F(StyleTest, ErrorResponseReportsTheLoadFailure) {
    files->answers["https://e.test/style.json"] = {errorResponse(Response::Error::Reason::Server, "HTTP status 500")};
    LogCapture log;
    style.loadURL("https://e.test/style.json");
    // The URL is known as soon as the load is requested, before any answer has come.
    EXPECT_EQ(style.getURL(), "https://e.test/style.json");
    ASSERT_TRUE(waitFor([&] { return !recorder.styleErrors.empty(); }));
    const std::string message = "loading style failed: HTTP status 500";
    EXPECT_TRUE(log.contains("[Setup]: " + message, "ERROR"));
    // The style error carries the "loading style failed" prefix and its own type, while the
    // resource error passes on the response's text unchanged.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"loading", "style error: " + message, "resource error: HTTP status 500"}));
    EXPECT_THROW(std::rethrow_exception(recorder.styleErrors[0]), util::StyleLoadException);
    EXPECT_EQ(errorText(style.impl->getLastError()), message);
}

TEST_F(StyleTest, LaterCopyOfTheDocumentDoesNotReplaceAMutatedStyle) {
    // Both responses go to one request, one after the other, so a single loadURL can bring in a
    // document twice.
    files->answers["https://e.test/style.json"] = {dataResponse(R"({"name": "cached"})"),
                                                   dataResponse(R"({"name": "fresh"})")};
    // A cached copy, then the revalidated one.
    style.loadURL("https://e.test/style.json");
    ASSERT_TRUE(waitFor([&] { return style.getName() == "fresh"; }));
    // Replacing an untouched style with the fresher copy is no change by the user, so the style
    // still counts as unmodified.
    EXPECT_FALSE(style.impl->mutated);

    files->answers["https://e.test/style.json"] = {dataResponse(R"({"name": "cached"})")};
    style.loadURL("https://e.test/style.json");
    ASSERT_TRUE(waitFor([&] { return style.getName() == "cached"; }));
    // Asking for the layers is enough to mark the style as mutated, though nothing is edited here.
    // From then on a later copy must not overwrite it.
    style.getLayers();
    EXPECT_TRUE(style.impl->mutated);
    // The request is still open after its first answer, so this brings the fresher copy to a style
    // that must ignore it.
    files->answerAll("https://e.test/style.json", dataResponse(R"({"name": "fresh"})"));
    settle(50);
    EXPECT_EQ(style.getName(), "cached");

    style.loadJSON(R"({"name": "local"})");
    // loadJSON starts over: the mutated mark is gone, and so is the URL, since the document no
    // longer comes from one.
    EXPECT_FALSE(style.impl->mutated);
    EXPECT_EQ(style.getURL(), "");
}

TEST_F(StyleTest, LoadJsonCancelsThePendingUrlLoad) {
    // This URL has no answer in the table, so the request stays open while the next document is
    // loaded.
    style.loadURL("https://e.test/slow.json");
    ASSERT_EQ(files->count("https://e.test/slow.json"), 1u);
    style.loadJSON(R"({"name": "local"})");
    EXPECT_TRUE(files->requests[0]->cancelled);
    // Answered in spite of the cancellation, to show that a late response cannot replace the local
    // document.
    files->answerAll("https://e.test/slow.json", dataResponse(R"({"name": "remote"})"));
    settle(50);
    EXPECT_EQ(style.getName(), "local");
}

TEST_F(StyleTest, NotModifiedAndNoContentChangeNothing) {
    Response notModified;
    notModified.notModified = true;
    Response noContent;
    noContent.noContent = true;
    files->answers["https://e.test/style.json"] = {dataResponse(R"({"name": "a"})"), notModified, noContent};
    style.loadURL("https://e.test/style.json");
    ASSERT_TRUE(waitFor([&] { return style.getName() == "a"; }));
    settle(30);
    // Exactly one load: once a document is there, the two responses without content are ignored
    // and raise no error. Without an earlier document an empty response is a failure, as the next
    // test shows.
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "loaded"), 1);
    EXPECT_TRUE(style.impl->isLoaded());
}

// Nothing more comes for a first answer without content: it must fail the
// load, or a still image of the style waits forever.
TEST_F(StyleTest, NoContentBeforeAnyDocumentIsALoadFailure) {
    Response noContent;
    noContent.noContent = true;
    // The failure does not end the request: the second response still arrives and its document is
    // loaded.
    files->answers["https://e.test/style.json"] = {noContent, dataResponse(R"({"name": "late"})")};
    LogCapture log;
    style.loadURL("https://e.test/style.json");
    ASSERT_TRUE(waitFor([&] { return style.getName() == "late"; }));
    const std::string message = "loading style failed: unexpectedly empty style";
    EXPECT_TRUE(log.contains("[Setup]: " + message, "ERROR"));
    // The empty response is reported once, and the document that follows adds no further error.
    ASSERT_EQ(recorder.styleErrors.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(recorder.styleErrors[0]), util::StyleLoadException);
    // Index 0 is the "loading" event of the failed attempt, so the two errors follow at 1 and 2.
    EXPECT_EQ(recorder.events.at(1), "style error: " + message);
    EXPECT_EQ(recorder.events.at(2), "resource error: unexpectedly empty style");
    // A later document still loads, and clears nothing it should not.
    EXPECT_TRUE(style.impl->isLoaded());
}

// The real resource loader against a server on 127.0.0.1.
TEST(StyleOverHttp, LoadsOnceSourcesAndSpriteHaveArrived) {
    vdr::test::HttpTestServer server;
    const std::string png = *util::readFile(fixtures + "sheet.png");
    // Put together at run time, because the addresses of the sources and the sprite come from the
    // running server.
    const std::string styleJson = R"({"version": 8, "name": "served",
        "sources": {"v": {"type": "vector", "url": ")" +
                                  server.url("/tiles.json") + R"("},
                    "g": {"type": "geojson", "data": ")" +
                                  server.url("/points.geojson") + R"("}},
        "sprite": ")" + server.url("/sprites/sheet") +
                                  R"("})";
    const std::string tiles = R"({"tiles": [")" + server.url("/{z}/{x}/{y}.pbf") + R"("]})";
    server.setHandler([&](const vdr::test::HttpTestServer::Request& request) {
        vdr::test::HttpTestServer::Reply reply;
        if (request.target == "/style.json") {
            reply.body = styleJson;
        } else if (request.target == "/tiles.json") {
            reply.body = tiles;
        } else if (request.target == "/points.geojson") {
            reply.body = R"({"type": "Point", "coordinates": [13.4, 52.5]})";
        } else if (request.target == "/sprites/sheet.json") {
            reply.body = sheetJson;
        } else if (request.target == "/sprites/sheet.png") {
            // Held until the test has seen everything else arrive.
            reply.body = png;
            // A held reply is not sent until releaseAll, which keeps the style waiting for its
            // sheet for as long as the test needs.
            reply.hold = true;
        } else {
            // Anything else is not found, which the last part of the test uses with
            // "/missing.json".
            reply.status = 404;
            reply.body = "no such thing";
        }
        return reply;
    });
    auto fileSource = FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader,
                                                              vdr::test::uniqueOptions(), ClientOptions());
    ASSERT_TRUE(fileSource);
    Recorder recorder;
    Style style{fileSource, 1.0f, workers()};
    style.impl->setObserver(&recorder);
    style.loadURL(server.url("/style.json"));
    // Waiting for held() to be 1 makes sure the PNG was really requested. The sheet is then the
    // one thing outstanding, so isLoaded() being false below can be put down to it.
    ASSERT_TRUE(waitFor(
        [&] { return recorder.has("source loaded v") && recorder.has("source loaded g") && server.held() == 1; },
        10000));
    EXPECT_EQ(style.getName(), "served");
    EXPECT_TRUE(style.impl->loaded);
    EXPECT_FALSE(style.impl->isLoaded());
    // The body is passed again here as a full reply, which is what the waiting request now
    // receives.
    server.releaseAll(vdr::test::HttpTestServer::Reply{200, {}, png});
    ASSERT_TRUE(waitFor([&] { return style.impl->isLoaded(); }, 10000));
    EXPECT_TRUE(recorder.has("sprite loaded default"));
    EXPECT_EQ(style.impl->getImageImpls()->size(), 2u);
    // Also needed by the next part, which waits for the first style error and takes it from index
    // 0.
    EXPECT_TRUE(recorder.styleErrors.empty());

    LogCapture log;
    recorder.events.clear();
    style.loadURL(server.url("/missing.json"));
    ASSERT_TRUE(waitFor([&] { return !recorder.styleErrors.empty(); }, 10000));
    // A 404 is its own kind, the map's not-found failure.
    EXPECT_THROW(std::rethrow_exception(recorder.styleErrors[0]), util::NotFoundException);
    const std::string text = errorText(recorder.styleErrors[0]);
    // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of
    // the text comes from the loader and is left open.
    EXPECT_EQ(text.rfind("loading style failed: ", 0), 0u) << text;
    EXPECT_TRUE(log.contains("[Setup]: " + text, "ERROR"));
    // The failed load leaves the style not loaded, although the document before it had arrived in
    // full.
    EXPECT_FALSE(style.impl->isLoaded());
}
