/*
 * Plain settable fields answer each LocationItem query, so a test changes a field and then
 * notifies the controller itself.
 */
#pragma once

#include <QVeldra/location_item.hpp>

#include <QGeoShape>

// An item as the host's map would present it, with every field settable.
struct FakeLocationItem : QVeldra::LocationItem {
    // An int, so that a test can also give a kind the controller does not draw.
    int kindValue = Rectangle;
    QString objectName;
    bool visible = true;
    double itemOpacity = 1.0;
    QColor fill = Qt::red;
    QColor line = Qt::blue;
    double width = 2.0;
    QGeoShape geoShape;

    int kind() const override { return kindValue; }
    QString name() const override { return objectName; }
    // Identity is the object's own address: a copy counts as another item.
    quintptr address() const override { return reinterpret_cast<quintptr>(this); }
    bool isVisible() const override { return visible; }
    double opacity() const override { return itemOpacity; }
    QColor color() const override { return fill; }
    QColor lineColor() const override { return line; }
    double lineWidth() const override { return width; }
    QGeoShape shape() const override { return geoShape; }
};
