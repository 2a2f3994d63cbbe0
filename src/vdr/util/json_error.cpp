#include <vdr/util/json_error.hpp>

#include <vdr/util/string.hpp>

#include <rapidjson/error/en.h>

namespace vdr {

std::string formatJsonParseError(const rapidjson::ParseResult& result) {
    return std::string(rapidjson::GetParseError_En(result.Code())) + " at offset " +
           util::toString(static_cast<std::uint64_t>(result.Offset()));
}

}  // namespace vdr
