import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The panel: header, the permission card or the output section, the apps list, and the footer.
Pane {
    id: panel

    required property var model
    readonly property string noAppsStatus: "No apps have played audio yet."
    // True only while "Reset all" runs: the values that it changes move animated.
    property bool inResetTransaction: false
    readonly property bool statusShown: model.status !== ""
                                        && (model.channels.count > 0 || model.status !== noAppsStatus)

    width: 360
    padding: 0
    background: Rectangle { color: Style.background }
    palette.window: Style.background
    palette.windowText: Style.primary

    component Divider: Rectangle {
        implicitHeight: 1
        color: Style.separator
        Layout.fillWidth: true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "header"
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            SymbolImage {
                name: "slider.vertical.3"
            }
            Label {
                text: qsTr("Tavrin")
                font.pixelSize: Style.headline
                font.weight: Font.DemiBold
                color: Style.primary
            }
            Item {
                Layout.fillWidth: true
            }
        }

        Divider {}

        ScrollView {
            id: scroll
            objectName: "scrollArea"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(320, Math.min(460, content.implicitHeight + 24))
            contentWidth: availableWidth
            contentHeight: content.implicitHeight + 24
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ColumnLayout {
                id: content
                x: 12
                y: 12
                width: scroll.availableWidth - 24
                spacing: 14

                Loader {
                    objectName: "permissionCardLoader"
                    // The model is set once the panel is complete.
                    active: panel.model !== null && !panel.model.permissionGranted
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: PermissionCard {
                        model: panel.model
                    }
                }

                ColumnLayout {
                    objectName: "outputSection"
                    visible: panel.model.permissionGranted
                    spacing: 6
                    Layout.fillWidth: true

                    SectionLabel {
                        text: "OUTPUT"
                    }
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        SymbolImage {
                            name: "hifispeaker.fill"
                            color: Style.secondary
                            Layout.preferredWidth: 18
                        }
                        Label {
                            text: qsTr("System Output")
                            font.pixelSize: 13
                            color: Style.primary
                        }
                        Slider {
                            objectName: "masterSlider"
                            from: 0
                            to: 1
                            value: panel.model.masterVolume
                            enabled: panel.model.masterSupported
                            Layout.fillWidth: true
                            Accessible.name: qsTr("System Output")
                            onMoved: panel.model.setMaster(value)
                        }
                        Label {
                            objectName: "masterNumber"
                            text: isFinite(panel.model.masterVolume)
                                  ? qsTr("%1").arg(Math.round(panel.model.masterVolume * 100)) : ""
                            font.pixelSize: Style.caption
                            font.family: Style.monospace
                            horizontalAlignment: Text.AlignRight
                            color: Style.primary
                            Layout.preferredWidth: 30
                        }
                    }
                    Label {
                        objectName: "noMasterNote"
                        visible: !panel.model.masterSupported
                        text: qsTr("This output device has no adjustable master volume.")
                        font.pixelSize: Style.caption2
                        color: Style.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                ColumnLayout {
                    objectName: "appsList"
                    spacing: 10
                    Layout.fillWidth: true

                    SectionLabel {
                        text: "APPS"
                    }
                    RowLayout {
                        objectName: "emptyState"
                        visible: panel.model.channels.count === 0
                        Layout.topMargin: 6
                        Layout.bottomMargin: 6
                        SymbolImage {
                            name: "speaker.wave.2"
                            color: Style.secondary
                            size: 13
                        }
                        Label {
                            text: qsTr("Play audio in an app and it shows up here.")
                            font.pixelSize: Style.caption
                            color: Style.secondary
                        }
                    }
                    Repeater {
                        objectName: "rows"
                        model: panel.model.channels
                        delegate: ChannelRow {
                            required property var channel
                            mixer: panel.model
                            ch: channel
                            animatesChanges: panel.inResetTransaction
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }

        Divider {}

        ColumnLayout {
            objectName: "footer"
            spacing: 9
            Layout.margins: 12
            Layout.fillWidth: true

            RowLayout {
                spacing: 8
                Layout.fillWidth: true

                component BulkButton: Button {
                    property string symbol
                    font.pixelSize: Style.caption
                    padding: 3
                    horizontalPadding: 8
                    icon.source: "image://symbol/" + symbol + "/" + String(Style.primary).substring(1)
                    icon.width: 11
                    icon.height: 11
                    icon.color: "transparent"
                }

                BulkButton {
                    objectName: "resetAllButton"
                    text: qsTr("Reset all")
                    symbol: "arrow.uturn.backward"
                    onClicked: {
                        panel.inResetTransaction = true
                        panel.model.resetAllVolumes()
                        panel.inResetTransaction = false
                    }
                }
                BulkButton {
                    objectName: "everythingToSpeakersButton"
                    text: qsTr("Everything → Speakers")
                    symbol: "hifispeaker"
                    onClicked: panel.model.everythingToSystemOutput()
                }
                Item {
                    Layout.fillWidth: true
                }
            }

            Label {
                objectName: "statusLine"
                visible: panel.statusShown
                text: panel.model.status
                textFormat: Text.PlainText
                font.pixelSize: Style.caption2
                color: Style.secondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }

            MenuBarActionRow {
                Layout.fillWidth: true
                updatesAvailable: panel.model.updatesAvailable
                supportEnabled: panel.model.supportEnabled
                onCheckForUpdates: panel.model.checkForUpdates()
                onSupport: panel.model.openSupport()
                onQuit: panel.model.quit()
            }
        }
    }
}
