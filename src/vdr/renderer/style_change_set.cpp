#include <vdr/renderer/style_change_set.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace vdr {
namespace {

// Hunt and Szymanski: a longest common subsequence of a and b after the common
// prefix, in time that grows with the matching pairs rather than the edits.
template <typename T, typename Key>
std::vector<Immutable<T>> commonByKeys(const std::vector<Immutable<T>>& a, const std::vector<Immutable<T>>& b,
                                       std::size_t prefix, std::vector<Immutable<T>> result, Key key) {
    using KeyType = decltype(key(*a.front()));
    std::unordered_map<KeyType, std::vector<std::size_t>> positions;  // ascending indices into a
    for (std::size_t i = prefix; i < a.size(); ++i) {
        positions[key(*a[i])].push_back(i);
    }
    // tails[l]: the smallest index into a that ends a common subsequence of
    // length l + 1, with the node that ends it; nodes link to their predecessor.
    struct Node {
        std::size_t index;
        std::ptrdiff_t previous;
    };
    std::vector<Node> nodes;
    std::vector<std::size_t> tails;
    std::vector<std::ptrdiff_t> tailNodes;
    for (std::size_t j = prefix; j < b.size(); ++j) {
        const auto found = positions.find(key(*b[j]));
        if (found == positions.end()) {
            continue;
        }
        // Descending, so that one element of b extends at most one length.
        for (auto i = found->second.rbegin(); i != found->second.rend(); ++i) {
            const auto slot =
                static_cast<std::size_t>(std::lower_bound(tails.begin(), tails.end(), *i) - tails.begin());
            nodes.push_back({*i, slot == 0 ? -1 : tailNodes[slot - 1]});
            if (slot == tails.size()) {
                tails.push_back(*i);
                tailNodes.push_back(std::ptrdiff_t(nodes.size() - 1));
            } else {
                tails[slot] = *i;
                tailNodes[slot] = std::ptrdiff_t(nodes.size() - 1);
            }
        }
    }
    std::vector<Immutable<T>> reversed;
    for (std::ptrdiff_t node = tailNodes.empty() ? -1 : tailNodes.back(); node >= 0;
         node = nodes[static_cast<std::size_t>(node)].previous) {
        reversed.push_back(a[nodes[static_cast<std::size_t>(node)].index]);
    }
    result.insert(result.end(), reversed.rbegin(), reversed.rend());
    return result;
}

// Stored diagonals past which the exact difference gives way to a linear one:
// kept copies cost d entries at step d, so 8M entries (64 MB) reach d = 4096.
constexpr std::size_t maximumTraceEntries = std::size_t(8) << 20;

// Myers' O(ND) difference: the common subsequence of a and b under `same`,
// with the classic choice rule so moved entries are reported the same way
// every time. The common prefix is the first snake of every path, so it is
// taken off first; each kept copy holds only the diagonals its step reached.
// A difference too large for the copies (tens of thousands of entries added
// at once, a list reversed) is found with Hunt and Szymanski's method on the
// entries' keys instead: a common subsequence as long, whose choice among
// equally long ones may differ.
template <typename T, typename Same, typename Key>
std::vector<Immutable<T>> longestCommonSubsequence(const std::vector<Immutable<T>>& a,
                                                   const std::vector<Immutable<T>>& b, Same same, Key key) {
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && same(*a[prefix], *b[prefix])) {
        ++prefix;
    }
    std::vector<Immutable<T>> result(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(prefix));
    if (prefix == a.size() || prefix == b.size()) {
        return result;
    }
    const auto first = static_cast<std::ptrdiff_t>(prefix);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(a.size()) - first;
    const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(b.size()) - first;
    const auto A = [&](std::ptrdiff_t i) -> const T& { return *a[static_cast<std::size_t>(first + i)]; };
    const auto B = [&](std::ptrdiff_t j) -> const T& { return *b[static_cast<std::size_t>(first + j)]; };

