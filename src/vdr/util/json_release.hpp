#pragma once

#include <vdr/util/rapidjson.hpp>

#include <cstddef>

namespace vdr {

// Frees the arrays and objects under a value with a heap stack and leaves it
// null. The values' own destructor recurses once per level of nesting, which a
// deep document from outside (parsed iteratively) would run off the stack.
void releaseJsonValue(JsonValue& value);

// Whether arrays and objects nest more than `limit` levels under the value;
// walked without recursion. Writers and copies recurse once per level, so
// outside data is checked before it is written back out.
bool jsonNestsDeeperThan(const JsonValue& value, std::size_t limit);

// Releases the value when the scope ends, also on an exception.
class ScopedJsonRelease {
public:
    explicit ScopedJsonRelease(JsonValue& value_) : value(value_) {}
    ~ScopedJsonRelease() { releaseJsonValue(value); }
    ScopedJsonRelease(const ScopedJsonRelease&) = delete;
    ScopedJsonRelease& operator=(const ScopedJsonRelease&) = delete;

private:
    JsonValue& value;
};

}  // namespace vdr
