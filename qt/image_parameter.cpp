/*
 * Stores an image's source path and signals when it changes.
 */
#include <QVeldra/image_parameter.hpp>

namespace QVeldra {

ImageParameter::ImageParameter(QObject* parent) : StyleParameter(parent) {}

ImageParameter::~ImageParameter() = default;

QString ImageParameter::source() const {
    return m_source;
}

void ImageParameter::setSource(const QString& source) {
    // The same path again emits nothing, even if the file behind it has changed.
    if (m_source == source) {
        return;
    }
    m_source = source;
    Q_EMIT sourceUpdated();
}

}  // namespace QVeldra
