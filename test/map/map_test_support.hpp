/*
 * Stands in for the two receivers of a map's output and stores what arrives, so a test can drive a
 * map and then examine the record. Snapshots and event lines are appended in arrival order and
 * stay until the test clears them. Nothing here takes a lock, so callbacks and the test's reads
 * must not overlap on different threads.
 */
#pragma once

#include <vdr/actor/mailbox.hpp>
#include <vdr/actor/scheduler.hpp>
#include <vdr/map/map_observer.hpp>
#include <vdr/map/renderer_frontend.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/util/unique_id.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vdr::test {

// A renderer frontend that keeps every snapshot the map hands it.
class RecordingFrontend : public RendererFrontend {
public:
    void reset() override { resets++; }
    void setObserver(RendererObserver& observer_) override { observer = &observer_; }
    void update(std::shared_ptr<UpdateParameters> parameters) override {
        // Stored before the callback runs, so onUpdate can already find this snapshot at
        // updates.back(). The shared pointer keeps it alive after the call; it must not be null
        // when onUpdate is set.
        updates.push_back(parameters);
        if (onUpdate)
            onUpdate(*parameters);
    }
    // Each call takes a new id, so two results share the background scheduler but not a tag.
    TaggedScheduler getThreadPool() override { return {util::nextUniqueId(), Scheduler::background()}; }

    std::vector<std::shared_ptr<UpdateParameters>> updates;
    // Not owned; null until setObserver is called.
    RendererObserver* observer = nullptr;
    int resets = 0;
    std::function<void(const UpdateParameters&)> onUpdate;
};

// Notes map events as short lines.
class RecordingMapObserver : public MapObserver {
public:
    void onCameraWillChange(CameraChangeMode mode) override { note("willChange " + std::to_string(int(mode))); }
    void onCameraDidChange(CameraChangeMode mode) override { note("didChange " + std::to_string(int(mode))); }
    void onWillStartLoadingMap() override { note("willStartLoading"); }
    void onDidFinishLoadingMap() override { note("didFinishLoading"); }
    void onDidFailLoadingMap(MapLoadError error, const std::string& message) override {
        // The message is kept only here, as the event line carries just the error's number.
        failures.emplace_back(error, message);
        note("didFail " + std::to_string(int(error)));
    }
    void onWillStartRenderingFrame() override { note("willStartFrame"); }
    void onDidFinishRenderingFrame(const RenderFrameStatus& status) override {
        note("didFinishFrame " + std::to_string(int(status.mode)));
    }
    void onWillStartRenderingMap() override { note("willStartMap"); }
    void onDidFinishRenderingMap(RenderMode mode) override { note("didFinishMap " + std::to_string(int(mode))); }
    void onDidFinishLoadingStyle() override { note("didFinishLoadingStyle"); }
    void onDidBecomeIdle() override { note("idle"); }
    void onStyleImageMissing(const std::string& id) override { note("missing " + id); }
    bool onCanRemoveUnusedStyleImage(const std::string& id) override {
        note("canRemove " + id);
        return allowRemoval;
    }

    // Matches whole lines, number or id included: after "missing cat", saw("missing") is false.
    bool saw(const std::string& event) const {
        for (const auto& e : events)
            if (e == event)
                return true;
        return false;
    }

    std::vector<std::string> events;
    std::vector<std::pair<MapLoadError, std::string>> failures;
    // The answer given to each removal query; a test sets it to false to refuse.
    bool allowRemoval = true;

private:
    void note(std::string event) { events.push_back(std::move(event)); }
};

}  // namespace vdr::test
