import QtQuick
import QtQuick.Controls

// A button that Space, Return, Enter and an assistive technology's Press action all press, as
// the pointer does, with a frame while it has the keyboard focus.
Button {
    id: button

    function press() {
        if (button.enabled) button.clicked()
    }
    // What the accessibility bridge calls for Press. (Handling Accessible's pressAction instead
    // would list Press twice: once for the button's role, once for the handler.)
    function accessiblePressAction() {
        press()
    }

    Accessible.name: text
    Keys.onReturnPressed: press()
    Keys.onEnterPressed: press()

    FocusFrame {
        shown: button.visualFocus
    }
}
