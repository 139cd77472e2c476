import QtQuick

// A symbol image by its name, drawn in one colour.
Image {
    id: symbol

    property string name
    property color color: Style.primary
    property real size: 15

    implicitWidth: size
    implicitHeight: size
    sourceSize.width: Math.ceil(size * 2)
    sourceSize.height: Math.ceil(size * 2)
    fillMode: Image.PreserveAspectFit
    // '#' would start a URL fragment, so the colour goes without it.
    source: name === "" ? "" : "image://symbol/" + name + "/" + String(color).substring(1)
    Accessible.ignored: true
}
