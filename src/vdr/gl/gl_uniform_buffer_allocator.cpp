/*
 * Packs small uniform blocks one after another into page-sized GL buffers. A page that cannot fit
 * the next block is retired, and releasing a block only marks its record dead. The defragment pass
 * moves live blocks out of sparsely used retired pages and puts emptied pages behind the frame's
 * fence, after which they can be filled again. Records point at their owners' handles and handles
 * name page and record by index, so both sides must be changed together.
 */
#include <vdr/gl/gl_uniform_buffer_allocator.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_fence.hpp>

#include <algorithm>
#include <cstring>

namespace vdr::gl {

namespace {

// Write, invalidate the range, unsynchronized: ranges are never rewritten while the GPU may read them.
constexpr GLbitfield mapFlags = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
// The bits are 0x02, 0x04 and 0x20.
static_assert(mapFlags == 0x26);

}  // namespace

GlUniformBufferAllocator::GlUniformBufferAllocator(GlContext& context_) : context(context_) {}

GlUniformBufferAllocator::~GlUniformBufferAllocator() {
    for (auto& page : pages) {
        for (auto& record : page.records) {
            // Resets page and record so the owner no longer counts as allocated, while its shadow
            // is moved out and back and so keeps the contents.
            if (record.owner)
                *record.owner = {-1, -1, std::move(record.owner->shadow)};
        }
        if (page.buffer)
            context.functions().glDeleteBuffers(1, &page.buffer);
    }
}

// Keeps the next block's offset a multiple of the alignment GL demands. With an alignment of 256,
// a length of 100 gives 356 - 100 = 256 and 300 gives 556 - 44 = 512. A larger exact multiple
// gains one more step, so 512 gives 768.
std::uint32_t GlUniformBufferAllocator::alignedSize(std::uint32_t length) const {
    const auto alignment = static_cast<std::uint32_t>(offsetAlignment);
    if (alignment == 0 || length == alignment)
        return length;
    const std::uint32_t padded = length + alignment - (length + alignment) % alignment;
    // A block of a whole page must still fit one; the padding is only spacing.
    return std::min(padded, pageSize);
}

// Leaves the new buffer bound to GL_UNIFORM_BUFFER.
GLuint GlUniformBufferAllocator::makeBuffer() {
    const auto& gl = context.functions();
    GLuint name = 0;
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, name);
    gl.glBufferData(GL_UNIFORM_BUFFER, pageSize, nullptr, GL_DYNAMIC_DRAW);
    return name;
}

// Tries the cheapest source first: a free page with its buffer, then a slot whose buffer was
// deleted, then a new slot. Slots are reused and not erased because handles hold page indices.
// Adding one can reallocate the page list, so no reference to a page may be kept across this call.
void GlUniformBufferAllocator::newCurrentPage() {
    if (!freePages.empty()) {
        current = freePages.back();
        freePages.pop_back();
    } else if (!spareSlots.empty()) {
        current = spareSlots.back();
        spareSlots.pop_back();
        auto& page = pages[static_cast<std::size_t>(current)];
        // The emptied record list keeps its room.
        page.records.clear();
        page.bytesUsed = 0;
        page.released = 0;
        page.liveBytes = 0;
        page.index = current;
        page.records.reserve(recordsPerPage);
        page.buffer = makeBuffer();
    } else {
        current = static_cast<std::int32_t>(pages.size());
        Page page;
        page.index = current;
        page.records.reserve(recordsPerPage);
        page.buffer = makeBuffer();
        pages.push_back(std::move(page));
    }
}

