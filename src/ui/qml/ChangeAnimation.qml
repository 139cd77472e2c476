import QtQuick

// How a value moves inside an animated change ("Reset all"): the sliders and their numbers alike.
NumberAnimation {
    duration: 250
    easing.type: Easing.InOutQuad
}
