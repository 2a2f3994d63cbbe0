#pragma once

#include <vdr/gl/types.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vdr::gl {

class GlContext;
class GlFence;

// Where one uniform block lives in the allocator: filled by allocate, emptied by
// release. It keeps the last contents written, which compaction copies.
struct UniformBufferAllocationHandle {
    std::int32_t page = -1;
    std::int32_t record = -1;
    std::vector<std::uint8_t> shadow;

    bool isAllocated() const { return page >= 0; }
};

struct UniformBufferAllocation {
    std::int32_t page = -1;
    std::uint32_t offset = 0;
    // As asked, before alignment.
    std::uint32_t size = 0;
    UniformBufferAllocationHandle* owner = nullptr;
};

// Sub-allocates uniform blocks from shared GL buffers. A written range is
// never written again, and a page is reused only after the fence of the frame
// that emptied it has signalled, so every write can be unsynchronized.
// Render thread only.
class GlUniformBufferAllocator {
public:
    static constexpr std::uint32_t pageSize = 8192;
    static constexpr std::size_t recordsPerPage = 256;
    static constexpr std::size_t maxFreePages = 48;
    // Retired pages with fewer live bytes than this are compacted.
    static constexpr std::uint32_t compactionThreshold = 820;

    explicit GlUniformBufferAllocator(GlContext& context);
    ~GlUniformBufferAllocator();
    GlUniformBufferAllocator(const GlUniformBufferAllocator&) = delete;
    GlUniformBufferAllocator& operator=(const GlUniformBufferAllocator&) = delete;

    // Writes the contents to a fresh range; false, leaving the handle empty, when GL refuses the map.
    bool allocate(const void* contents, std::uint32_t length, UniformBufferAllocationHandle& handle);
    void release(UniformBufferAllocationHandle& handle);
    // Called on every fifth frame with that frame's fence.
    void defragment(const std::shared_ptr<GlFence>& frameFence);
    std::uint32_t maxAllocationSize() const { return pageSize; }
    GLuint bufferName(std::int32_t page) const;
    const UniformBufferAllocation* allocation(const UniformBufferAllocationHandle& handle) const;

    // The fence given to the latest defragment.
    const std::shared_ptr<GlFence>& reclaimFence() const { return lastFence; }
    std::size_t pageCount() const { return pages.size(); }
    std::size_t freePageCount() const { return freePages.size(); }
    std::size_t fencedPageCount() const { return fencedPages.size(); }
    std::size_t retiredPageCount() const { return retiredPages.size(); }
    std::int32_t currentPage() const { return current; }
    // Pages holding a GL buffer.
    std::size_t livePageCount() const { return pages.size() - spareSlots.size(); }
    std::uint32_t alignment() const { return offsetAlignment; }
    // Live blocks compaction has copied to another page so far; each is one write.
    std::uint64_t movedBlockCount() const { return movedBlocks; }

private:
    struct Page {
        std::uint32_t bytesUsed = 0;
        std::vector<UniformBufferAllocation> records;
        GLuint buffer = 0;
        std::uint32_t released = 0;
        std::uint32_t liveBytes = 0;
        std::int32_t index = 0;
    };

    std::uint32_t alignedSize(std::uint32_t length) const;
    GLuint makeBuffer();
    void newCurrentPage();
    // Maps and fills a range of the bound current page and appends its record.
    bool write(const void* contents, std::uint32_t length, std::uint32_t aligned,
               UniformBufferAllocationHandle& handle);
    void appendRecord(Page& page, UniformBufferAllocation record);
    void releaseRecord(std::int32_t page, std::int32_t record);

    GlContext& context;
    GLint offsetAlignment = 0;
    std::uint64_t movedBlocks = 0;
    std::int32_t current = -1;
    std::vector<std::int32_t> freePages;
    std::vector<std::int32_t> spareSlots;
    // Vectors, not lists: a moving camera retires and fences pages every frame, and these keep their room.
    std::vector<std::int32_t> retiredPages;
    std::vector<std::pair<std::int32_t, std::shared_ptr<GlFence>>> fencedPages;
    std::vector<std::int32_t> candidates;
    std::vector<Page> pages;
    std::shared_ptr<GlFence> lastFence;
};

}  // namespace vdr::gl
