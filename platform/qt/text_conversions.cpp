#include <vdr/util/text_conversions.hpp>

#include <QString>

namespace vdr::util {

namespace {
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toStdString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}
}  // namespace

namespace {
// Plain ASCII maps letter by letter, without a round trip through UTF-16.
bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}
}  // namespace

std::string toUpper(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string result(utf8);
        for (char& c : result) {
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        }
        return result;
    }
    return toStdString(fromUtf8(utf8).toUpper());
}

std::string toLower(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string result(utf8);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        return result;
    }
    return toStdString(fromUtf8(utf8).toLower());
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    const QString text = fromUtf8(utf8);
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
}

}  // namespace vdr::util
