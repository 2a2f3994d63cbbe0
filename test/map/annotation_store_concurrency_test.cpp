#include "map_test_support.hpp"

#include <vdr/map/annotation_store.hpp>
#include <vdr/map/annotation_tile_data.hpp>
#include <vdr/map/map.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/style/style.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace vdr;
using namespace std::chrono_literals;

namespace {

// A frontend that, as the Qt map does, takes its lock to store each snapshot;
// the render thread takes the same lock while it builds a frame.
class LockingFrontend final : public vdr::test::RecordingFrontend {
public:
    void update(std::shared_ptr<UpdateParameters> parameters) override {
        std::lock_guard lock(mutex);
        latest = std::move(parameters);
        updateCount++;
    }
    std::mutex mutex;
    std::shared_ptr<UpdateParameters> latest;
    int updateCount = 0;
};

// Ends the process when the work is not done in time: a deadlocked test cannot be unwound.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              std::unique_lock lock(mutex);
              if (!done.wait_for(lock, limit, [this] { return finished; })) {
                  std::fprintf(stderr, "deadlock: the map and render threads did not finish in time\n");
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

TEST(AnnotationStoreConcurrency, AddingWhileAnotherThreadBuildsFramesFinishes) {
    LockingFrontend frontend;
    vdr::test::RecordingMapObserver observer;
    MapOptions options;
    Map map(frontend, observer, std::move(options), StorageOptions::Default(), ClientOptions());
    map.getStyle().loadJSON(R"({"version":8,"sources":{},"layers":[]})");

    Watchdog watchdog(60s);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread render([&] {
        while (!stop.load()) {
            {
                // As a render scene does: under the frontend's lock, the frame asks the store for its data.
                std::lock_guard lock(frontend.mutex);
                if (frontend.latest) {
                    if (auto handle = frontend.latest->annotationStore.lock()) {
                        handle->updateData();
                        // Annotation tiles of these ids would take exactly this under the store's mutex.
                        auto& store = static_cast<AnnotationStore&>(*handle);
                        for (std::uint32_t x = 0; x < 4; ++x)
                            store.getTileData({2, x, 1});
                    }
                    frames++;
                }
            }
            // Frames come at intervals; a loop that took the lock again at once would starve the map thread.
            std::this_thread::sleep_for(200us);
        }
    });

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i) {
        const double d = i * 0.1;
        LineAnnotation line;
        line.geometry = LineString<double>{{-10 + d, 0}, {10 + d, 5}};
        const AnnotationID id = map.addAnnotation(line);
        map.addAnnotation(SymbolAnnotation{{d, d}, "pin"});
        if (i % 3 == 0) {
            FillAnnotation fill;
            fill.geometry = Polygon<double>{{{0, 0}, {d + 1, 0}, {d + 1, 1}}};
            map.updateAnnotation(id, fill);
        }
        if (i % 5 == 0)
            map.removeAnnotation(id);
        // Let the render thread in between.
        if (i % 50 == 0)
            std::this_thread::sleep_for(1ms);
    }
    // On a loaded machine the render thread may not have run yet: it must still build a frame, not hang.
    while (frames.load() == 0 && std::chrono::steady_clock::now() - start < 30s)
        std::this_thread::sleep_for(1ms);
    stop = true;
    render.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_GT(frames.load(), 0);

    // Everything added is in the data: the last line and every symbol.
    auto data = static_cast<AnnotationStore&>(*frontend.latest->annotationStore.lock()).getTileData({0, 0, 0});
    ASSERT_TRUE(data);
    EXPECT_EQ(data->getLayer(AnnotationStore::PointLayerID)->featureCount(), 300u);
}

}  // namespace
