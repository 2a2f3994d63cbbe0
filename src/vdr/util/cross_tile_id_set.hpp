#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdr {

// The cross-tile ids a placement pass has met, in one open-addressed table: a placement inserts an id for
// every label in view, and a node per id made each pass cost as many heap allocations as there are labels.
class CrossTileIDSet {
public:
    bool contains(std::uint32_t id) const {
        if (id == empty)
            return hasEmptyKey;
        if (slots.empty())
            return false;
        for (std::size_t i = slotOf(id);; i = (i + 1) & (slots.size() - 1)) {
            if (slots[i] == id)
                return true;
            if (slots[i] == empty)
                return false;
        }
    }

    // True when the id was not there yet.
    bool insert(std::uint32_t id) {
        if (id == empty) {
            const bool added = !hasEmptyKey;
            hasEmptyKey = true;
            count += added ? 1 : 0;
            return added;
        }
        if ((count + 1) * 2 > slots.size())
            grow();
        for (std::size_t i = slotOf(id);; i = (i + 1) & (slots.size() - 1)) {
            if (slots[i] == id)
                return false;
            if (slots[i] == empty) {
                slots[i] = id;
                ++count;
                return true;
            }
        }
    }

    // Keeps the table's room for the next pass.
    void clear() {
        if (count != 0)
            slots.assign(slots.size(), empty);
        count = 0;
        hasEmptyKey = false;
    }

    std::size_t size() const { return count; }

private:
    static constexpr std::uint32_t empty = 0xffffffffu;

    std::size_t slotOf(std::uint32_t id) const {
        // Fibonacci hashing spreads the consecutive ids the index hands out.
        return static_cast<std::size_t>((id * 2654435769u) >> 7) & (slots.size() - 1);
    }

    void grow() {
        std::vector<std::uint32_t> old(slots.empty() ? 64 : slots.size() * 2, empty);
        old.swap(slots);
        count = hasEmptyKey ? 1 : 0;
        for (const std::uint32_t id : old) {
            if (id != empty)
                insert(id);
        }
    }

    std::vector<std::uint32_t> slots;
    std::size_t count = 0;
    bool hasEmptyKey = false;
};

}  // namespace vdr
