/*
 * Falls through three sources of a style and returns at the first that is not empty, so later ones
 * are not consulted.
 */
#include "initial_style.hpp"

#include <QVeldra/settings.hpp>

namespace QVeldra {

std::optional<QString> initialStyleUrl(const QString& style, const Settings& settings) {
    if (!style.isEmpty()) {
        return style;
    }
    if (!settings.styles().isEmpty()) {
        return settings.styles().first().url;
    }
    if (const auto provided = settings.providerStyles(); !provided.isEmpty()) {
        return provided.first().url;
    }
    return std::nullopt;
}

}  // namespace QVeldra
