#include <vdr/storage/http_header.hpp>

#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

#include <cctype>
#include <cstdint>
#include <limits>

namespace vdr::http {

namespace {

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;

// Reads a decimal int32 from the start of the text the way std::stoi does:
// leading white space and a sign allowed, stops at the first non-digit.
std::optional<std::int32_t> parseLeadingInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digitsStart = i;
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1)
            return std::nullopt;
    }
    if (i == digitsStart)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(value);
}

}  // namespace

std::optional<Timestamp> CacheControl::toTimePoint() const {
    if (!maxAge)
        return std::nullopt;
    const auto now = util::now();
    // A max-age beyond the clock's range is as good as forever.
    const auto room = std::numeric_limits<Timestamp::rep>::max() - now.time_since_epoch().count();
    if (*maxAge > std::uint64_t(room))
        return Timestamp::max();
    return now + Timestamp::duration(Timestamp::rep(*maxAge));
}

CacheControl parseCacheControl(const std::string& value) {
    CacheControl result;
    using Iterator = std::string::const_iterator;
    using Skipper = qi::ascii::space_type;

    const qi::rule<Iterator> quoted = qi::lit('"') >> *((qi::lit('\\') >> qi::char_) | ~qi::char_('"')) >> '"';
    const qi::rule<Iterator, Skipper> other = *(quoted | ~qi::char_("\","));
    const qi::uint_parser<std::uint64_t, 10, 1, -1> number;
    const qi::rule<Iterator, Skipper> directive =
        qi::lit("must-revalidate")[phx::ref(result.mustRevalidate) = true] |
        (qi::lit("max-age") >> '=' >> number[phx::ref(result.maxAge) = qi::_1]) | other;

    Iterator first = value.begin();
    qi::phrase_parse(first, value.end(), directive % ',', qi::ascii::space);
    return result;
}

std::optional<Timestamp> parseRetryHeaders(const std::optional<std::string>& retryAfter,
                                           const std::optional<std::string>& rateLimitReset) {
    if (retryAfter) {
        if (const auto seconds = parseLeadingInt(*retryAfter)) {
            return util::now() + Timestamp::duration(*seconds);
        }
        // parseHttpDate gives one second before the epoch for what it cannot
        // read; such a header tells nothing, so the reset header may still.
        const Timestamp date = util::parseHttpDate(*retryAfter);
        if (date != Timestamp(Timestamp::duration(-1)))
            return date;
    }
    if (rateLimitReset) {
        if (const auto seconds = parseLeadingInt(*rateLimitReset))
            return util::timestampFromSeconds(*seconds);
    }
    return std::nullopt;
}

}  // namespace vdr::http
