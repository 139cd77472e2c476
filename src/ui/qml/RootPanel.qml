import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T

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

    // The keyboard focus stays in sight and in the panel. A control that it moves to is scrolled
    // into view. When the control that has it goes or is disabled, a neighbour takes it, the way
    // the control had it (so that the frame shows for the keyboard only): the row that takes a
    // removed row's place, the same row when its output menu goes with the sound, Open Settings
    // while the grant waits, the master volume once the card has gone.
    property T.Control lastFocused: null
    property int lastFocusReason: Qt.OtherFocusReason

    function isInside(item, ancestor) {
        for (let up = item; up; up = up.parent) {
            if (up === ancestor) return true
        }
        return false
    }
    function reveal(item) {
        if (!isInside(item, content)) return
        const flick = scroll.contentItem as Flickable
        const area = item.mapToItem(flick.contentItem, 0, 0, item.width, item.height)
        // Room for the focus frame around it.
        const margin = 4
        if (area.y - margin < flick.contentY) {
            flick.contentY = Math.max(0, area.y - margin)
        } else if (area.y + area.height + margin > flick.contentY + flick.height) {
            flick.contentY = Math.max(0, Math.min(flick.contentHeight - flick.height,
                                                  area.y + area.height + margin - flick.height))
        }
    }
    // The index of the listed row that holds `item`; -1 also for a row that is being removed.
    function rowIndexOf(item) {
        for (let i = 0; i < rows.count; ++i) {
            if (isInside(item, rows.itemAt(i))) return i
        }
        return -1
    }
    function focusRowAt(index) {
        if (rows.count > 0) {
            (rows.itemAt(Math.min(index, rows.count - 1)) as ChannelRow).takeFocus(lastFocusReason)
        } else {
            resetAll.forceActiveFocus(lastFocusReason)
        }
    }
    function focusAfterCard() {
        if (cardLoader.item) {
            (cardLoader.item as PermissionCard).takeFocus(lastFocusReason)
        } else {
            masterSlider.forceActiveFocus(lastFocusReason)
        }
    }

    Connections {
        target: panel.Window.window
        function onActiveFocusItemChanged() {
            const item = panel.Window.activeFocusItem
            const control = item as T.Control
            if (control && control.focusPolicy !== Qt.NoFocus) {
                panel.lastFocused = control
                panel.lastFocusReason = control.focusReason
                panel.reveal(control)
                return
            }
            // Fallen back to the panel itself or a part of it (not to an open menu): the control
            // that had it went or was disabled. Where it was is known now; the neighbour takes
            // it once the change that took it is over.
            const fellBack = item === panel.Window.contentItem || panel.isInside(item, panel)
            if (!fellBack || !panel.lastFocused) return
            const row = panel.rowIndexOf(panel.lastFocused)
            if (row >= 0) {
                Qt.callLater(panel.focusRowAt, row)
            } else if (panel.isInside(panel.lastFocused, cardLoader)) {
                Qt.callLater(panel.focusAfterCard)
            }
        }
    }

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
                    id: cardLoader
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
                        // In percent, the scale that it offers to the keys and to assistive
                        // technologies; the model's volume is a fraction.
                        PanelSlider {
                            id: masterSlider
                            objectName: "masterSlider"
                            from: 0
                            to: 100
                            modelValue: panel.model.masterVolume * 100
                            enabled: panel.model.masterSupported
                            Layout.fillWidth: true
                            Accessible.name: qsTr("System Output")
                            // The note under a disabled slider, read with the slider.
                            Accessible.description: panel.model.masterSupported ? ""
                                                                                : noMasterNote.text
                            onChosen: (value) => panel.model.setMaster(value / 100)
                        }
                        NumberDisplay {
                            objectName: "masterNumber"
                            value: panel.model.masterVolume * 100
                            color: Style.primary
                        }
                    }
                    Label {
                        id: noMasterNote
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
                        id: rows
                        objectName: "rows"
                        model: panel.model.channels
                        onItemRemoved: (index, item) => {
                            if (panel.isInside(panel.Window.activeFocusItem, item))
                                Qt.callLater(panel.focusRowAt, index)
                        }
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

                component BulkButton: PanelButton {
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
                    id: resetAll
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
