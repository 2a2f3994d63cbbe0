/*
 * Compares the number, text, settings and math helpers with fixed expected results, mostly as
 * tables of cases run through one loop. Numbers are turned into text, doubles are read back bit
 * for bit, and the reading functions are tried again under a German C locale. That locale is
 * process-wide state, so a guard object puts the old one back when its test ends or is skipped.
 * The remaining tests cover messages for exceptions and JSON parse errors, lookups of absent
 * settings, rounded-up logarithms, interpolation factors and the monotonic clock.
 */
#include <vdr/util/json_error.hpp>
#include <vdr/util/math.hpp>
#include <vdr/util/settings.hpp>
#include <vdr/util/string.hpp>

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace vdr;

TEST(NumberText, Integers) {
    EXPECT_EQ(util::toString(std::int32_t(-2147483648)), "-2147483648");
    EXPECT_EQ(util::toString(std::int32_t(0)), "0");
    EXPECT_EQ(util::toString(std::uint32_t(4294967295u)), "4294967295");
    EXPECT_EQ(util::toString(std::int64_t(-9223372036854775807LL - 1)), "-9223372036854775808");
    EXPECT_EQ(util::toString(std::uint64_t(18446744073709551615ULL)), "18446744073709551615");
}

// The flag adds ".0" only where the text would otherwise look like an integer: 3 becomes "3.0",
// but 2.5 stays as it is. Plain digits are used up to 1e20 and an exponent from 1e21. NaN and the
// infinities have no number text and give an empty string, with the flag or without it.
TEST(NumberText, Doubles) {
    struct Case {
        double value;
        bool decimal;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {100, false, "100"},   {1e20, false, "100000000000000000000"},
        {1e21, false, "1e21"}, {0.1, false, "0.1"},
        {3, false, "3"},       {3, true, "3.0"},
        {2.5, false, "2.5"},   {2.5, true, "2.5"},
        {0.0, false, "0"},     {0.0, true, "0.0"},
        {-0.0, false, "-0"},   {-1.5, false, "-1.5"},
        {1e-7, false, "1e-7"}, {std::numeric_limits<double>::quiet_NaN(), false, ""},
        {inf, false, ""},      {-inf, true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::toString(c.value, c.decimal), c.text) << c.value << " decimal " << c.decimal;
    }
}

TEST(NumberText, DoublesReadBackExactly) {
    for (double value :
         {0.1 + 0.2, 1.0 / 3.0, 123456.789e-300, 5e-324, 1.7976931348623157e308, -2.2250738585072014e-308}) {
        const std::string text = util::toString(value);
        // Read back without the process locale, which may want a decimal comma.
        double back = 0;
        const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
        // from_chars stops quietly at the first character it can't use, so the end pointer is
        // compared too. Otherwise trailing text after a good number would pass.
        EXPECT_TRUE(read.ec == std::errc() && read.ptr == text.data() + text.size()) << text;
        EXPECT_EQ(back, value) << text;
    }
}

// Switches the C library's locale, as a Qt application does from the
// environment, and restores it.
class CLocale {
public:
    // With a null name setlocale only reports the current locale. The answer is copied into a
    // string at once, because the next setlocale call may overwrite the buffer it points to.
    explicit CLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) { ok_ = std::setlocale(LC_ALL, name); }
    ~CLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    // False when the C library doesn't know the name; setlocale then returns null and leaves the
    // locale as it was.
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

TEST(NumberText, ReadersIgnoreTheProcessLocale) {
    CLocale german("de_DE.UTF-8");
    if (!german.ok()) {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not generated (scripts/install-deps.sh makes it)";
    }
    // The locale is really in force: the C library itself reads a comma now.
    ASSERT_EQ(std::strtod("0,5", nullptr), 0.5);
    struct Case {
        const char* text;
        double value;
        std::size_t used;
    };
    // The last field counts the characters read. In " -1.25e2x" that is the space plus seven
    // characters, so 8, and the x is left. "0,5" ends at the comma after 1. "1e400" overflows to
    // HUGE_VAL but is still read whole, while "kg" has no number and leaves the end at the start.
    const Case cases[] = {
        {"0.5", 0.5, 3}, {" -1.25e2x", -125.0, 8}, {"0,5", 0.0, 1}, {"1e400", HUGE_VAL, 5}, {"kg", 0.0, 0},
    };
    for (const auto& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(util::strtodClassic(c.text, &end), c.value) << c.text;
        EXPECT_EQ(std::size_t(end - c.text), c.used) << c.text;
        EXPECT_EQ(util::strtofClassic(c.text, &end), static_cast<float>(c.value)) << c.text;
    }
    EXPECT_EQ(util::stodClassic("85.0511287798066"), 85.0511287798066);
    // Unlike the strtod form, which reports these two cases through its value and end pointer,
    // this one throws.
    EXPECT_THROW(util::stodClassic("scale"), std::invalid_argument);
    EXPECT_THROW(util::stodClassic("1e400"), std::out_of_range);
}

