/*
 * Checks that AnnotationStyleSource has the store's source id, accepts only line, symbol and fill
 * layers, and becomes loaded without requesting a file.
 */
#include <vdr/map/annotation_store.hpp>
#include <vdr/map/annotation_style_source.hpp>
#include <vdr/style/layer.hpp>

#include <support/stub_file_source.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace vdr;

namespace {

// Counts what it is asked for and answers nothing.
struct CountingFileSource final : vdr::test::StubFileSource {
    // The null handle would leave a caller with no request to hold; the test expects the count to
    // stay at zero.
    std::unique_ptr<RequestHandle> request(const Resource&, Callback) override {
        requests++;
        return nullptr;
    }
    int requests = 0;
};

TEST(AnnotationStyleSource, CarriesOnlyLineSymbolAndFillLayers) {
    AnnotationStyleSource source;
    EXPECT_EQ(source.getID(), AnnotationStore::SourceID);
    EXPECT_EQ(source.getType(), style::SourceType::Annotations);
    EXPECT_FALSE(source.getAttribution());
    const struct {
        const char* type;
        bool supported;
    } cases[] = {
        {"line", true},     {"symbol", true},          {"fill", true},       {"circle", false}, {"raster", false},
        {"heatmap", false}, {"fill-extrusion", false}, {"background", false}};
    for (const auto& c : cases) {
        // Only the type name is set, so the answer has to rest on it.
        style::LayerTypeInfo info;
        info.type = c.type;
        EXPECT_EQ(source.supportsLayerType(&info), c.supported) << c.type;
    }
    const auto copy = source.createMutable();
    // The const_cast gives access to the Impl through a handle declared const; the copy must keep
    // the id.
    EXPECT_EQ(const_cast<Mutable<style::Source::Impl>&>(copy)->id, AnnotationStore::SourceID);
    EXPECT_FALSE(source.makeWeakPtr().expired());
    // A new source is not loaded until loadDescription is called, even though there is nothing to
    // fetch.
    EXPECT_FALSE(source.isLoaded());
    CountingFileSource files;
    source.loadDescription(files);
    EXPECT_TRUE(source.isLoaded());
    EXPECT_EQ(files.requests, 0) << "an annotation source loads nothing";
}

}  // namespace
