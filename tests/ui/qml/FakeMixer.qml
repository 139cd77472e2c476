import QtQuick

// A stand-in for the model's QML object: the fields the views read and a log of their calls.
// The channel operations store their result at once, as the model does.
QtObject {
    id: fake

    property ListModel channels: ListModel {}
    property real masterVolume: 1.0
    property bool masterSupported: true
    property var outputDevices: []
    property string permission: "undetermined"
    property bool permissionGranted: true
    property bool isRequestingPermission: false
    property bool isFirstRun: true
    property bool updatesAvailable: true
    property string status: ""
    property bool supportEnabled: true
    property var calls: []

    function record(name, args) {
        calls = calls.concat([{ name: name, args: args }])
    }
    function callsNamed(name) {
        return calls.filter(c => c.name === name)
    }

    function onAppear() { record("onAppear", []) }
    function onDisappear() { record("onDisappear", []) }
    function setMaster(volume) {
        record("setMaster", [volume])
        masterVolume = volume
    }
    function resetAllVolumes() {
        record("resetAllVolumes", [])
        for (let i = 0; i < channels.count; ++i) {
            channels.get(i).channel.gainPercent = 100
            channels.get(i).channel.muted = false
        }
    }
    function everythingToSystemOutput() {
        record("everythingToSystemOutput", [])
        for (let i = 0; i < channels.count; ++i) channels.get(i).channel.outputUID = ""
    }
    function checkForUpdates() { record("checkForUpdates", []) }
    function requestPermission() { record("requestPermission", []) }
    function setGain(channel, percent) {
        record("setGain", [channel, percent])
        channel.gainPercent = percent
    }
    function toggleMute(channel) {
        record("toggleMute", [channel])
        channel.muted = !channel.muted
    }
    function dismissChannel(channel) {
        record("dismissChannel", [channel])
        for (let i = 0; i < channels.count; ++i) {
            if (channels.get(i).channel === channel) {
                channels.remove(i)
                return
            }
        }
    }
    function setOutput(channel, uid) { record("setOutput", [channel, uid]) }
    function openPrivacySettings() { record("openPrivacySettings", []) }
    function openSupport() { record("openSupport", []) }
    function quit() { record("quit", []) }
}
