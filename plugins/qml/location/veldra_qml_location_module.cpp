#include <QQmlEngineExtensionPlugin>

void qml_register_types_Veldra_Location();

// Loading the plugin is all it takes: the module registration binds "Veldra.Location" to its types.
class VeldraQmlLocationModule : public QQmlEngineExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlEngineExtensionInterface_iid)

public:
    explicit VeldraQmlLocationModule(QObject* parent = nullptr) : QQmlEngineExtensionPlugin(parent) {
        volatile auto registration = &qml_register_types_Veldra_Location;
        Q_UNUSED(registration)
    }
};

#include "veldra_qml_location_module.moc"
