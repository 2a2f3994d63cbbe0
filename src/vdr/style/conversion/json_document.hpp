#pragma once

// Include only from .cpp files: this pulls in the JSON document library.
#include <vdr/util/rapidjson.hpp>

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vdr::style::conversion {

// Parses strict JSON into the document without recursion, refusing documents
// nested deeper than the limit (they could not be destroyed or converted
// safely). The result is the parse's own; a refused document reports the
// reader's handler-termination error at the offset where the limit was passed.
rapidjson::ParseResult parseJsonDocument(JsonDocument& document, std::string_view json, std::uint32_t maxDepth);

// The message of a failed parseJsonDocument: the reader's own, except for a
// document refused for its depth, which says so and where.
std::string formatJsonDocumentError(const rapidjson::ParseResult& result, std::uint32_t maxDepth);

}  // namespace vdr::style::conversion
