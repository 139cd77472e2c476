import QtQuick

// Where the keyboard acts: a frame drawn around the control that has the keyboard focus.
Rectangle {
    property bool shown

    objectName: "focusFrame"
    visible: shown
    // A gap between the control and the frame keeps the frame apart from a filled control.
    anchors.fill: parent
    anchors.margins: -3
    z: 1
    radius: 5
    color: "transparent"
    border.width: 2
    border.color: Style.accent
    Accessible.ignored: true
}
