import QtQuick

// The caption above a section, shown as given (callers pass capitals).
Text {
    font.pixelSize: 11
    font.weight: Font.DemiBold
    font.letterSpacing: 0.6
    color: Style.secondary
}
