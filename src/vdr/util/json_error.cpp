/*
 * Turns a RapidJSON parse result into message text, widening the offset to one fixed integer type
 * for toString.
 */
#include <vdr/util/json_error.hpp>

#include <vdr/util/string.hpp>

#include <rapidjson/error/en.h>

namespace vdr {

std::string formatJsonParseError(const rapidjson::ParseResult& result) {
    std::string text = rapidjson::GetParseError_En(result.Code());
    text += " at offset ";
    text += util::toString(static_cast<std::uint64_t>(result.Offset()));
    return text;
}

}  // namespace vdr
