import QtQuick
import QtQuick.Controls
import QtTest
import Tavrin.Panel

TestCase {
    id: test
    name: "RootPanel"
    when: windowShown
    visible: true
    width: 360
    height: 800

    Component { id: mixerComponent; FakeMixer {} }
    Component { id: channelComponent; FakeChannel {} }
    Component { id: panelComponent; RootPanel {} }

    function makePanel(mixerProperties) {
        // Owned by the test case, so that the model outlives the panel as in the application.
        const mixer = mixerComponent.createObject(test, mixerProperties || {})
        const panel = createTemporaryObject(panelComponent, test, { model: mixer })
        verify(panel)
        return panel
    }

    function addChannel(mixer, properties) {
        const ch = createTemporaryObject(channelComponent, test, properties || {})
        mixer.channels.append({ channel: ch })
        return ch
    }

    function shown(item, objectName) {
        const child = findChild(item, objectName)
        return child !== null && child.visible
    }

    function rows(panel) {
        const repeater = findChild(panel, "rows")
        const result = []
        for (let i = 0; i < repeater.count; ++i) result.push(repeater.itemAt(i))
        return result
    }

    function test_cardOrOutputSection_data() {
        return [{ tag: "granted", granted: true }, { tag: "missing", granted: false }]
    }
    function test_cardOrOutputSection(data) {
        const panel = makePanel({ permissionGranted: data.granted })
        compare(findChild(panel, "permissionCardLoader").active, !data.granted)
        compare(shown(panel, "outputSection"), data.granted)
        verify(shown(panel, "appsList"))
    }

    function test_masterWithoutVolumeControl() {
        const panel = makePanel({ masterSupported: false, masterVolume: 0.4 })
        const slider = findChild(panel, "masterSlider")
        verify(!slider.enabled)
        compare(slider.value, 0.4)
        compare(findChild(panel, "masterNumber").text, "40")
        verify(shown(panel, "noMasterNote"))
    }

    function test_masterNumber_data() {
        return [
            { tag: "0", volume: 0, text: "0" },
            { tag: "1.0", volume: 1.0, text: "100" },
            { tag: "0.125", volume: 0.125, text: "13" },
            { tag: "0.375", volume: 0.375, text: "38" },
            { tag: "0.994", volume: 0.994, text: "99" },
        ]
    }
    function test_masterNumber(data) {
        const panel = makePanel({ masterVolume: data.volume })
        compare(findChild(panel, "masterNumber").text, data.text)
        verify(findChild(panel, "masterSlider").enabled)
        verify(!shown(panel, "noMasterNote"))
    }

    function test_masterSliderCallsSetMaster() {
        const panel = makePanel({})
        const slider = findChild(panel, "masterSlider")
        slider.value = 0.3
        slider.moved()
        compare(panel.model.callsNamed("setMaster")[0].args[0], 0.3)
    }

    readonly property string noApps: "No apps have played audio yet."
    readonly property string revoked: "Audio access was revoked. Audio was restored to its normal output."

    function test_statusLineRule_data() {
        return [
            { tag: "no apps text, no channels", status: noApps, channels: 0, line: false, empty: true },
            { tag: "revoked, no channels", status: revoked, channels: 0, line: true, empty: true },
            { tag: "no apps text, channels", status: noApps, channels: 1, line: true, empty: false },
            { tag: "counts, channels", status: "2 apps, 1 controlled", channels: 2, line: true, empty: false },
            { tag: "empty, no channels", status: "", channels: 0, line: false, empty: true },
            { tag: "empty, channels", status: "", channels: 1, line: false, empty: false },
        ]
    }
    function test_statusLineRule(data) {
        const panel = makePanel({ status: data.status })
        for (let i = 0; i < data.channels; ++i) addChannel(panel.model, { key: "k" + i, name: "App " + i })
        compare(shown(panel, "statusLine"), data.line)
        compare(shown(panel, "emptyState"), data.empty)
        compare(rows(panel).length, data.channels)
        if (data.line) compare(findChild(panel, "statusLine").text, data.status)
    }

    function test_longStatusShowsTwoLines() {
        const longStatus = "Audio access was revoked. Some audio could not be restored: AudioHardwareDestroyAggregateDevice (OSStatus 1852797029), AudioHardwareDestroyProcessTap (OSStatus 1852797029)"
        const panel = makePanel({ status: longStatus })
        const line = findChild(panel, "statusLine")
        compare(line.lineCount, 2)
        verify(line.truncated)
    }

    function test_actionRowEnablement_data() {
        return [
            { tag: "all", updates: true, support: true },
            { tag: "no updater", updates: false, support: true },
            { tag: "no support page", updates: true, support: false },
        ]
    }
    function test_actionRowEnablement(data) {
        const panel = makePanel({ updatesAvailable: data.updates, supportEnabled: data.support })
        compare(findChild(panel, "checkForUpdatesButton").enabled, data.updates)
        compare(findChild(panel, "supportButton").enabled, data.support)
        const quit = findChild(panel, "quitButton")
        verify(quit.enabled)
        // A disabled button must look disabled.
        for (const name of ["checkForUpdatesButton", "supportButton"]) {
            const button = findChild(panel, name)
            compare(Qt.colorEqual(button.palette.buttonText, quit.palette.buttonText), button.enabled, name)
        }
    }

    function test_footerButtonsCallTheModel() {
        const panel = makePanel({})
        const names = ["resetAllButton", "everythingToSpeakersButton", "checkForUpdatesButton",
                       "supportButton", "quitButton"]
        for (const name of names) mouseClick(findChild(panel, name))
        compare(panel.model.calls.map(c => c.name),
                ["resetAllVolumes", "everythingToSystemOutput", "checkForUpdates", "openSupport", "quit"])
    }

    function test_resetAllMovesTheSlidersAnimated() {
        const panel = makePanel({})
        addChannel(panel.model, { key: "a", name: "Alpha", gainPercent: 40, muted: true })
        const slider = findChild(rows(panel)[0], "volumeSlider")
        compare(slider.value, 40)
        mouseClick(findChild(panel, "resetAllButton"))
        verify(slider.value < 100)
        tryCompare(slider, "value", 100)
        // Later changes are not animated.
        rows(panel)[0].ch.gainPercent = 70
        compare(slider.value, 70)
    }

    function test_rowsFollowTheListOrder() {
        const panel = makePanel({})
        addChannel(panel.model, { key: "a", name: "Alpha" })
        addChannel(panel.model, { key: "b", name: "Beta" })
        compare(rows(panel).map(r => r.ch.name), ["Alpha", "Beta"])
    }

    function test_reorderKeepsThePressedSlidersRow() {
        const panel = makePanel({})
        addChannel(panel.model, { key: "a", name: "Alpha" })
        addChannel(panel.model, { key: "b", name: "Beta" })
        addChannel(panel.model, { key: "c", name: "Gamma" })
        waitForRendering(panel)
        const before = rows(panel)
        const beta = before[1]
        const slider = findChild(beta, "volumeSlider")
        mousePress(slider, slider.width / 2, slider.height / 2)
        verify(slider.pressed)

        panel.model.channels.move(1, 0, 1)

        const after = rows(panel)
        compare(after[0], beta)
        compare(after.map(r => r.ch.name), ["Beta", "Alpha", "Gamma"])
        verify(slider.pressed)
        // Laid out at its new place: above the row that used to be first.
        tryVerify(() => beta.y < before[0].y)
        mouseRelease(slider, slider.width / 2, slider.height / 2)
    }

    function test_meterUpdateTouchesOnlyItsRow() {
        const panel = makePanel({})
        const first = addChannel(panel.model, { key: "a", name: "Alpha" })
        addChannel(panel.model, { key: "b", name: "Beta" })
        const [rowA, rowB] = rows(panel)
        const fillA = findChild(findChild(rowA, "meterBar"), "meterBarFill")
        const fillB = findChild(findChild(rowB, "meterBar"), "meterBarFill")
        let changesA = 0, changesB = 0, panelChanges = 0
        fillA.widthChanged.connect(() => ++changesA)
        fillB.widthChanged.connect(() => ++changesB)
        panel.statusShownChanged.connect(() => ++panelChanges)
        first.level = 0.5
        first.level = 0.7
        compare(changesA, 2)
        compare(changesB, 0)
        compare(panelChanges, 0)
    }
}
