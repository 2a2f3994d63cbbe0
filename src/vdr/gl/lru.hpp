#pragma once

#include <list>
#include <stdexcept>
#include <unordered_map>

namespace vdr::gl {

// Keys in order of use: the most recently touched at the front, the least at the back.
template <typename Key>
class LRU {
public:
    // Moves the key to the most recently used end, inserting it when absent.
    void touch(const Key& key) {
        remove(key);
        order.push_front(key);
        positions[key] = order.begin();
    }
    void remove(const Key& key) {
        if (auto it = positions.find(key); it != positions.end()) {
            order.erase(it->second);
            positions.erase(it);
        }
    }
    // Removes and returns the least recently used key.
    Key evict() {
        if (order.empty())
            throw std::runtime_error("LRU::evict: empty cache");
        const Key key = order.back();
        order.pop_back();
        positions.erase(key);
        return key;
    }
    bool empty() const { return order.empty(); }
    std::size_t size() const { return order.size(); }
    bool contains(const Key& key) const { return positions.count(key) != 0; }

private:
    std::list<Key> order;
    std::unordered_map<Key, typename std::list<Key>::iterator> positions;
};

}  // namespace vdr::gl
