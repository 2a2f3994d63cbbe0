#include <vdr/util/string.hpp>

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
    if (!decimal && text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) {
        text.resize(text.size() - 2);
    }
    return text;
}

std::string toString(const std::exception_ptr& error) {
    if (!error)
        return "(null)";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception type";
    }
}

}  // namespace vdr::util
