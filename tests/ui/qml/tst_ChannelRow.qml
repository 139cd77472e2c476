import QtQuick
import QtQuick.Controls
import QtTest
import Tavrin.Panel
import Tavrin.Testing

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
        compare(findChild(mute, "muteHelp").text, "Unmute")
        compare(mute.Accessible.name, "Unmute Groove Player")
    }

    function test_unmutedChannel() {
        const row = makeRow({ level: 0.8 })
        compare(findChild(row, "meterBar").level, 0.8)
        compare(findChild(row, "gainNumber").color, Style.primary)
        compare(findChild(row, "volumeSlider").opacity, 1.0)
        const mute = findChild(row, "muteButton")
        compare(mute.contentItem.name, "speaker.wave.2.fill")
        compare(findChild(mute, "muteHelp").text, "Mute")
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
        // It wraps at the output menu, not before.
        waitForRendering(row)
        const block = findChild(row, "errorBlock")
        const chip = findChild(row, "routingChip")
        fuzzyCompare(block.width, chip.x - 6, 1)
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
        const calls = row.mixer.callsNamed("setGain")
        compare(calls.length, 1)
        compare(calls[0].args[0], row.ch)
        compare(calls[0].args[1], data.percent)
    }

    // What a screen reader reads, through the accessibility interfaces of Qt.
    function test_accessibleTree() {
        const row = makeRow({ gainPercent: 150, outputUID: "demo.twin.a", outputName: "Twin" },
                            { outputDevices: devices })
        const slider = Accessibility.of(findChild(row, "volumeSlider"))
        compare(slider.role, Accessible.Slider)
        compare(slider.name, "Groove Player volume")
        compare(slider.description, "Adjusts this app's output volume")
        compare([slider.minimum, slider.maximum, slider.step, slider.value], [0, 200, 1, 150])
        verify(slider.actions.includes("Increase") && slider.actions.includes("Decrease"))

        const buttons = [["muteButton", "Mute Groove Player"],
                         ["removeButton", "Remove Groove Player from the mixer"],
                         ["routingChip", "Output for Groove Player"]]
        for (const [objectName, name] of buttons) {
            const button = Accessibility.of(control(row, objectName))
            compare(button.role, Accessible.Button, objectName)
            compare(button.name, name)
            compare(button.actions.filter(a => a === "Press").length, 1, objectName)
        }
        compare(Accessibility.of(control(row, "routingChip")).description, "Twin")

        const badge = Accessibility.of(findChild(row, "boostBadge"))
        compare(badge.role, Accessible.Graphic)
        compare(badge.name, "Boost")
    }

    // A row's control: the routing chip is the item of its loader.
    function control(row, objectName) {
        const found = findChild(row, objectName)
        return objectName === "routingChip" ? found.item : found
    }

    function test_assistiveTechnologyReachesTheModel() {
        const row = makeRow({}, { outputDevices: devices })
        const slider = findChild(row, "volumeSlider")
        verify(Accessibility.setValue(slider, 57.4))
        verify(Accessibility.act(slider, "Increase"))
        verify(Accessibility.act(slider, "Decrease"))
        verify(Accessibility.act(slider, "Decrease"))
        compare(row.mixer.callsNamed("setGain").map(c => c.args[1]), [57, 58, 57, 56])
        // The slider still shows the model's value.
        row.ch.gainPercent = 80
        compare(slider.value, 80)

        verify(Accessibility.act(control(row, "muteButton"), "Press"))
        verify(Accessibility.act(control(row, "removeButton"), "Press"))
        compare(row.mixer.calls.filter(c => c.name !== "setGain").map(c => c.name),
                ["toggleMute", "dismissChannel"])
        verify(Accessibility.act(control(row, "routingChip"), "Press"))
        const menu = routingMenu(row)
        tryVerify(() => menu.opened)
        verify(Accessibility.act(menu.itemAt(3), "Press"))
        compare(row.mixer.callsNamed("setOutput").map(c => c.args[1]), ["demo.twin.a"])
        verify(!menu.visible)
    }

    function test_sliderKeys_data() {
        return [
            { tag: "Right", key: Qt.Key_Right, from: 100, percent: 101 },
            { tag: "Left", key: Qt.Key_Left, from: 100, percent: 99 },
            { tag: "Page Up", key: Qt.Key_PageUp, from: 100, percent: 110 },
            { tag: "Page Down", key: Qt.Key_PageDown, from: 100, percent: 90 },
            { tag: "Page Up at the top", key: Qt.Key_PageUp, from: 195, percent: 200 },
            { tag: "Page Down at the bottom", key: Qt.Key_PageDown, from: 4, percent: 0 },
        ]
    }
    function test_sliderKeys(data) {
        const row = makeRow({ gainPercent: data.from })
        const slider = findChild(row, "volumeSlider")
        slider.forceActiveFocus(Qt.TabFocusReason)
        keyClick(data.key)
        compare(row.mixer.callsNamed("setGain").map(c => c.args[1]), [data.percent])
        compare(slider.value, data.percent)
    }

    function test_keysPressTheButtons_data() {
        return [{ tag: "Return", key: Qt.Key_Return }, { tag: "Enter", key: Qt.Key_Enter },
                { tag: "Space", key: Qt.Key_Space }]
    }
    function test_keysPressTheButtons(data) {
        const row = makeRow({})
        for (const objectName of ["muteButton", "removeButton", "routingChip"]) {
            control(row, objectName).forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
        }
        compare(row.mixer.calls.map(c => c.name), ["toggleMute", "dismissChannel"])
        tryVerify(() => routingMenu(row).opened)
    }

    function test_focusFrameShowsForTheKeyboardOnly_data() {
        return [{ tag: "mute", name: "muteButton" }, { tag: "remove", name: "removeButton" },
                { tag: "slider", name: "volumeSlider" }, { tag: "output menu", name: "routingChip" }]
    }
    function test_focusFrameShowsForTheKeyboardOnly(data) {
        const row = makeRow({})
        const item = control(row, data.name)
        const frame = findChild(item, "focusFrame")
        verify(!frame.visible)
        item.forceActiveFocus(Qt.TabFocusReason)
        verify(frame.visible)
        item.focus = false
        item.forceActiveFocus(Qt.MouseFocusReason)
        verify(!frame.visible)
    }

    function test_choosingAnOutputGivesTheFocusBackToTheMenusButton() {
        const row = makeRow({}, { outputDevices: devices })
        const chip = control(row, "routingChip")
        chip.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        const menu = routingMenu(row)
        tryVerify(() => menu.opened)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        compare(row.mixer.callsNamed("setOutput").map(c => c.args[1]), ["demo.speakers"])
        verify(!menu.visible)
        verify(chip.activeFocus)
        verify(chip.visualFocus)
    }

    // The tip that shows after its delay tells the state after a click made during the delay.
    function test_muteHelpFollowsTheMuteState() {
        const row = makeRow({ muted: true })
        const mute = findChild(row, "muteButton")
        const overlay = mute.Overlay.overlay
        const shown = []
        overlay.childrenChanged.connect(() => {
            for (let i = 0; i < overlay.children.length; ++i) {
                const content = overlay.children[i].contentItem
                if (content && content.text !== undefined) shown.push(content.text)
            }
        })
        mute.hoverEnabled = true
        mouseMove(mute)
        mouseClick(mute)
        verify(!row.ch.muted)
        tryVerify(() => shown.length > 0)
        compare(shown, ["Mute"])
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
        // Screen readers hear the items as checkable, the current one checked.
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item.objectName === "") continue  // the separator
            const element = Accessibility.of(item)
            verify(element.checkable, item.objectName)
            compare(element.checked, item.symbol === "checkmark", item.objectName)
        }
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

    function test_titlesLineUpWithOrWithoutACheckMark() {
        const row = makeRow({ outputUID: "demo.twin.a", outputName: "Twin" }, { outputDevices: devices })
        const menu = routingMenu(row)
        menu.open()
        const follow = menu.itemAt(0)
        const device = menu.itemAt(2)
        waitForRendering(device)
        const titleOf = item => findAll(item.contentItem, c => c.text === item.title)[0]
        compare(follow.symbol, "")
        compare(titleOf(follow).mapToItem(menu.contentItem, 0, 0).x,
                titleOf(device).mapToItem(menu.contentItem, 0, 0).x)
        menu.close()
    }

    function test_routingMenuWithoutDevices() {
        const menu = routingMenu(makeRow({}))
        compare(menu.count, 2)
    }
}
