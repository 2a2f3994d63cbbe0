#pragma once

#include <rapidjson/fwd.h>

namespace vdr {

// JSON documents keep their values on the C heap: one allocation per string,
// array and member list, so values can be moved between documents freely.
using JsonAllocator = rapidjson::CrtAllocator;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<char>, JsonAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<char>, JsonAllocator, JsonAllocator>;

}  // namespace vdr
