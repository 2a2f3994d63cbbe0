/*
 * Checks how CustomLayerHostAdapter hands the engine's calls to the host it owns, and when that
 * host is deleted. A recording host appends each call, and its own destruction, to a vector that
 * belongs to the test, so the order can still be read once the host is gone. The first tests drive
 * the adapter directly. The last three place it in a style layer and watch who keeps the host
 * alive, two of them with a render layer making the calls.
 */
#include "custom_layer_host_adapter.hpp"

#include <QVeldra/custom_layer.hpp>

#include <vdr/renderer/layers/render_custom_layer.hpp>
#include <vdr/style/layers/custom_layer.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/transform_state.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using QVeldra::CustomLayerFrameParameters;
using QVeldra::CustomLayerHostAdapter;

// Writes into the test's vector even from its destructor, so that vector must be declared before
// whatever owns the host and so be destroyed after it.
class NotingHost final : public QVeldra::CustomLayerHostInterface {
public:
    explicit NotingHost(std::vector<std::string>& calls_) : calls(calls_) {}
    ~NotingHost() override { calls.push_back("deleted"); }
    void initialize() override { calls.push_back("initialize"); }
    void render(const CustomLayerFrameParameters& parameters) override {
        calls.push_back("render");
        frames.push_back(parameters);
    }
    void deinitialize() override { calls.push_back("deinitialize"); }

    std::vector<std::string>& calls;
    // Goes away with the host, so a test may read it only while the adapter is alive.
    std::vector<CustomLayerFrameParameters> frames;
};

TEST(CustomLayerHostAdapter, ForwardsTheLifeCycleAndDeletesTheHostWithItself) {
    std::vector<std::string> calls;
    {
        CustomLayerHostAdapter adapter(std::make_unique<NotingHost>(calls));
        adapter.initialize();
        adapter.render({});
        adapter.render({});
        adapter.deinitialize();
        EXPECT_EQ(calls, (std::vector<std::string>{"initialize", "render", "render", "deinitialize"}));
    }
    // The fifth entry appears only when the adapter leaves its scope, which shows that the adapter
    // owns the host.
    EXPECT_EQ(calls.back(), "deleted");
    EXPECT_EQ(calls.size(), 5u);
}

TEST(CustomLayerHostAdapter, AContextLossIsNotPassedOnAndTheHostIsDeletedWithoutAFinalCall) {
    std::vector<std::string> calls;
    {
        CustomLayerHostAdapter adapter(std::make_unique<NotingHost>(calls));
        adapter.initialize();
        adapter.render({});
        // Leaves no entry of its own: the expected list goes straight from the render to the
        // deletion.
        adapter.contextLost();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"initialize", "render", "deleted"}));
}

