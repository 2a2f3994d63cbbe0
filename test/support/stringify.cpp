/*
 * Runs stringifyValue over a RapidJSON writer that adds no whitespace, then copies the text out
 * before the buffer dies.
 */
#include <support/stringify.hpp>

#include <vdr/util/stringify.hpp>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vdr::style::test {

std::string stringify(const FeatureValue& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    conversion::stringifyValue(writer, value);
    return buffer.GetString();
}

}  // namespace vdr::style::test