    const std::ptrdiff_t offset = n + m;
    // One slot beyond the diagonals: the first step reads diagonal 1.
    std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * (n + m) + 2), 0);
    const auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& { return v[static_cast<std::size_t>(k + offset)]; };
    // Row d holds diagonals -d, -d + 2, ..., d.
    std::vector<std::vector<std::ptrdiff_t>> trace;
    std::size_t stored = 0;
    std::ptrdiff_t finalD = -1;
    for (std::ptrdiff_t d = 0; d <= n + m && finalD < 0; ++d) {
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x;
            if (k == -d || (k != d && at(k - 1) < at(k + 1))) {
                x = at(k + 1);
            } else {
                x = at(k - 1) + 1;
            }
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && same(A(x), B(y))) {
                ++x;
                ++y;
            }
            at(k) = x;
            if (x >= n && y >= m) {
                finalD = d;
                break;
            }
        }
        stored += static_cast<std::size_t>(d + 1);
        if (stored > maximumTraceEntries) {
            return commonByKeys(a, b, prefix, std::move(result), key);
        }
        std::vector<std::ptrdiff_t> row(static_cast<std::size_t>(d + 1));
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            row[static_cast<std::size_t>((k + d) / 2)] = at(k);
        }
        trace.push_back(std::move(row));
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
            const auto& previous = trace[static_cast<std::size_t>(d - 1)];
            const auto was = [&](std::ptrdiff_t diagonal) {
                return previous[static_cast<std::size_t>((diagonal + d - 1) / 2)];
            };
            const std::ptrdiff_t prevK = (k == -d || (k != d && was(k - 1) < was(k + 1))) ? k + 1 : k - 1;
            prevX = was(prevK);
            prevY = prevX - prevK;
        }
        while (x > prevX && y > prevY) {
            --x;
            --y;
            reversed.push_back(a[static_cast<std::size_t>(first + x)]);
        }
        x = prevX;
        y = prevY;
    }
    result.insert(result.end(), reversed.rbegin(), reversed.rend());
    return result;
}

// `key` gives what `same` compares, as a hashable value.
template <typename T, typename Same, typename Key>
StyleChangeSet<T> diff(const std::shared_ptr<const std::vector<Immutable<T>>>& before,
                       const std::shared_ptr<const std::vector<Immutable<T>>>& after, Same same, Key key) {
    StyleChangeSet<T> result;
    if (before == after) {
        return result;
    }
    const auto& a = *before;
    const auto& b = *after;
    const auto common = longestCommonSubsequence(a, b, same, key);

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
    return diff(
        before, after, [](const auto& l, const auto& r) { return l.id == r.id; },
        [](const style::Image::Impl& image) { return image.id; });
}

SourceChangeSet diffSources(const std::shared_ptr<const std::vector<Immutable<style::Source::Impl>>>& before,
                            const std::shared_ptr<const std::vector<Immutable<style::Source::Impl>>>& after) {
    // A source removed and added again as another kind between two frames is a
    // new entry: its render source must be made anew, not updated with an
    // impl of another kind.
    return diff(
        before, after, [](const auto& l, const auto& r) { return l.id == r.id && l.type == r.type; },
        [](const style::Source::Impl& source) { return source.id + '\n' + std::to_string(int(source.type)); });
}

LayerChangeSet diffLayers(const std::shared_ptr<const std::vector<Immutable<style::Layer::Impl>>>& before,
                          const std::shared_ptr<const std::vector<Immutable<style::Layer::Impl>>>& after) {
    return diff(
        before, after,
        [](const style::Layer::Impl& l, const style::Layer::Impl& r) {
            return l.id == r.id && l.getTypeInfo() == r.getTypeInfo();
        },
        [](const style::Layer::Impl& layer) {
            return layer.id + '\n' + std::to_string(reinterpret_cast<std::uintptr_t>(layer.getTypeInfo()));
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
    const style::Layer::Impl& before = *it->second.first;
    const style::Layer::Impl& after = *it->second.second;
    // Source and source-layer take no part in a layer type's own layout difference, yet the layer's
    // features come from them.
    return before.source != after.source || before.sourceLayer != after.sourceLayer ||
           before.hasLayoutDifference(after);
}

}  // namespace vdr
