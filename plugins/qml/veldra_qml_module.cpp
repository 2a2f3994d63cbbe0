#include <QQmlEngineExtensionPlugin>

void qml_register_types_Veldra();

// Loading the plugin is all it takes: the module registration binds "Veldra" to its types.
class VeldraQmlModule : public QQmlEngineExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlEngineExtensionInterface_iid)

public:
    explicit VeldraQmlModule(QObject* parent = nullptr) : QQmlEngineExtensionPlugin(parent) {
        volatile auto registration = &qml_register_types_Veldra;
        Q_UNUSED(registration)
    }
};

#include "veldra_qml_module.moc"
