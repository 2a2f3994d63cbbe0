#pragma once

#include <vdr/util/feature.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vdr {

// Process-wide settings, read by the threads that start (priorities).
// Thread-safe; nothing in the engine writes to it.
class GlobalSettings {
public:
    static GlobalSettings& instance();

    // A copy of the value, or null when the key is absent.
    FeatureValue get(const std::string& key);

private:
    GlobalSettings() = default;

    std::mutex mutex_;
    std::unordered_map<std::string, FeatureValue> values_;
};

// Keys read when threads start.
inline constexpr const char* kThreadPriorityWorker = "veldra_thread_priority_worker";
inline constexpr const char* kThreadPriorityDatabase = "veldra_thread_priority_database";
inline constexpr const char* kThreadPriorityNetwork = "veldra_thread_priority_network";
inline constexpr const char* kThreadPriorityFile = "veldra_thread_priority_file";

// A task that reads the key on the thread that runs it. Qt here applies no
// thread priority, so the value read has no effect.
std::function<void()> makeThreadPrioritySetter(std::string key);

}  // namespace vdr
