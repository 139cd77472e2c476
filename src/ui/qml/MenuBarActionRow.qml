import QtQuick
import QtQuick.Layouts

// The panel's bottom row: Check for Updates at the leading edge, Support and Quit at the trailing.
RowLayout {
    id: actions

    required property bool updatesAvailable
    required property bool supportEnabled

    signal checkForUpdates()
    signal support()
    signal quit()

    spacing: 8

    component ActionButton: PanelButton {
        flat: true
        font.pixelSize: Style.caption
        padding: 2
        horizontalPadding: 4
        // One colour for every state would hide that a button is disabled.
        palette.buttonText: enabled ? Style.primary : Style.tertiary
    }

    ActionButton {
        objectName: "checkForUpdatesButton"
        text: qsTr("Check for Updates")
        enabled: actions.updatesAvailable
        onClicked: actions.checkForUpdates()
    }
    Item { Layout.fillWidth: true }
    ActionButton {
        objectName: "supportButton"
        text: qsTr("Support")
        enabled: actions.supportEnabled
        onClicked: actions.support()
    }
    ActionButton {
        objectName: "quitButton"
        text: qsTr("Quit")
        onClicked: actions.quit()
    }
}
