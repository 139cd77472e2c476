import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A volume number: whole digits without a percent sign, in a frame whose trailing edge numbers of
// every length share. Inside an animated change it counts along with its slider.
Label {
    id: number

    required property real value
    property bool animatesChanges: false
    property real shownValue: value

    // Values are never negative, so rounding half up is rounding half away from zero.
    text: isFinite(shownValue) ? qsTr("%1").arg(Math.round(shownValue)) : ""
    font.pixelSize: Style.caption
    font.family: Style.monospace
    horizontalAlignment: Text.AlignRight
    Layout.preferredWidth: 30

    Behavior on shownValue {
        enabled: number.animatesChanges
        ChangeAnimation {}
    }
}
