#pragma once

#include <QVeldra/style_parameter.hpp>

#include <qqmlregistration.h>
#include <QObject>

// Makes the core base class known to QML, so scripts can hand any parameter to a "Style".
struct StyleParameterForeign {
    Q_GADGET
    QML_FOREIGN(QVeldra::StyleParameter)
    QML_ANONYMOUS
};
