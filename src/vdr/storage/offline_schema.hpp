#pragma once

namespace vdr {

// The cache database layout at schema version 6. Column order is part of the
// format: region merges copy rows by position.
extern const char* const offlineDatabaseSchema;
constexpr int offlineDatabaseSchemaVersion = 6;

}  // namespace vdr