// On false the handle is left as it was, so a caller that released it first sees it unallocated.
bool GlUniformBufferAllocator::allocate(const void* contents, std::uint32_t length,
                                        UniformBufferAllocationHandle& handle) {
    if (current < 0) {
        // Asked once, on first use, when a GL context is sure to be needed anyway.
        if (offsetAlignment == 0)
            context.functions().glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &offsetAlignment);
        newCurrentPage();
    }
    const std::uint32_t aligned = alignedSize(length);
    // The rest of the old page stays unused; it takes no more blocks until it has been emptied and
    // its fence has signalled.
    if (pages[static_cast<std::size_t>(current)].bytesUsed + aligned > pageSize) {
        retiredPages.push_back(current);
        newCurrentPage();
    }
    // GlUniformBuffer binds its own buffers to this target and then 0, so the page has to be bound
    // again before it is mapped.
    context.functions().glBindBuffer(GL_UNIFORM_BUFFER, pages[static_cast<std::size_t>(current)].buffer);
    return write(contents, length, aligned, handle);
}

// Expects the current page's buffer to be bound and the aligned size to fit in it. The page and
// handle change only after the map has succeeded.
bool GlUniformBufferAllocator::write(const void* contents, std::uint32_t length, std::uint32_t aligned,
                                     UniformBufferAllocationHandle& handle) {
    const auto& gl = context.functions();
    auto& page = pages[static_cast<std::size_t>(current)];
    void* target = gl.glMapBufferRange(GL_UNIFORM_BUFFER, page.bytesUsed, aligned, mapFlags);
    if (!target)
        return false;
    if (contents && length)
        std::memcpy(target, contents, length);
    gl.glUnmapBuffer(GL_UNIFORM_BUFFER);
    // The record keeps the handle's address, so an allocated handle must stay where it is in
    // memory until it is released.
    appendRecord(page, {current, page.bytesUsed, length, &handle});
    // Live bytes count the real length without padding, whereas bytesUsed moves on by the padded
    // size to the next aligned offset.
    page.liveBytes += length;
    page.bytesUsed += aligned;
    return true;
}

// Dead records are dropped only once the list has reached its reserved size. From A, dead, B the
// list becomes A, B; B's handle changes from 2 to 1 and the new record gets 2. If all are live,
// the list simply grows.
void GlUniformBufferAllocator::appendRecord(Page& page, UniformBufferAllocation record) {
    // Nothing to drop when every record is live.
    if (page.records.size() >= recordsPerPage && page.released > 0) {
        // Live records move down in place, in their order.
        std::size_t kept = 0;
        for (const auto& old : page.records) {
            if (!old.owner)
                continue;
            old.owner->record = static_cast<std::int32_t>(kept);
            page.records[kept++] = old;
        }
        page.records.resize(kept);
        page.released = 0;
    }
    record.owner->page = page.index;
    record.owner->record = static_cast<std::int32_t>(page.records.size());
    page.records.push_back(record);
}

void GlUniformBufferAllocator::releaseRecord(std::int32_t pageIndex, std::int32_t recordIndex) {
    auto& page = pages[static_cast<std::size_t>(pageIndex)];
    auto& record = page.records[static_cast<std::size_t>(recordIndex)];
    if (!record.owner)
        return;
    // The slot stays in the list so that the indices in other handles remain right. A null owner
    // marks it dead and makes a second release of it do nothing.
    record.owner = nullptr;
    page.released++;
    page.liveBytes -= record.size;
}

// The shadow is left alone, so the contents can be written to a new range afterwards.
void GlUniformBufferAllocator::release(UniformBufferAllocationHandle& handle) {
    if (!handle.isAllocated())
        return;
    releaseRecord(handle.page, handle.record);
    handle.page = -1;
    handle.record = -1;
}

// The pointer goes into the page's record list and is good only until that list next changes.
const UniformBufferAllocation* GlUniformBufferAllocator::allocation(const UniformBufferAllocationHandle& handle) const {
    if (!handle.isAllocated())
        return nullptr;
    return &pages[static_cast<std::size_t>(handle.page)].records[static_cast<std::size_t>(handle.record)];
}

// Also gives 0 for a spare slot, whose buffer has been deleted.
GLuint GlUniformBufferAllocator::bufferName(std::int32_t page) const {
    if (page < 0 || static_cast<std::size_t>(page) >= pages.size())
        return 0;
    return pages[static_cast<std::size_t>(page)].buffer;
}

