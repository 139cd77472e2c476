import QtQuick
import QtQuick.Controls

// A slider that shows a value of the model and reports every change the user makes to it through
// `chosen`: a drag (continuous), the arrow keys (one step), Page Up and Page Down (ten steps), or
// an assistive technology that sets the value or steps it. The model's answer moves the thumb.
Slider {
    id: slider

    required property real modelValue
    // Set while a change of the model's value is to move the thumb animated.
    property bool animatesChanges: false
    // The range under the names that the accessibility bridge reads.
    readonly property real minimumValue: from
    readonly property real maximumValue: to

    signal chosen(real value)

    // The step of the keys and of assistive technologies. A drag is not held to it: it reports
    // the pointer's position (see onMoved).
    stepSize: 1
    value: modelValue

    Keys.onPressed: (event) => {
        const steps = { [Qt.Key_Left]: -1, [Qt.Key_Right]: 1,
                        [Qt.Key_PageDown]: -10, [Qt.Key_PageUp]: 10 }[event.key]
        event.accepted = steps !== undefined
        if (event.accepted) slider.chosen(Math.max(from, Math.min(to, value + steps * stepSize)))
    }
    // Only the pointer moves it now (the keys are taken above). While dragged, its value keeps to
    // the steps; its position follows the pointer.
    onMoved: chosen(from + (to - from) * position)
    // The pointer presses the slider while it moves it; a value that changes otherwise, and is
    // not the model's own, was set from outside, as an assistive technology does.
    onValueChanged: {
        if (!pressed && !settling.running && value !== modelValue) chosen(value)
    }

    Behavior on value {
        enabled: slider.animatesChanges
        ChangeAnimation {
            id: settling
        }
    }

    FocusFrame {
        shown: slider.visualFocus
    }
}
