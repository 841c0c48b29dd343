import Kolvex

// The About & Support page of the settings dialog: the product and its version.
SettingsPage {
    SettingsPanel {
        objectName: "aboutPanel"
        title: "Zarnith"
        description: "Version " + Qt.application.version
    }
}
