import QtQml.Models
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One application's channel: icon, name, badges, number, remove and mute buttons, volume slider,
// meter, and a status line with the error or the paused note and, while it plays, the output menu.
Item {
    id: row

    // Named "mixer" rather than "model": a delegate's property called "model" is taken by the view.
    required property var mixer
    required property var ch
    // Set by the panel while a change of the values is to move animated.
    property bool animatesChanges: false

    readonly property bool playing: ch.isPlaying
    readonly property bool muted: ch.muted

    // Halves away from zero; the slider only gives values within 0...200.
    function percentFromSlider(value) {
        return value < 0 ? -Math.round(-value) : Math.round(value)
    }

    // Where the focus goes when the control that had it left the list: a removed row's, taken by
    // the row in its place, or this row's output menu, gone with the sound.
    function takeFocus(reason) {
        remove.forceActiveFocus(reason)
    }

    implicitHeight: column.implicitHeight + 4
    opacity: playing ? 1.0 : 0.9

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 2
        spacing: 5

        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            Image {
                objectName: "appIcon"
                source: row.ch.iconSource + (row.playing ? "" : "?gray=0.7")
                sourceSize.width: 36
                sourceSize.height: 36
                fillMode: Image.Stretch
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                opacity: row.playing ? 1.0 : 0.5
                Accessible.ignored: true
            }
            Label {
                objectName: "appName"
                text: row.ch.name
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: row.playing ? Style.primary : Style.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
                // Its own width while it fits (rounded up: the layout works in whole points); the
                // layout shrinks it, cut at the end, when not.
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
            }
            SymbolImage {
                objectName: "boostBadge"
                visible: row.ch.gainPercent > 100
                name: "bolt.fill"
                size: 11
                color: Style.orange
                Accessible.ignored: false
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Boost")
            }
            Label {
                objectName: "idleBadge"
                visible: !row.playing
                text: qsTr("idle")
                font.pixelSize: 9
                font.weight: Font.DemiBold
                color: Style.secondary
                leftPadding: 5
                rightPadding: 5
                topPadding: 1
                bottomPadding: 1
                background: Rectangle {
                    radius: height / 2
                    color: Qt.rgba(Style.secondary.r, Style.secondary.g, Style.secondary.b,
                                   Style.secondary.a * 0.15)
                }
            }
            Item {
                Layout.fillWidth: true
            }
            NumberDisplay {
                objectName: "gainNumber"
                value: row.ch.gainPercent
                animatesChanges: row.animatesChanges
                color: row.muted ? Style.secondary : Style.primary
            }
            PlainButton {
                id: remove
                objectName: "removeButton"
                implicitWidth: 14
                implicitHeight: 14
                contentItem: SymbolImage {
                    name: "xmark.circle.fill"
                    size: 12
                    color: Style.tertiary
                }
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Remove from list")
                Accessible.name: qsTr("Remove %1 from the mixer").arg(row.ch.name)
                onClicked: row.mixer.dismissChannel(row.ch)
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            PlainButton {
                id: mute
                objectName: "muteButton"
                implicitWidth: 16
                implicitHeight: 16
                contentItem: SymbolImage {
                    name: row.muted ? "speaker.slash.fill" : "speaker.wave.2.fill"
                    color: row.muted ? Style.secondary : Style.primary
                    size: 14
                }
                // A tip of its own: the shared one keeps the text that it had when its delay
                // began, so a click during the delay would leave it telling the old state.
                ToolTip {
                    objectName: "muteHelp"
                    visible: mute.hovered
                    delay: 600
                    text: row.muted ? qsTr("Unmute") : qsTr("Mute")
                }
                Accessible.name: row.muted ? qsTr("Unmute %1").arg(row.ch.name)
                                           : qsTr("Mute %1").arg(row.ch.name)
                onClicked: row.mixer.toggleMute(row.ch)
            }
            PanelSlider {
                objectName: "volumeSlider"
                from: 0
                to: 200
                modelValue: row.ch.gainPercent
                animatesChanges: row.animatesChanges
                opacity: row.muted ? 0.4 : 1.0
                Layout.fillWidth: true
                Accessible.name: qsTr("%1 volume").arg(row.ch.name)
                Accessible.description: qsTr("Adjusts this app's output volume")
                onChosen: (value) => row.mixer.setGain(row.ch, row.percentFromSlider(value))
            }
        }

        MeterBar {
            objectName: "meterBar"
            level: row.muted ? 0 : row.ch.level
            opacity: row.ch.active ? 1.0 : 0.25
            Layout.fillWidth: true
        }

        RowLayout {
            spacing: 6
            Layout.fillWidth: true

            ColumnLayout {
                id: errorBlock
                objectName: "errorBlock"
                visible: row.ch.lastError !== ""
                spacing: 2
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Audio control error") + ", " + row.ch.lastError
                Label {
                    text: qsTr("Audio control error")
                    font.pixelSize: Style.caption2
                    color: Style.red
                    Accessible.ignored: true
                }
                Label {
                    objectName: "errorText"
                    text: row.ch.lastError
                    textFormat: Text.PlainText
                    font.pixelSize: Style.caption2
                    color: Style.red
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
            }
            Label {
                objectName: "pausedNote"
                visible: row.ch.lastError === "" && !row.playing
                text: qsTr("Paused — keeps this volume when it plays again")
                font.pixelSize: Style.caption2
                color: Style.secondary
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
            }
            // The error takes all the room beside the menu; the note keeps its own width.
            Item {
                visible: !errorBlock.visible
                Layout.fillWidth: true
            }
            Loader {
                objectName: "routingChip"
                active: row.playing
                visible: active
                sourceComponent: routingChip
            }
        }
    }

    Component {
        id: routingChip

        PlainButton {
            id: chip

            readonly property bool routed: row.ch.outputUID !== ""
            readonly property color tint: routed ? Style.accent : Style.secondary
            // How the chip had the focus when the menu took it, to give it back the same way.
            property int focusReasonBeforeMenu: Qt.OtherFocusReason

            Accessible.name: qsTr("Output for %1").arg(row.ch.name)
            // Qt 6.4 gives a control no value text: the output's name is its description.
            Accessible.description: row.ch.outputName
            onClicked: {
                focusReasonBeforeMenu = chip.activeFocus ? chip.focusReason : Qt.OtherFocusReason
                menu.popup(chip, 0, chip.height)
            }

            contentItem: RowLayout {
                spacing: 3
                SymbolImage {
                    name: chip.routed ? "headphones" : "arrow.triangle.branch"
                    size: 10
                    color: chip.tint
                }
                Label {
                    objectName: "routingLabel"
                    text: row.ch.outputName
                    textFormat: Text.PlainText
                    font.pixelSize: Style.caption2
                    color: chip.tint
                    maximumLineCount: 1
                }
            }

            Menu {
                id: menu
                objectName: "routingMenu"

                // Choosing an output leaves the focus where it was before the menu took it.
                onClosed: {
                    if (chip.focusReasonBeforeMenu !== Qt.OtherFocusReason)
                        chip.forceActiveFocus(chip.focusReasonBeforeMenu)
                }

                // A panel that hides takes its open menu with it.
                readonly property bool panelShown: chip.Window.window !== null
                                                   && chip.Window.window.visible
                onPanelShownChanged: if (!panelShown) close()

                // A menu item's own label would take "&" for a shortcut and "<b>" for markup; a
                // device's name is shown as it is.
                component RoutingItem: MenuItem {
                    id: item

                    property string title
                    property string symbol

                    // Checkable, so that assistive technologies hear which output is the current
                    // one; the check mark itself is drawn as a symbol. Exclusive, so that choosing
                    // the current output again leaves it checked.
                    checkable: true
                    checked: symbol === "checkmark"
                    autoExclusive: true
                    indicator: null
                    // The control passes its check state on only when it is made while a screen
                    // reader listens; these keep it right for one that starts later.
                    Accessible.checkable: checkable
                    Accessible.checked: checked
                    Accessible.name: title
                    Accessible.onPressAction: item.triggered()
                    Keys.onReturnPressed: item.triggered()
                    Keys.onEnterPressed: item.triggered()
                    contentItem: RowLayout {
                        readonly property color tint: item.highlighted ? item.palette.highlightedText
                                                                       : item.palette.text
                        spacing: item.spacing
                        // Always in its place, so that the titles line up with or without a symbol.
                        SymbolImage {
                            name: item.symbol
                            size: 16
                            color: parent.tint
                        }
                        Label {
                            text: item.title
                            textFormat: Text.PlainText
                            font: item.font
                            color: parent.tint
                            Layout.fillWidth: true
                        }
                    }
                }

                RoutingItem {
                    objectName: "followSystemOutput"
                    title: qsTr("Follow System Output")
                    symbol: row.ch.outputUID === "" ? "checkmark" : ""
                    onTriggered: row.mixer.setOutput(row.ch, "")
                }
                MenuSeparator {}
                Instantiator {
                    model: row.mixer.outputDevices
                    delegate: RoutingItem {
                        required property var modelData
                        objectName: "device:" + modelData.uid
                        title: modelData.name
                        symbol: row.ch.outputUID === modelData.uid ? "checkmark" : "hifispeaker"
                        onTriggered: row.mixer.setOutput(row.ch, modelData.uid)
                    }
                    onObjectAdded: (index, object) => menu.insertItem(index + 2, object)
                    onObjectRemoved: (index, object) => menu.removeItem(object)
                }
            }
        }
    }
}
