import QtQuick
import QtQuick.Controls

// A button that Space, Return, Enter and an assistive technology's Press action all press, as
// the pointer does, with a frame while it has the keyboard focus.
Button {
    id: button

    function press() {
        if (button.enabled) button.clicked()
    }

    Accessible.name: text
    Accessible.onPressAction: press()
    Keys.onReturnPressed: press()
    Keys.onEnterPressed: press()

    FocusFrame {
        shown: button.visualFocus
    }
}
