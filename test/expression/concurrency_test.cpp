/*
 * Evaluates one parsed expression tree from eight threads at once and compares the outcomes with
 * those a single thread got beforehand. The feature list is complete before the first evaluation
 * and is only read afterwards, because the contexts are given pointers into it. The mix of
 * properties makes some evaluations succeed and others fail, so both kinds of outcome are
 * compared.
 */
#include <gtest/gtest.h>

#include "expression_test_util.hpp"

#include <thread>
#include <vector>

using namespace vdr;
using namespace vdr::style;

TEST(ExpressionConcurrency, OneTreeEvaluatedFromEightThreads) {
    auto tree = test::parseExpression(
        "[\"concat\", [\"upcase\", [\"get\", \"name\"]], \"-\", [\"to-string\", [\"*\", [\"get\", \"n\"], 2]], "
        "[\"to-string\", [\"filter-in\", \"kind\", \"a\", \"b\"]], [\"to-color\", [\"get\", \"colour\"], \"red\"]]");
    ASSERT_TRUE(tree);

    std::vector<test::TestFeature> features;
    for (int i = 0; i < 500; ++i) {
        PropertyMap properties{{"name", "f" + std::to_string(i)}, {"kind", i % 3 ? "a" : "c"}};
        if (i % 5)
            properties.emplace("n", std::int64_t(i));
        // Feature 7 gets a valid colour and feature 14 an unreadable one; feature 1 has none and
        // still succeeds through the "red" fallback.
        if (i % 7 == 0)
            properties.emplace("colour", i % 2 ? "#00ff00" : "nonsense");
        features.emplace_back(std::move(properties), std::uint64_t(i));
    }
    std::vector<EvaluationOutcome> expected;
    for (const auto& feature : features)
        expected.push_back(tree->evaluate(EvaluationContext(10.f, &feature)));
    ASSERT_TRUE(expected[1]);
    ASSERT_FALSE(expected[5]);  // "n" is missing, so the multiplication's assertion fails

    std::vector<std::vector<EvaluationOutcome>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        // A thread writes only to its own slot of results, which has its full size before the
        // threads start. The index t is captured by value because the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                results[t].clear();
                for (const auto& feature : features) {
                    results[t].push_back(tree->evaluate(EvaluationContext(10.f, &feature)));
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}