TEST(CustomLayerHostAdapter, AFrameCarriesTheEngineStatesCameraWithoutItsMatrix) {
    struct Camera {
        vdr::Size size;
        double latitude, longitude, zoom, bearing, pitch;
    };
    // The cameras take both signs of latitude, longitude and bearing, a view of a single pixel,
    // and pitches with and without tilt.
    const Camera cameras[] = {
        {{300, 200}, 10, 20, 3.5, 0.3, 0.4},
        {{1, 1}, -45.5, 179.25, 0, -2.5, 0},
        {{1024, 33}, 0, -120, 17.75, 0, 1.0},
    };
    for (const Camera& camera : cameras) {
        vdr::TransformState state;
        state.setSize(camera.size);
        state.setCenterZoom(vdr::GeoPoint(camera.latitude, camera.longitude), camera.zoom);
        state.setBearing(camera.bearing);
        state.setPitch(camera.pitch);
        // Serves both as the input of render and as the expected value, so the frame is compared
        // with it exactly. The camera's own numbers have gone through the state's arithmetic and
        // are compared within 1e-9.
        const auto engine = vdr::style::makeCustomLayerRenderState(state);

        std::vector<std::string> calls;
        auto owned = std::make_unique<NotingHost>(calls);
        // Taken before the move empties the unique_ptr. It stays valid because the adapter owns
        // the same object until the end of the loop's body.
        NotingHost* host = owned.get();
        CustomLayerHostAdapter adapter(std::move(owned));
        adapter.render(engine);
        ASSERT_EQ(host->frames.size(), 1u);
        const CustomLayerFrameParameters& frame = host->frames.front();
        EXPECT_EQ(frame.width, camera.size.width);
        EXPECT_EQ(frame.height, camera.size.height);
        EXPECT_EQ(frame.latitude, engine.latitude);
        EXPECT_NEAR(frame.latitude, camera.latitude, 1e-9);
        EXPECT_EQ(frame.longitude, engine.longitude);
        EXPECT_NEAR(frame.longitude, camera.longitude, 1e-9);
        EXPECT_EQ(frame.zoom, engine.zoom);
        EXPECT_NEAR(frame.zoom, camera.zoom, 1e-9);
        // Degrees clockwise, from the state's radians counter-clockwise.
        EXPECT_EQ(frame.bearing, engine.bearing);
        // A state bearing of 0.3 radians has to arrive as about -17.19 degrees.
        EXPECT_NEAR(frame.bearing, -state.getBearing() * 180 / 3.14159265358979323846, 1e-9);
        EXPECT_EQ(frame.pitch, engine.pitch);
        // Unlike the bearing, the pitch is expected in the state's own unit and sign.
        EXPECT_EQ(frame.pitch, state.getPitch());
        EXPECT_EQ(frame.fieldOfView, engine.fieldOfView);
        EXPECT_EQ(frame.fieldOfView, static_cast<double>(state.getFieldOfView()));
        EXPECT_GT(frame.fieldOfView, 0);
    }
}

TEST(CustomLayerHostAdapter, TheHostLivesAsLongAsAnyCopyOfTheLayerHoldsIt) {
    std::vector<std::string> calls;
    std::shared_ptr<const vdr::style::Layer::Impl> kept;
    {
        vdr::style::CustomLayer layer("host",
                                      std::make_unique<CustomLayerHostAdapter>(std::make_unique<NotingHost>(calls)));
        // Changing a property must neither call nor delete the host; the check after the scope
        // finds the list still empty.
        layer.setMaxZoom(12);
        kept = layer.impl().shared();
    }
    EXPECT_TRUE(calls.empty()) << "a render layer's copy of the Impl keeps the host";
    kept.reset();
    EXPECT_EQ(calls, std::vector<std::string>{"deleted"});
}

// The engine's render layer drives the host through the adapter: initialize when it starts using
// the layer, deinitialize when it lets go, and the host dies with the last copy of the layer.
TEST(CustomLayerHostAdapter, AHostIsDeinitializedOnceByTheRenderLayerAndDeletedWithTheLastReference) {
    std::vector<std::string> calls;
    auto layer = std::make_unique<vdr::style::CustomLayer>(
        "host", std::make_unique<CustomLayerHostAdapter>(std::make_unique<NotingHost>(calls)));
    // Constructing the render layer is enough to initialize the host; no frame is drawn in this
    // test.
    auto renderLayer = std::make_unique<vdr::RenderCustomLayer>(layer->impl());
    EXPECT_EQ(calls, std::vector<std::string>{"initialize"});
    layer.reset();
    EXPECT_EQ(calls, std::vector<std::string>{"initialize"}) << "the render layer still holds the host";
    // The last holder goes here, and deinitialize has to come before the deletion.
    renderLayer.reset();
    EXPECT_EQ(calls, (std::vector<std::string>{"initialize", "deinitialize", "deleted"}));
}

TEST(CustomLayerHostAdapter, AfterAContextLossTheHostIsDeletedWithoutDeinitialize) {
    std::vector<std::string> calls;
    {
        vdr::style::CustomLayer layer("host",
                                      std::make_unique<CustomLayerHostAdapter>(std::make_unique<NotingHost>(calls)));
        // Declared after the layer and so destroyed before it, while the layer still holds the
        // host.
        vdr::RenderCustomLayer renderLayer(layer.impl());
        renderLayer.onContextLost();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"initialize", "deleted"}));
}

}  // namespace