TEST(NumberText, ExceptionPointers) {
    EXPECT_EQ(util::toString(std::exception_ptr()), "(null)");
    EXPECT_EQ(util::toString(std::make_exception_ptr(std::runtime_error("broken"))), "broken");
    // An int has no what(), so a fixed text stands in for the message.
    EXPECT_EQ(util::toString(std::make_exception_ptr(42)), "Unknown exception type");
}

TEST(JsonParseError, MessageAndOffset) {
    EXPECT_EQ(formatJsonParseError(rapidjson::ParseResult(rapidjson::kParseErrorValueInvalid, 17)),
              "Invalid value. at offset 17");
    EXPECT_EQ(formatJsonParseError(rapidjson::ParseResult(rapidjson::kParseErrorNone, 0)), "No error. at offset 0");
    EXPECT_EQ(formatJsonParseError(rapidjson::ParseResult(rapidjson::kParseErrorUnspecificSyntaxError, 3)),
              "Unspecific syntax error. at offset 3");

    rapidjson::Document document;
    document.Parse("{\"a\": }");
    ASSERT_TRUE(document.HasParseError());
    // Counting from zero, the closing brace is character 6; it stands where a value has to begin.
    EXPECT_EQ(formatJsonParseError(document), "Invalid value. at offset 6");
}

TEST(GlobalSettings, UnknownKeysAreNull) {
    EXPECT_TRUE(GlobalSettings::instance().get(kThreadPriorityWorker).is<NullValue>());
    EXPECT_TRUE(GlobalSettings::instance().get("no such key").is<NullValue>());
    EXPECT_EQ(&GlobalSettings::instance(), &GlobalSettings::instance());
    // The setter only reads; running it on another thread must be harmless.
    std::thread thread(makeThreadPrioritySetter(kThreadPriorityFile));
    thread.join();
}

TEST(NumericUtilities, CeilLog2) {
    // The result is the smallest e with 2^e >= x, and 0 is given for x = 0. For example 1025 needs
    // 11, since 2^10 is only 1024. Above 2^63 the answer is 64, a power that no longer fits in 64
    // bits.
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {0, 0},
        {1, 0},
        {2, 1},
        {3, 2},
        {4, 2},
        {5, 3},
        {1023, 10},
        {1024, 10},
        {1025, 11},
        {(1ull << 63), 63},
        {(1ull << 63) + 1, 64},
        {~0ull, 64},
    };
    for (const auto& [x, e] : cases)
        EXPECT_EQ(util::ceilLog2(x), e) << x;
}

TEST(NumericUtilities, InterpolationFactor) {
    // With base 2 the factor is (2^5 - 1) / (2^10 - 1), which is 31 / 1023.
    EXPECT_FLOAT_EQ(interpolationFactor(2, 0, 10, 5), 31.0f / 1023.0f);
    // An empty range would divide by zero, so the factor is 0 whether the input lies below, on or
    // above it.
    for (float x : {-1.0f, 3.0f, 7.0f})
        EXPECT_EQ(interpolationFactor(2, 3, 3, x), 0.0f);
    EXPECT_FLOAT_EQ(interpolationFactor(1, 0, 10, 2.5f), 0.25f);
    // Input beyond the range isn't clamped: 25 in 10 to 20 is 15 / 10.
    EXPECT_FLOAT_EQ(interpolationFactor(1, 10, 20, 25), 1.5f);
    EXPECT_FLOAT_EQ(interpolationFactor(0.5f, 0, 2, 1), (0.5 - 1) / (0.25 - 1));
}

TEST(NumericUtilities, MonotonicSecondsAdvance) {
    const double a = util::monotonicSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double b = util::monotonicSeconds();
    // The lower bound allows 1 ms of clock slack. The upper one is wide for a busy machine, yet
    // still catches a result in milliseconds.
    EXPECT_GE(b - a, 0.019);
    EXPECT_LT(b - a, 5.0);
}
