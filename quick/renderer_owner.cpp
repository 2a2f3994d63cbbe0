#include "renderer_owner.hpp"

#include <map>
#include <mutex>

namespace QVeldra {

namespace {

struct Ownership {
    const void* owner = nullptr;
    bool waiting = false;
};

// Nodes of different windows render on different threads.
std::mutex ownersMutex;
std::map<const Map*, Ownership> owners;

}  // namespace

bool claimRenderer(const Map& map, const void* node) {
    std::lock_guard lock(ownersMutex);
    Ownership& entry = owners[&map];
    if (entry.owner == nullptr || entry.owner == node) {
        entry.owner = node;
        return true;
    }
    entry.waiting = true;
    return false;
}

bool releaseRenderer(const Map& map, const void* node, const std::function<void()>& freeRenderer) {
    std::lock_guard lock(ownersMutex);
    const auto it = owners.find(&map);
    if (it == owners.end() || it->second.owner != node) {
        return false;
    }
    // Under the lock: no other node may make its renderer before this one is gone.
    freeRenderer();
    const bool waiting = it->second.waiting;
    owners.erase(it);
    return waiting;
}

}  // namespace QVeldra
