#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace vdr {

// Hands out rectangles of one area in horizontal shelves. Bins are counted
// references, so a rectangle shared by several users takes its room once;
// a bin whose count drops to 0 is kept for a later request that fits it.
// Not synchronised: its owner locks around it.
class ShelfPacker {
public:
    struct Bin {
        std::int32_t id = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        // The slot it occupies; a reused bin keeps the slot's size.
        std::int32_t maxWidth = 0;
        std::int32_t maxHeight = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint32_t refCount = 0;
    };

    struct Shelf {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t free = 0;
        std::deque<Bin> bins;
    };

    ShelfPacker(std::int32_t width, std::int32_t height, bool autoResize = false);

    // id -1 takes the next free id; an id in use returns its bin with one more reference.
    Bin* packOne(std::int32_t id, std::int32_t width, std::int32_t height);
    std::uint32_t ref(Bin& bin);
    std::uint32_t unref(Bin& bin);
    void resize(std::int32_t width, std::int32_t height);

    Bin* getBin(std::int32_t id) const;
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int32_t maxId() const { return maxId_; }
    const std::deque<Shelf>& shelves() const { return shelves_; }
    // Bin height to the number of bins of that height in use.
    const std::map<std::int32_t, std::uint32_t>& stats() const { return stats_; }

private:
    Bin* allocateOnShelf(Shelf& shelf, std::int32_t id, std::int32_t width, std::int32_t height);

    std::int32_t width_;
    std::int32_t height_;
    std::int32_t maxId_ = 0;
    bool autoResize_;
    std::deque<Shelf> shelves_;
    std::vector<Bin*> freeBins_;
    std::map<std::int32_t, Bin*> usedBins_;
    std::map<std::int32_t, std::uint32_t> stats_;
};

}  // namespace vdr
