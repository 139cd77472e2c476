import QtQuick

// A stand-in for one channel's QML object.
QtObject {
    property string key: "app.demo.groove"
    property string name: "Groove Player"
    property string iconSource: "image://appicon/4201/YXBwLmRlbW8uZ3Jvb3Zl/-"
    property int gainPercent: 100
    property bool muted: false
    property real level: 0
    property bool active: true
    property bool isPlaying: true
    property string outputUID: ""
    property string outputName: "System Output"
    property string lastError: ""
}
