import QtQuick

// A symbol image by its name, drawn in one colour.
Item {
    id: symbol

    property string name
    property color color: Style.primary
    property real size: 15

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Image {
        anchors.centerIn: parent
        width: symbol.size
        height: symbol.size
        sourceSize.width: Math.ceil(symbol.size * 2)
        sourceSize.height: Math.ceil(symbol.size * 2)
        fillMode: Image.PreserveAspectFit
        // '#' would start a URL fragment, so the colour goes without it.
        source: symbol.name === "" ? "" : "image://symbol/" + symbol.name + "/"
                                          + String(symbol.color).substring(1)
    }
}
