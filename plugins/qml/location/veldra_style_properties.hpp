#pragma once

#include "veldra_style_attached.hpp"

#include <QObject>

// Gives QML the attaching name "Veldra" for the attached style property.
class VeldraStyleProperties : public QObject {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "Veldra")
    Q_CLASSINFO("QML.Attached", "VeldraStyleAttached")

public:
    static VeldraStyleAttached* qmlAttachedProperties(QObject* attachee) { return new VeldraStyleAttached(attachee); }
};
