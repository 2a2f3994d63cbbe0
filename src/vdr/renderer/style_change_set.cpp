#include <vdr/renderer/style_change_set.hpp>

#include <cstddef>
#include <cstdint>

namespace vdr {
namespace {

// Myers' O(ND) difference: the common subsequence of a and b under `same`,
// with the classic choice rule so moved entries are reported the same way
// every time.
template <typename T, typename Same>
std::vector<Immutable<T>> longestCommonSubsequence(const std::vector<Immutable<T>>& a,
                                                   const std::vector<Immutable<T>>& b, Same same) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(a.size());
    const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(b.size());
    const std::ptrdiff_t offset = n + m;
    // One slot beyond the diagonals: the first step reads diagonal 1, also when both lists are empty.
    std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * (n + m) + 2), 0);
    std::vector<std::vector<std::ptrdiff_t>> trace;
    const auto at = [&](std::vector<std::ptrdiff_t>& row, std::ptrdiff_t k) -> std::ptrdiff_t& {
        return row[static_cast<std::size_t>(k + offset)];
    };

    std::ptrdiff_t finalD = -1;
    for (std::ptrdiff_t d = 0; d <= n + m && finalD < 0; ++d) {
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x;
            if (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) {
                x = at(v, k + 1);
            } else {
                x = at(v, k - 1) + 1;
            }
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && same(*a[static_cast<std::size_t>(x)], *b[static_cast<std::size_t>(y)])) {
                ++x;
                ++y;
            }
            at(v, k) = x;
            if (x >= n && y >= m) {
                finalD = d;
                break;
            }
        }
        trace.push_back(v);
    }

    // Walk back from (n, m): each step is one edit followed by a snake, whose
    // elements are the common subsequence.
    std::vector<Immutable<T>> reversed;
    std::ptrdiff_t x = n;
    std::ptrdiff_t y = m;
    for (std::ptrdiff_t d = finalD; d >= 0; --d) {
        std::ptrdiff_t prevX = 0;
        std::ptrdiff_t prevY = 0;
        if (d > 0) {
            const std::ptrdiff_t k = x - y;
            auto& previous = trace[static_cast<std::size_t>(d - 1)];
            const std::ptrdiff_t prevK =
                (k == -d || (k != d && at(previous, k - 1) < at(previous, k + 1))) ? k + 1 : k - 1;
            prevX = at(previous, prevK);
            prevY = prevX - prevK;
        }
        while (x > prevX && y > prevY) {
            --x;
            --y;
            reversed.push_back(a[static_cast<std::size_t>(x)]);
        }
        x = prevX;
        y = prevY;
    }
    return {reversed.rbegin(), reversed.rend()};
}

template <typename T, typename Same>
StyleChangeSet<T> diff(const std::shared_ptr<const std::vector<Immutable<T>>>& before,
                       const std::shared_ptr<const std::vector<Immutable<T>>>& after, Same same) {
    StyleChangeSet<T> result;
    if (before == after) {
        return result;
    }
    const auto& a = *before;
    const auto& b = *after;
    const auto common = longestCommonSubsequence(a, b, same);

    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t c = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && (c >= common.size() || !same(*a[i], *common[c]))) {
            result.removed.try_emplace(a[i]->id, a[i]);
            ++i;
        } else if (j < b.size() && (c >= common.size() || !same(*b[j], *common[c]))) {
            result.added.try_emplace(b[j]->id, b[j]);
            ++j;
        } else {
            if (!(a[i] == b[j])) {
                result.changed.try_emplace(a[i]->id, a[i], b[j]);
            }
            ++i;
            ++j;
            ++c;
        }
    }
    return result;
}

}  // namespace

ImageChangeSet diffImages(const std::shared_ptr<const std::vector<Immutable<style::Image::Impl>>>& before,
                          const std::shared_ptr<const std::vector<Immutable<style::Image::Impl>>>& after) {
    return diff(before, after, [](const auto& l, const auto& r) { return l.id == r.id; });
}

SourceChangeSet diffSources(const std::shared_ptr<const std::vector<Immutable<style::Source::Impl>>>& before,
                            const std::shared_ptr<const std::vector<Immutable<style::Source::Impl>>>& after) {
    // A source removed and added again as another kind between two frames is a
    // new entry: its render source must be made anew, not updated with an
    // impl of another kind.
    return diff(before, after, [](const auto& l, const auto& r) { return l.id == r.id && l.type == r.type; });
}

LayerChangeSet diffLayers(const std::shared_ptr<const std::vector<Immutable<style::Layer::Impl>>>& before,
                          const std::shared_ptr<const std::vector<Immutable<style::Layer::Impl>>>& after) {
    return diff(before, after, [](const style::Layer::Impl& l, const style::Layer::Impl& r) {
        return l.id == r.id && l.getTypeInfo() == r.getTypeInfo();
    });
}

bool hasLayoutDifference(const LayerChangeSet& changes, const std::string& layerId) {
    if (changes.added.count(layerId) != 0) {
        return true;
    }
    const auto it = changes.changed.find(layerId);
    if (it == changes.changed.end()) {
        return false;
    }
    return it->second.first->hasLayoutDifference(*it->second.second);
}

}  // namespace vdr
