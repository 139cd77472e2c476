pragma Singleton
import QtQuick

// Colours and text styles of the panel, derived from the desktop's palette so that a light or dark
// desktop gives a light or dark panel.
QtObject {
    readonly property SystemPalette palette: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property bool dark: palette.window.hslLightness < 0.5

    readonly property color background: palette.window
    readonly property color primary: palette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.6)
    readonly property color tertiary: Qt.rgba(primary.r, primary.g, primary.b, 0.35)
    readonly property color quaternary: Qt.rgba(primary.r, primary.g, primary.b, 0.14)
    readonly property color separator: Qt.rgba(primary.r, primary.g, primary.b, 0.15)
    readonly property color accent: palette.highlight
    readonly property color orange: dark ? "#ff9f0a" : "#e68600"
    readonly property color red: dark ? "#ff453a" : "#e0261b"
    readonly property color green: dark ? "#30d158" : "#28b446"
    readonly property color yellow: dark ? "#ffd60a" : "#f2c200"

    // Text styles, in points (one point is one device-independent pixel).
    readonly property int headline: 13
    readonly property int body: 13
    readonly property int caption: 10
    readonly property int caption2: 10
    readonly property string monospace: "monospace"
}
