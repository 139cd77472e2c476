import QtQuick

// Where the keyboard acts: a frame drawn around the control that has the keyboard focus.
Rectangle {
    property bool shown

    objectName: "focusFrame"
    visible: shown
    anchors.fill: parent
    anchors.margins: -2
    z: 1
    radius: 4
    color: "transparent"
    border.width: 2
    border.color: Style.accent
    Accessible.ignored: true
}
