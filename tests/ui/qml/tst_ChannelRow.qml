import QtQuick
import QtQuick.Controls
import QtTest
import Tavrin.Panel

TestCase {
    id: test
    name: "ChannelRow"
    when: windowShown
    visible: true
    width: 360
    height: 200

    Component { id: mixerComponent; FakeMixer {} }
    Component { id: channelComponent; FakeChannel {} }
    Component {
        id: rowComponent
        ChannelRow { width: 336 }
    }

    function makeRow(channelProperties, mixerProperties) {
        const mixer = createTemporaryObject(mixerComponent, test, mixerProperties || {})
        const ch = createTemporaryObject(channelComponent, test, channelProperties || {})
        const row = createTemporaryObject(rowComponent, test, { mixer: mixer, ch: ch })
        verify(row)
        return row
    }

    function shown(row, objectName) {
        const item = findChild(row, objectName)
        return item !== null && item.visible
    }

    function routingMenu(row) {
        const chip = findChild(row, "routingChip").item
        for (let i = 0; i < chip.data.length; ++i) {
            if (chip.data[i].objectName === "routingMenu") return chip.data[i]
        }
        return null
    }

    function test_boostBadge_data() {
        return [
            { tag: "100", percent: 100, badge: false },
            { tag: "101", percent: 101, badge: true },
            { tag: "200", percent: 200, badge: true },
        ]
    }
    function test_boostBadge(data) {
        const row = makeRow({ gainPercent: data.percent })
        compare(shown(row, "boostBadge"), data.badge)
        compare(findChild(row, "gainNumber").text, String(data.percent))
    }

    function test_idleChannel() {
        const row = makeRow({ isPlaying: false, active: false, outputUID: "demo.hdmi" })
        verify(shown(row, "idleBadge"))
        compare(findChild(row, "appIcon").opacity, 0.5)
        verify(findChild(row, "appIcon").source.toString().endsWith("?gray=0.7"))
        compare(findChild(row, "appName").color, Style.secondary)
        compare(row.opacity, 0.9)
        verify(shown(row, "pausedNote"))
        verify(!shown(row, "errorBlock"))
        // Not even a routed channel shows its menu while idle.
        verify(!findChild(row, "routingChip").active)
    }

    function test_playingChannel() {
        const row = makeRow({})
        verify(!shown(row, "idleBadge"))
        compare(findChild(row, "appIcon").opacity, 1.0)
        compare(findChild(row, "appName").color, Style.primary)
        compare(row.opacity, 1.0)
        verify(!shown(row, "pausedNote"))
        verify(findChild(row, "routingChip").active)
    }

    function test_mutedChannel() {
        const row = makeRow({ muted: true, level: 0.8 })
        compare(findChild(row, "meterBar").level, 0)
        compare(findChild(row, "gainNumber").color, Style.secondary)
        compare(findChild(row, "volumeSlider").opacity, 0.4)
        const mute = findChild(row, "muteButton")
        compare(mute.contentItem.name, "speaker.slash.fill")
        compare(mute.ToolTip.text, "Unmute")
        compare(mute.Accessible.name, "Unmute Groove Player")
    }

    function test_unmutedChannel() {
        const row = makeRow({ level: 0.8 })
        compare(findChild(row, "meterBar").level, 0.8)
        compare(findChild(row, "gainNumber").color, Style.primary)
        compare(findChild(row, "volumeSlider").opacity, 1.0)
        const mute = findChild(row, "muteButton")
        compare(mute.contentItem.name, "speaker.wave.2.fill")
        compare(mute.ToolTip.text, "Mute")
        compare(mute.Accessible.name, "Mute Groove Player")
    }

    function test_meterOpacityFollowsActive_data() {
        return [{ tag: "active", active: true, opacity: 1.0 },
                { tag: "inactive", active: false, opacity: 0.25 }]
    }
    function test_meterOpacityFollowsActive(data) {
        const row = makeRow({ active: data.active })
        compare(findChild(row, "meterBar").opacity, data.opacity)
    }

    function test_errorBlock_data() {
        return [{ tag: "playing", playing: true }, { tag: "idle", playing: false }]
    }
    function test_errorBlock(data) {
        const error = "AudioHardwareCreateProcessTap failed (OSStatus 560947818)"
        const row = makeRow({ isPlaying: data.playing, lastError: error })
        verify(shown(row, "errorBlock"))
        compare(findChild(row, "errorText").text, error)
        compare(findChild(row, "errorBlock").Accessible.name, "Audio control error, " + error)
        verify(!shown(row, "pausedNote"))
        compare(findChild(row, "routingChip").active, data.playing)
    }

    function test_nameIsCutOnlyWhenItDoesNotFit_data() {
        return [
            { tag: "short", name: "synth-cli", cut: false },
            { tag: "long", name: "An Application With A Very Long Name That Cannot Fit In One Line", cut: true },
        ]
    }
    function test_nameIsCutOnlyWhenItDoesNotFit(data) {
        const row = makeRow({ name: data.name })
        waitForRendering(row)
        const name = findChild(row, "appName")
        compare(name.truncated, data.cut)
        compare(name.lineCount, 1)
    }

    function test_longErrorWraps() {
        const row = makeRow({ lastError: "A long error text that needs more than one line to be shown in the row of the panel in full" })
        verify(findChild(row, "errorText").lineCount > 1)
        verify(!findChild(row, "errorText").truncated)
    }

    function test_sliderWritesRoundedPercent_data() {
        return [
            { tag: "57.5", value: 57.5, percent: 58 },
            { tag: "57.49", value: 57.49, percent: 57 },
            { tag: "0.4", value: 0.4, percent: 0 },
            { tag: "199.5", value: 199.5, percent: 200 },
        ]
    }
    function test_sliderWritesRoundedPercent(data) {
        const row = makeRow({})
        const slider = findChild(row, "volumeSlider")
        slider.value = data.value
        slider.moved()
        const calls = row.mixer.callsNamed("setGain")
        compare(calls.length, 1)
        compare(calls[0].args[0], row.ch)
        compare(calls[0].args[1], data.percent)
    }

    function test_sliderAccessibility() {
        const slider = findChild(makeRow({}), "volumeSlider")
        compare(slider.Accessible.name, "Groove Player volume")
        compare(slider.Accessible.description, "Adjusts this app's output volume")
    }

    function test_buttonsCallTheModel() {
        const row = makeRow({})
        mouseClick(findChild(row, "muteButton"))
        mouseClick(findChild(row, "removeButton"))
        compare(row.mixer.callsNamed("toggleMute").length, 1)
        compare(row.mixer.callsNamed("dismissChannel")[0].args[0], row.ch)
        compare(findChild(row, "removeButton").Accessible.name, "Remove Groove Player from the mixer")
    }

    readonly property var devices: [{ uid: "demo.speakers", name: "Studio Speakers" },
                                    { uid: "demo.twin.a", name: "Twin" },
                                    { uid: "demo.twin.b", name: "Twin" }]

    function test_routingMenuItems_data() {
        return [
            { tag: "system output", uid: "", name: "System Output", checked: "Follow System Output" },
            { tag: "listed device", uid: "demo.twin.b", name: "Twin", checked: "device:demo.twin.b" },
            { tag: "unlisted device", uid: "gone", name: "Device", checked: "" },
        ]
    }
    function test_routingMenuItems(data) {
        const row = makeRow({ outputUID: data.uid, outputName: data.name }, { outputDevices: devices })
        const chip = findChild(row, "routingChip").item
        compare(findChild(chip, "routingLabel").text, data.name)
        compare(findChild(chip, "routingLabel").color, data.uid === "" ? Style.secondary : Style.accent)
        compare(chip.Accessible.name, "Output for Groove Player")
        const menu = routingMenu(row)
        compare(menu.count, 2 + devices.length)
        compare(menu.itemAt(0).title, "Follow System Output")
        const checked = []
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item.symbol === "checkmark") {
                checked.push(item.objectName === "followSystemOutput" ? item.title : item.objectName)
            }
        }
        compare(checked, data.checked === "" ? [] : [data.checked])
        compare(menu.itemAt(0).symbol, data.uid === "" ? "checkmark" : "")
        compare(menu.itemAt(2).symbol, "hifispeaker")
        compare(menu.itemAt(3).title, "Twin")
        compare(menu.itemAt(4).title, "Twin")
    }

    function test_routingMenuChoices() {
        const row = makeRow({}, { outputDevices: devices })
        const menu = routingMenu(row)
        menu.itemAt(0).triggered()
        menu.itemAt(2).triggered()
        compare(row.mixer.callsNamed("setOutput").map(c => c.args[1]), ["", "demo.speakers"])
    }

    TextMetrics { id: metrics }

    function test_deviceNamesShowAsTheyAre_data() {
        return [{ tag: "ampersand", name: "Tom &Jerry" }, { tag: "doubled", name: "R&&D" },
                { tag: "markup", name: "<b>Bold</b> &lt;x&gt;" }]
    }
    function test_deviceNamesShowAsTheyAre(data) {
        const row = makeRow({}, { outputDevices: [{ uid: "odd", name: data.name }] })
        const menu = routingMenu(row)
        menu.open()
        const item = menu.itemAt(2)
        waitForRendering(item)
        const labels = findAll(item.contentItem, c => c.text === data.name && c.contentWidth > 0)
        compare(labels.length, 1)
        metrics.font = labels[0].font
        metrics.text = data.name
        // Drawn as the plain characters of the name: no shortcut letter taken out, no markup.
        fuzzyCompare(labels[0].contentWidth, metrics.advanceWidth, 1)
        compare(item.Accessible.name, data.name)
        menu.close()
    }

    function findAll(item, predicate) {
        let found = predicate(item) ? [item] : []
        for (let i = 0; i < item.children.length; ++i)
            found = found.concat(findAll(item.children[i], predicate))
        return found
    }

    function test_routingMenuWithoutDevices() {
        const menu = routingMenu(makeRow({}))
        compare(menu.count, 2)
    }
}
