/*
 * Keeps one process-wide reachability flag and a set of tasks to wake when the network returns.
 * The flag is atomic and read without the lock; the mutex guards only the set.
 */
#include <vdr/storage/connectivity_state.hpp>

#include <vdr/util/async_task.hpp>
#include <vdr/util/unordered_map.hpp>

#include <atomic>
#include <mutex>

namespace vdr {

namespace {

struct State {
    std::atomic<bool> reachable{true};
    std::mutex mutex;
    vdr::unordered_set<util::AsyncTask*> subscribers;
};

State& state() {
    static State instance;
    return instance;
}

}  // namespace

ConnectivityState::Status ConnectivityState::Get() {
    return state().reachable ? Online : Offline;
}

void ConnectivityState::Set(Status status) {
    if (status == Offline) {
        state().reachable = false;
        return;
    }
    // Only the change from offline to online wakes anyone: a second Set(Online) finds true and
    // returns.
    if (state().reachable.exchange(true))
        return;
    Reachable();
}

void ConnectivityState::Reachable() {
    auto& s = state();
    if (!s.reachable)
        return;
    // Held while sending, so once Unsubscribe returns no send to that task is still under way.
    std::lock_guard lock(s.mutex);
    for (auto* task : s.subscribers)
        task->send();
}

void ConnectivityState::Subscribe(util::AsyncTask* task) {
    std::lock_guard lock(state().mutex);
    state().subscribers.insert(task);
}

void ConnectivityState::Unsubscribe(util::AsyncTask* task) {
    std::lock_guard lock(state().mutex);
    state().subscribers.erase(task);
}

}  // namespace vdr
