import QtQuick
import QtQuick.Controls
import QtTest
import Tavrin.Panel
import Tavrin.Testing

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
        compare(slider.value, 40)
        compare(findChild(panel, "masterNumber").text, "40")
        verify(shown(panel, "noMasterNote"))
        // A screen reader reads the note with the slider that it explains.
        compare(Accessibility.of(slider).description,
                "This output device has no adjustable master volume.")
    }

    // The master volume is offered in percent: to the keys, to the drag and to screen readers.
    function test_masterSliderInPercent() {
        const panel = makePanel({ masterVolume: 0.4 })
        const slider = findChild(panel, "masterSlider")
        const element = Accessibility.of(slider)
        compare(element.role, Accessible.Slider)
        compare(element.name, "System Output")
        compare(element.description, "")
        compare([element.minimum, element.maximum, element.step, element.value], [0, 100, 1, 40])

        slider.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Right)
        keyClick(Qt.Key_PageDown)
        verify(Accessibility.setValue(slider, 75))
        const volumes = panel.model.callsNamed("setMaster").map(c => c.args[0])
        compare(volumes.length, 3)
        fuzzyCompare(volumes[0], 0.41, 1e-9)
        fuzzyCompare(volumes[1], 0.31, 1e-9)
        fuzzyCompare(volumes[2], 0.75, 1e-9)
    }

    function test_masterDragIsContinuous() {
        const panel = makePanel({ masterVolume: 0.5 })
        const slider = findChild(panel, "masterSlider")
        waitForRendering(slider)
        const y = slider.height / 2
        mousePress(slider, slider.width / 2, y)
        for (let x = slider.width / 2; x > slider.width / 4; x -= 7) mouseMove(slider, x, y)
        mouseRelease(slider, slider.width / 4, y)
        const percents = panel.model.callsNamed("setMaster").map(c => c.args[0] * 100)
        verify(percents.length > 3)
        // Not held to the keys' whole steps.
        verify(percents.some(p => Math.abs(p - Math.round(p)) > 1e-6), JSON.stringify(percents))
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
        slider.value = 30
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

    function test_footerButtonsPressFromTheKeysAndScreenReaders() {
        const panel = makePanel({})
        const names = ["resetAllButton", "everythingToSpeakersButton", "checkForUpdatesButton",
                       "supportButton", "quitButton"]
        for (const name of names) {
            const button = findChild(panel, name)
            compare(Accessibility.of(button).name, button.text)
            verify(Accessibility.act(button, "Press"), name)
            button.forceActiveFocus(Qt.TabFocusReason)
            verify(findChild(button, "focusFrame").visible, name)
            keyClick(Qt.Key_Return)
        }
        const expected = ["resetAllVolumes", "everythingToSystemOutput", "checkForUpdates",
                          "openSupport", "quit"]
        compare(panel.model.calls.map(c => c.name),
                [].concat(...expected.map(name => [name, name])))
    }

    function test_aFocusedRowOutOfSightIsScrolledIntoView() {
        const panel = makePanel({})
        for (let i = 0; i < 8; ++i) addChannel(panel.model, { key: "k" + i, name: "App " + i })
        const scroll = findChild(panel, "scrollArea")
        waitForRendering(panel)
        const flick = scroll.contentItem
        verify(flick.contentHeight > flick.height)
        compare(flick.contentY, 0)
        for (const index of [7, 0]) {
            const slider = findChild(rows(panel)[index], "volumeSlider")
            slider.forceActiveFocus(Qt.TabFocusReason)
            const top = slider.mapToItem(flick, 0, 0).y
            verify(top >= 0 && top + slider.height <= flick.height, "row " + index + " at " + top)
        }
    }

    function test_aRemovedRowHandsTheFocusToTheRowInItsPlace() {
        const panel = makePanel({})
        for (const key of ["a", "b", "c"]) addChannel(panel.model, { key: key, name: key })
        const removeButton = index => findChild(rows(panel)[index], "removeButton")
        removeButton(1).forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        compare(rows(panel).map(r => r.ch.name), ["a", "c"])
        tryVerify(() => removeButton(1).activeFocus)
        verify(removeButton(1).visualFocus)
        // The last row: the one before it; no row left: the first control after the list.
        keyClick(Qt.Key_Return)
        tryVerify(() => removeButton(0).activeFocus)
        keyClick(Qt.Key_Return)
        tryVerify(() => findChild(panel, "resetAllButton").activeFocus)
        verify(findChild(panel, "resetAllButton").visualFocus)
    }

    function test_aRowWhoseOutputMenuGoesKeepsTheFocus() {
        const panel = makePanel({})
        const ch = addChannel(panel.model, { key: "a", name: "a" })
        const row = rows(panel)[0]
        findChild(row, "routingChip").item.forceActiveFocus(Qt.TabFocusReason)
        // The application stops playing: its output menu goes.
        ch.isPlaying = false
        const removeButton = findChild(row, "removeButton")
        tryVerify(() => removeButton.activeFocus)
        verify(removeButton.visualFocus)
    }

    function test_theGrantHandsTheFocusOn() {
        const panel = makePanel({ permissionGranted: false })
        const card = findChild(panel, "permissionCardLoader").item
        const grant = findChild(card, "grantButton")
        grant.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        compare(panel.model.callsNamed("requestPermission").length, 1)
        // While it waits, the grant button is disabled; Open Settings beside it takes the focus.
        panel.model.isRequestingPermission = true
        const settings = findChild(card, "openSettingsButton")
        tryVerify(() => settings.activeFocus)
        verify(settings.visualFocus)
        // Once granted, the card goes and the master volume in its place takes the focus.
        panel.model.isRequestingPermission = false
        panel.model.permissionGranted = true
        const master = findChild(panel, "masterSlider")
        tryVerify(() => master.activeFocus)
        verify(master.visualFocus)
    }

    function test_footerButtonsCallTheModel() {
        const panel = makePanel({})
        const names = ["resetAllButton", "everythingToSpeakersButton", "checkForUpdatesButton",
                       "supportButton", "quitButton"]
        for (const name of names) mouseClick(findChild(panel, name))
        compare(panel.model.calls.map(c => c.name),
                ["resetAllVolumes", "everythingToSystemOutput", "checkForUpdates", "openSupport", "quit"])
    }

    function test_resetAllCountsTheNumbersWithTheSliders() {
        const panel = makePanel({})
        addChannel(panel.model, { key: "a", name: "Alpha", gainPercent: 40 })
        const row = rows(panel)[0]
        const slider = findChild(row, "volumeSlider")
        const number = findChild(row, "gainNumber")
        const shown = []
        number.textChanged.connect(() => shown.push(Number(number.text)))
        mouseClick(findChild(panel, "resetAllButton"))
        tryCompare(slider, "value", 100)
        compare(number.text, "100")
        // Through the values between, upwards, not in one jump.
        verify(shown.length > 2, JSON.stringify(shown))
        verify(shown.every((value, i) => value > 40 && (i === 0 || value >= shown[i - 1])),
               JSON.stringify(shown))
        // Later changes show at once.
        row.ch.gainPercent = 70
        compare(number.text, "70")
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
