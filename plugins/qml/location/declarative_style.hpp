#pragma once

#include <QList>
#include <QPointer>
#include <QQuickItem>

namespace QVeldra {

class LocationMapController;
class StyleParameter;

// QML "Style": collects style parameters (its children, or added by script) for the map it is bound to.
class DeclarativeStyle : public QQuickItem {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "Style")
    Q_CLASSINFO("QML.AddedInVersion", "768")

public:
    explicit DeclarativeStyle(QQuickItem* parent = nullptr);
    ~DeclarativeStyle() override;

    // A parameter not yet complete is added once it reports ready.
    Q_INVOKABLE void addParameter(QVeldra::StyleParameter* parameter);
    Q_INVOKABLE void removeParameter(QVeldra::StyleParameter* parameter);
    Q_INVOKABLE void clearParameters();

    // Hands the parameters to the map of a host map item, now or once its map is ready.
    void bindTo(QObject* mapItem);

protected:
    void componentComplete() override;

private:
    // Guarded: script may destroy a listed parameter, which must then never be handed on again.
    QList<QPointer<StyleParameter>> parameters;
    // The host owns its map; a map gone away is forgotten.
    QPointer<LocationMapController> geoMap;
};

}  // namespace QVeldra
