/*
 * Converts case and encoding of UTF-8 text. ASCII text is changed in a copy of its bytes; other
 * text takes a detour through QString, whose Unicode rules can change the length, as when "ß"
 * becomes "SS".
 */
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

std::string toUpper(std::string_view utf8) {
    if (isAsciiText(utf8)) {
        std::string result(utf8);
        toUpperAsciiInPlace(result);
        return result;
    }
    return toStdString(fromUtf8(utf8).toUpper());
}

std::string toLower(std::string_view utf8) {
    if (isAsciiText(utf8)) {
        std::string result(utf8);
        toLowerAsciiInPlace(result);
        return result;
    }
    return toStdString(fromUtf8(utf8).toLower());
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    const QString text = fromUtf8(utf8);
    // The size counts UTF-16 units, so a character beyond U+FFFF takes two.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
}

}  // namespace vdr::util
