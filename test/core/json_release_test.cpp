/*
 * Checks that JSON nested a million levels deep can be measured and released without recursion.
 * Text from nested goes through parse, is compared with a depth limit and is then released to
 * null.
 */
#include <vdr/util/json_release.hpp>

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <string>

using namespace vdr;

namespace {

JsonDocument parse(const std::string& text) {
    JsonDocument document;
    // The iterative flag keeps parsing off the call stack, which a million levels would exhaust.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text.substr(0, 40);
    return document;
}

// Even levels are arrays and odd ones objects, closed in reverse: depth 3 gives [{"k":[1]}].
std::string nested(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += i % 2 ? R"({"k":)" : "[";
    text += "1";
    for (std::size_t i = depth; i-- > 0;)
        text += i % 2 ? "}" : "]";
    return text;
}

}  // namespace

TEST(JsonRelease, NestingDepth) {
    // Only containers count: 1 has depth 0, [] has 1, and [[1],{}] has 2 because siblings do not
    // add up.
    const struct {
        const char* json;
        std::size_t limit;
        bool deeper;
    } cases[] = {
        {"1", 0, false},
        {"[]", 0, true},
        {"[]", 1, false},
        {"[[1],{}]", 1, true},
        {"[[1],{}]", 2, false},
        {R"({"a":{"b":[]}})", 2, true},
        {R"({"a":{"b":[]}})", 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonNestsDeeperThan(parse(c.json), c.limit), c.deeper) << c.json << " " << c.limit;
    }
}

TEST(JsonRelease, FreesDeepDocumentsWithoutRecursion) {
    // A million levels: the recursive destructor would run off the stack.
    JsonDocument deep = parse(nested(1000000));
    ASSERT_TRUE(deep.IsArray());
    EXPECT_TRUE(jsonNestsDeeperThan(deep, 999999));
    EXPECT_FALSE(jsonNestsDeeperThan(deep, 1000000));
    releaseJsonValue(deep);
    EXPECT_TRUE(deep.IsNull());

    JsonDocument scoped = parse(nested(1000000));
    { const ScopedJsonRelease release(scoped); }
    EXPECT_TRUE(scoped.IsNull());
    // Still a usable document afterwards.
    scoped.SetObject();
    scoped.AddMember("a", 1, scoped.GetAllocator());
    EXPECT_EQ(scoped["a"].GetInt(), 1);
}
