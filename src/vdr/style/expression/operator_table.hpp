#pragma once

#include <vdr/util/fnv1a.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

namespace vdr::style {

namespace conversion {
class ConvertibleValue;
}
class Expression;
class ExpressionParser;

using OperatorParseFunction = std::unique_ptr<Expression> (*)(const conversion::ConvertibleValue& value,
                                                              ExpressionParser& parser);

using util::fnv1a;

struct OperatorParserEntry {
    const char* name;
    OperatorParseFunction parse;
    std::uint32_t hash;
};

// The operators with parsing rules of their own, in a constant table sorted by
// (hash, name): lookup is one hash and a binary search, nothing is built.
struct OperatorParserTable {
    static const OperatorParserEntry* find(std::string_view name);
    static bool contains(std::string_view name) { return find(name) != nullptr; }
    static std::size_t size();
    static const OperatorParserEntry& at(std::size_t index);
};

// Records the unknown-name message at [0]; the parse of names that are neither
// operators nor builtin functions.
std::unique_ptr<Expression> parseUnknownExpression(std::string_view name, ExpressionParser& parser);

}  // namespace vdr::style
