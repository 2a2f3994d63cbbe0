#pragma once

#include <rapidjson/error/error.h>

#include <string>

namespace vdr {

// "<message> at offset <n>", with rapidjson's English message for the code.
std::string formatJsonParseError(const rapidjson::ParseResult& result);

}  // namespace vdr
