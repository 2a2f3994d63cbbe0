#pragma once

#include "veldra_style_attached.hpp"

#include <qqmlregistration.h>
#include <QObject>

// Gives QML the attaching name "Veldra" for the attached style property.
class VeldraStyleProperties : public QObject {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "Veldra")
    QML_ATTACHED(VeldraStyleAttached)

public:
    static VeldraStyleAttached* qmlAttachedProperties(QObject* attachee) { return new VeldraStyleAttached(attachee); }
};
