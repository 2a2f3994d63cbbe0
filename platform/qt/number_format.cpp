/*
 * Writes a number as text in the style of a named locale: as an amount of money when a currency is
 * given, otherwise as a plain decimal whose precision comes from the given maximum.
 */
#include <vdr/util/number_format.hpp>

#include <QLocale>
#include <QString>

#include <algorithm>

namespace vdr {

std::string formatNumber(double number, std::string_view localeName, std::string_view currency,
                         std::uint32_t /*minFractionDigits*/, std::uint32_t maxFractionDigits) {
    const QLocale locale(QString::fromUtf8(localeName.data(), qsizetype(localeName.size())));
    QString text;
    if (!currency.empty()) {
        const QString code = QString::fromUtf8(currency.data(), qsizetype(currency.size()));
        // The locale's symbol stands only for its own currency: "EUR" in en-US must not print "$".
        if (locale.currencySymbol(QLocale::CurrencyIsoCode).compare(code, Qt::CaseInsensitive) == 0) {
            text = locale.toCurrencyString(number);
        } else {
            text = locale.toCurrencyString(number, code);
        }
    } else {
        // Clamped before the cast, because a huge unsigned value would turn negative as an int:
        // 4294967295 gives 1000, not -1.
        text = locale.toString(number, 'f', int(std::min<std::uint32_t>(maxFractionDigits, 1000)));
    }
    return text.toStdString();
}

}  // namespace vdr
