#pragma once

// Include only from .cpp files: this pulls in the JSON writer.
#include <vdr/style/expression/expression_value.hpp>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vdr::style {

using JsonStringWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes a value as one compact JSON value.
void writeExpressionValueJson(JsonStringWriter& writer, const ExpressionValue& value);
void writeFormattedJson(JsonStringWriter& writer, const Formatted& value);
void writePaddingJson(JsonStringWriter& writer, const Padding& value);

}  // namespace vdr::style
