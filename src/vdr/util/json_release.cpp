/*
 * Frees and measures deeply nested JSON with a vector as the work stack, so nesting costs heap
 * rather than call stack. Releasing moves nested containers out of their parent before the parent
 * is destroyed; measuring only reads, and carries a depth with each pointer.
 */
#include <vdr/util/json_release.hpp>

#include <rapidjson/document.h>

#include <utility>
#include <vector>

namespace vdr {

namespace {

// Scalars and empty containers are false: destroying them goes no deeper, so they need no turn on
// the stack.
bool hasChildren(const JsonValue& value) {
    return (value.IsArray() && !value.Empty()) || (value.IsObject() && value.MemberCount() > 0);
}

}  // namespace

void releaseJsonValue(JsonValue& value) {
    if (!hasChildren(value)) {
        value.SetNull();
        return;
    }
    std::vector<JsonValue> pending;
    // Moving from a RapidJSON value leaves it null, which is how the caller's value ends up null.
    pending.emplace_back(std::move(value));
    while (!pending.empty()) {
        // Each container is freed once its nested children have been moved
        // out, so no destructor below goes deeper than one level.
        JsonValue current(std::move(pending.back()));
        pending.pop_back();
        if (current.IsArray()) {
            for (auto& element : current.GetArray()) {
                if (hasChildren(element))
                    pending.emplace_back(std::move(element));
            }
        } else {
            // By index: RapidJSON's mutable member iterators compare ambiguously in C++20.
            const auto members = current.MemberBegin();
            for (rapidjson::SizeType i = 0; i < current.MemberCount(); ++i) {
                auto& member = members[i];
                if (hasChildren(member.value))
                    pending.emplace_back(std::move(member.value));
            }
        }
    }
}

bool jsonNestsDeeperThan(const JsonValue& value, std::size_t limit) {
    std::vector<std::pair<const JsonValue*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        // Copied out, because pop_back destroys the entry.
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->IsArray() && !current->IsObject())
            continue;
        // With limit 1, [[1]] is too deep: the outer array has depth 0 and passes, the inner has
        // depth 1, and 2 > 1.
        if (depth + 1 > limit)
            return true;
        if (current->IsArray()) {
            for (const auto& element : current->GetArray())
                pending.emplace_back(&element, depth + 1);
        } else {
            for (const auto& member : current->GetObject())
                pending.emplace_back(&member.value, depth + 1);
        }
    }
    return false;
}

}  // namespace vdr
