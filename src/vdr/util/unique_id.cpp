/*
 * Hands out ids from one atomic counter, so concurrent callers get different ones.
 */
#include <vdr/util/unique_id.hpp>

#include <atomic>

namespace vdr::util {

std::uint64_t nextUniqueId() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

}  // namespace vdr::util
