import QtQuick

// A button drawn by its content alone, without a bezel.
PanelButton {
    padding: 0
    background: null
}
