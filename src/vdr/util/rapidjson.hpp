#pragma once

#include <rapidjson/fwd.h>

namespace vdr {

// JSON documents keep their values on the C heap: one allocation per string,
// array and member list, so values can be moved between documents freely.
using JSAllocator = rapidjson::CrtAllocator;
using JSValue = rapidjson::GenericValue<rapidjson::UTF8<char>, JSAllocator>;
using JSDocument = rapidjson::GenericDocument<rapidjson::UTF8<char>, JSAllocator, JSAllocator>;

}  // namespace vdr
