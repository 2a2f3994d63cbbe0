/*
 * Packs rectangles into rows, each as high as the first one placed in it, and reuses released
 * slots before opening new space. packOne tries, in order, a bin already in use under the id, a
 * free slot, an existing shelf, a new shelf and, if allowed, a larger area. Bins live in the
 * shelves' deques, while usedBins_ and freeBins_ only point to them; appending to a deque leaves
 * those pointers valid.
 */
#include <vdr/renderer/shelf_packer.hpp>

#include <algorithm>
#include <limits>

namespace vdr {

ShelfPacker::ShelfPacker(std::int32_t width, std::int32_t height, bool autoResize)
    : width_(width), height_(height), autoResize_(autoResize) {}

ShelfPacker::Bin* ShelfPacker::getBin(std::int32_t id) const {
    auto it = usedBins_.find(id);
    return it == usedBins_.end() ? nullptr : it->second;
}

ShelfPacker::Bin* ShelfPacker::packOne(std::int32_t requestedId, std::int32_t w, std::int32_t h) {
    // Runs again only after a resize. With -1 each round takes another id, so ids may have gaps.
    for (;;) {
        std::int32_t id = requestedId;
        if (id == -1) {
            id = ++maxId_;
        } else if (auto* used = getBin(id)) {
            ref(*used);
            return used;
        } else {
            // Keeps automatic ids clear of requested ones: after a request for 7 the next is at
            // least 8.
            maxId_ = std::max(maxId_, id);
        }

        Bin* bestBin = nullptr;
        std::int64_t bestBinWaste = std::numeric_limits<std::int64_t>::max();
        for (auto it = freeBins_.begin(); it != freeBins_.end(); ++it) {
            Bin* bin = *it;
            if (bin->maxWidth == w && bin->maxHeight == h) {
                bestBin = bin;
                break;
            }
            if (bin->maxHeight >= h && bin->maxWidth >= w) {
                // The smallest leftover area wins: for 10 x 10, a 12 x 12 slot wastes 44 and beats
                // a 20 x 10 one, which wastes 100.
                const std::int64_t waste = std::int64_t(bin->maxWidth) * bin->maxHeight - std::int64_t(w) * h;
                if (waste < bestBinWaste) {
                    bestBinWaste = waste;
                    bestBin = bin;
                }
            }
        }

        if (bestBin) {
            freeBins_.erase(std::find(freeBins_.begin(), freeBins_.end(), bestBin));
            bestBin->id = id;
            bestBin->width = w;
            bestBin->height = h;
            // ref counts the bin in stats_ by its height, so the new height must be set first.
            bestBin->refCount = 0;
            usedBins_[id] = bestBin;
            ref(*bestBin);
            return bestBin;
        }

        Shelf* bestShelf = nullptr;
        std::int64_t bestShelfWaste = std::numeric_limits<std::int64_t>::max();
        std::int64_t usedHeight = 0;
        for (auto& shelf : shelves_) {
            usedHeight += shelf.height;
            if (shelf.free < w)
                continue;
            if (shelf.height == h)
                return allocateOnShelf(shelf, id, w, h);
            if (shelf.height > h) {
                const std::int64_t waste = std::int64_t(shelf.height - h) * w;
                if (waste < bestShelfWaste) {
                    bestShelfWaste = waste;
                    bestShelf = &shelf;
                }
            }
        }
        if (bestShelf)
            return allocateOnShelf(*bestShelf, id, w, h);

        if (h > height_ - usedHeight || w > width_) {
            if (!autoResize_)
                return nullptr;
            // The shorter side doubles, the width first when equal: 512 x 512 becomes 1024 x 512,
            // then 1024 x 1024.
            const std::int32_t newWidth = (width_ <= height_ || w > width_) ? 2 * std::max(w, width_) : width_;
            const std::int32_t newHeight = (height_ < width_ || h > height_) ? 2 * std::max(h, height_) : height_;
            resize(newWidth, newHeight);
            continue;
        }

        auto& shelf = shelves_.emplace_back();
        shelf.y = std::int32_t(usedHeight);
        shelf.width = width_;
        shelf.height = h;
        shelf.free = width_;
        return allocateOnShelf(shelf, id, w, h);
    }
}

ShelfPacker::Bin* ShelfPacker::allocateOnShelf(Shelf& shelf, std::int32_t id, std::int32_t w, std::int32_t h) {
    if (w > shelf.free || h > shelf.height)
        return nullptr;
    auto& bin = shelf.bins.emplace_back();
    bin.id = id;
    bin.width = w;
    bin.height = h;
    bin.maxWidth = w;
    // The slot takes the shelf's full height, so a taller rectangle can reuse it later.
    bin.maxHeight = shelf.height;
    bin.x = shelf.x;
    bin.y = shelf.y;
    shelf.x += w;
    shelf.free -= w;
    usedBins_[id] = &bin;
    ref(bin);
    return &bin;
}

std::uint32_t ShelfPacker::ref(Bin& bin) {
    if (++bin.refCount == 1)
        ++stats_[bin.height];
    return bin.refCount;
}

std::uint32_t ShelfPacker::unref(Bin& bin) {
    if (bin.refCount == 0)
        return 0;
    // The bin stays in its shelf with its position and slot size; only its id is forgotten.
    if (--bin.refCount == 0) {
        --stats_[bin.height];
        usedBins_.erase(bin.id);
        freeBins_.push_back(&bin);
    }
    return bin.refCount;
}

void ShelfPacker::resize(std::int32_t width, std::int32_t height) {
    width_ = width;
    height_ = height;
    for (auto& shelf : shelves_) {
        // Placed bins do not move. Growing from 512 to 1024 turns 100 free pixels into 612.
        shelf.free += width - shelf.width;
        shelf.width = width;
    }
}

}  // namespace vdr