// The order matters. Signalled pages are freed first so that compaction can fill them, and retired
// pages are swept last so that those it has just emptied are fenced in the same call.
void GlUniformBufferAllocator::defragment(const std::shared_ptr<GlFence>& frameFence) {
    lastFence = frameFence;
    if (pages.empty())
        return;
    const auto& gl = context.functions();

    {
        std::size_t waiting = 0;
        // Keeps waiting entries in order and closes the gaps. If the middle of P, Q, R has
        // signalled, Q becomes free, R moves to index 1 and the list shrinks to 2. The address
        // check avoids moving an entry onto itself.
        for (auto& entry : fencedPages) {
            if (entry.second && entry.second->isSignaled())
                freePages.push_back(entry.first);
            else if (&fencedPages[waiting++] != &entry)
                fencedPages[waiting - 1] = std::move(entry);
        }
        fencedPages.resize(waiting);
    }
    // Deletes buffers beyond the limit but keeps their slots for newCurrentPage, so page indices
    // stay valid.
    while (freePages.size() > maxFreePages) {
        auto& page = pages[static_cast<std::size_t>(freePages.back())];
        spareSlots.push_back(page.index);
        freePages.pop_back();
        page.records.clear();
        gl.glDeleteBuffers(1, &page.buffer);
        page.buffer = 0;
    }

    if (current >= 0)
        gl.glBindBuffer(GL_UNIFORM_BUFFER, pages[static_cast<std::size_t>(current)].buffer);
    bool compacting = current >= 0;
    // A copy, because the loop below can add the current page to retiredPages, which would
    // invalidate its iterators. Pages filled here are also not considered again in this pass.
    candidates.assign(retiredPages.begin(), retiredPages.end());
    for (const std::int32_t index : candidates) {
        if (!compacting)
            break;
        if (pages[static_cast<std::size_t>(index)].liveBytes >= compactionThreshold)
            continue;
        for (std::size_t r = 0; r < pages[static_cast<std::size_t>(index)].records.size(); ++r) {
            const UniformBufferAllocation record = pages[static_cast<std::size_t>(index)].records[r];
            if (!record.owner)
                continue;
            const std::uint32_t aligned = alignedSize(record.size);
            if (pages[static_cast<std::size_t>(current)].bytesUsed + aligned > pageSize) {
                retiredPages.push_back(current);
                current = -1;
                // Compaction uses only pages that are already free. Creating a buffer to save
                // space would defeat it, so it stops here and the end of the function picks a new
                // current page.
                if (freePages.empty()) {
                    compacting = false;
                    break;
                }
                current = freePages.back();
                freePages.pop_back();
                gl.glBindBuffer(GL_UNIFORM_BUFFER, pages[static_cast<std::size_t>(current)].buffer);
            }
            UniformBufferAllocationHandle& owner = *record.owner;
            // The bytes come from the owner's shadow, so nothing is read back from the GPU. On
            // success the handle already names the new range.
            if (!write(owner.shadow.data(), record.size, aligned, owner)) {
                // The owner's handle still names its old range, which holds its contents.
                return;
            }
            ++movedBlocks;
            // Released by the old indices and not through the handle, which would now give up the
            // new range. The old bytes remain for draws already issued.
            releaseRecord(index, static_cast<std::int32_t>(r));
        }
    }

    std::size_t stillRetired = 0;
    for (const std::int32_t index : retiredPages) {
        auto& page = pages[static_cast<std::size_t>(index)];
        // Equal counts mean no live record is left, since appendRecord sets released back to 0
        // whenever it drops dead ones.
        if (page.released == page.records.size()) {
            page.records.clear();
            page.released = 0;
            page.liveBytes = 0;
            page.bytesUsed = 0;
            // Draws issued earlier may still read this page, so it has to wait for the fence
            // before its ranges are written again.
            fencedPages.emplace_back(index, frameFence);
        } else {
            retiredPages[stillRetired++] = index;
        }
    }
    retiredPages.resize(stillRetired);
    // Reached when compaction filled the current page and found no free one to follow it.
    if (current < 0)
        newCurrentPage();
}

}  // namespace vdr::gl
