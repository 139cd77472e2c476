import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks for the audio-capture permission while it is missing.
Pane {
    id: card

    required property var model

    // The focus that the grant button held while it waits for the answer.
    function takeFocus(reason) {
        (grant.enabled ? grant : openSettings).forceActiveFocus(reason)
    }

    padding: 10
    background: Rectangle {
        radius: 10
        color: Qt.rgba(Style.quaternary.r, Style.quaternary.g, Style.quaternary.b,
                       Style.quaternary.a * 0.5)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            spacing: 6
            SymbolImage {
                name: "lock.shield"
                color: Style.accent
            }
            Label {
                objectName: "permissionTitle"
                text: card.model.isFirstRun ? qsTr("Welcome to Tavrin")
                                            : qsTr("One permission to control app audio")
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Style.primary
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
        }

        Label {
            objectName: "permissionExplanation"
            text: qsTr("To show and adjust each app's sound, macOS asks Tavrin to access system audio — the modern, driverless method. Nothing is recorded, saved, or sent; no restart, no kernel extension. You can revoke it anytime.")
            font.pixelSize: Style.caption
            color: Style.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            PanelButton {
                id: grant
                objectName: "grantButton"
                // The prominent style: filled with the accent colour.
                background: Rectangle {
                    implicitHeight: 24
                    radius: 5
                    color: grant.enabled ? (grant.down ? Qt.darker(Style.accent, 1.2) : Style.accent)
                                         : Style.quaternary
                }
                enabled: !card.model.isRequestingPermission
                text: card.model.isRequestingPermission ? qsTr("Waiting…") : qsTr("Grant Audio Access")
                Accessible.description: qsTr("Shows the macOS Audio Recording permission prompt")
                contentItem: RowLayout {
                    spacing: 6
                    BusyIndicator {
                        visible: card.model.isRequestingPermission
                        running: visible
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                        padding: 0
                    }
                    Label {
                        text: grant.text
                        font: grant.font
                        color: grant.enabled ? "white" : Style.secondary
                    }
                }
                onClicked: card.model.requestPermission()
            }
            PanelButton {
                id: openSettings
                objectName: "openSettingsButton"
                text: qsTr("Open Settings")
                Accessible.description: qsTr("Opens macOS Privacy and Security settings")
                onClicked: card.model.openPrivacySettings()
            }
        }

        Label {
            objectName: "denialNote"
            visible: card.model.permission === "denied"
            text: qsTr("Access is currently denied. Enable “Tavrin” under Privacy & Security ▸ Audio Recording, then it appears automatically.")
            font.pixelSize: Style.caption2
            color: Style.orange
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
