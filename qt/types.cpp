#include <QVeldra/types.hpp>

#include <QMetaType>

namespace QVeldra {

void registerTypes() {
    // Registered under the qualified names the style converters look for.
    qRegisterMetaType<Coordinate>("QVeldra::Coordinate");
    qRegisterMetaType<Feature>("QVeldra::Feature");
    qRegisterMetaType<QList<Feature>>("QList<QVeldra::Feature>");
    qRegisterMetaType<std::list<Feature>>("std::list<QVeldra::Feature>");
    qRegisterMetaType<SymbolAnnotation>("QVeldra::SymbolAnnotation");
    qRegisterMetaType<LineAnnotation>("QVeldra::LineAnnotation");
    qRegisterMetaType<FillAnnotation>("QVeldra::FillAnnotation");
}

}  // namespace QVeldra
