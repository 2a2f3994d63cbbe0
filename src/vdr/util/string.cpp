/*
 * Turns numbers and exceptions into text and text into floating-point numbers, whatever locale the
 * process runs under. The number overloads of toString share writeNumber, which lends each a fresh
 * JSON writer and copies its buffer out. The parsers share one "C" locale object, and stodClassic
 * adds error reporting to strtodClassic.
 */
#include <vdr/util/string.hpp>

#include <locale.h>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vdr::util {

namespace {
template <typename Write>
std::string writeNumber(Write&& write) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    write(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}
}  // namespace

std::string toString(std::int32_t value) {
    return writeNumber([&](auto& w) { w.Int(value); });
}

std::string toString(std::uint32_t value) {
    return writeNumber([&](auto& w) { w.Uint(value); });
}

std::string toString(std::int64_t value) {
    return writeNumber([&](auto& w) { w.Int64(value); });
}

std::string toString(std::uint64_t value) {
    return writeNumber([&](auto& w) { w.Uint64(value); });
}

std::string toString(double value, bool decimal) {
    // The writer refuses NaN and infinities and leaves the buffer empty.
    std::string text = writeNumber([&](auto& w) { w.Double(value); });
    // The size test keeps at least one character before the suffix: "3.0" becomes "3", while "0.5"
    // stays whole.
    if (!decimal && text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) {
        text.resize(text.size() - 2);
    }
    return text;
}

namespace {
locale_t classicLocale() {
    // Made at the first call and kept for the whole process, so parsing doesn't create a locale
    // each time.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}
}  // namespace

double strtodClassic(const char* text, char** end) {
    return strtod_l(text, end, classicLocale());
}

float strtofClassic(const char* text, char** end) {
    return strtof_l(text, end, classicLocale());
}

double stodClassic(const std::string& text) {
    char* end = nullptr;
    const int saved = errno;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // pass for a new one.
    errno = 0;
    const double value = strtodClassic(text.c_str(), &end);
    // An unmoved end means that no number was read, as with "" or "abc".
    if (end == text.c_str()) {
        errno = saved;
        throw std::invalid_argument("stod");
    }
    if (errno == ERANGE) {
        throw std::out_of_range("stod");
    }
    errno = saved;
    return value;
}

std::string toString(const std::exception_ptr& error) {
    if (!error)
        return "(null)";
    // An exception_ptr gives no direct access to its object; rethrowing lets the handlers sort it
    // by type.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception type";
    }
}

}  // namespace vdr::util
