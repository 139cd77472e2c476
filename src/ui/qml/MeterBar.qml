import QtQuick

// A level meter: a track and a green-to-red bar whose length is the level, limited to 0...1.
Item {
    id: meter

    required property real level

    // NaN fails every comparison and so gives 0.
    readonly property real fraction: level > 0 ? Math.min(level, 1) : 0

    implicitHeight: 3
    height: 3

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(Style.primary.r, Style.primary.g, Style.primary.b, 0.6 * 0.15)
    }

    Rectangle {
        objectName: "meterBarFill"
        height: parent.height
        width: meter.width * meter.fraction
        radius: height / 2
        visible: width > 0
        // The gradient spans the bar's own length: green at its start, red at its tip.
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Style.green }
            GradientStop { position: 0.5; color: Style.yellow }
            GradientStop { position: 1.0; color: Style.red }
        }
    }
}
