import QtQuick
import QtQuick.Controls
import QtTest
import Tavrin.Panel
import Tavrin.Testing

TestCase {
    id: test
    name: "PermissionCard"
    when: windowShown
    visible: true
    width: 360
    height: 400

    Component { id: mixerComponent; FakeMixer {} }
    Component { id: cardComponent; PermissionCard { width: 336 } }

    function makeCard(mixerProperties) {
        const mixer = createTemporaryObject(mixerComponent, test, mixerProperties)
        return createTemporaryObject(cardComponent, test, { model: mixer })
    }

    function test_title_data() {
        return [{ tag: "first run", firstRun: true, title: "Welcome to Tavrin" },
                { tag: "onboarded", firstRun: false, title: "One permission to control app audio" }]
    }
    function test_title(data) {
        const card = makeCard({ isFirstRun: data.firstRun })
        compare(findChild(card, "permissionTitle").text, data.title)
    }

    function test_denialNote_data() {
        return [
            { tag: "denied", permission: "denied", note: true },
            { tag: "authorized", permission: "authorized", note: false },
            { tag: "undetermined", permission: "undetermined", note: false },
            { tag: "unknown", permission: "unknown", note: false },
        ]
    }
    function test_denialNote(data) {
        const card = makeCard({ permission: data.permission })
        const note = findChild(card, "denialNote")
        compare(note.visible, data.note)
        compare(note.text, "Access is currently denied. Enable “Tavrin” under Privacy & Security ▸ Audio Recording, then it appears automatically.")
        compare(note.color, Style.orange)
    }

    function test_buttonsWhileIdleAndWaiting_data() {
        return [{ tag: "idle", requesting: false, text: "Grant Audio Access" },
                { tag: "waiting", requesting: true, text: "Waiting…" }]
    }
    function test_buttonsWhileIdleAndWaiting(data) {
        const card = makeCard({ isRequestingPermission: data.requesting })
        const grant = findChild(card, "grantButton")
        compare(grant.text, data.text)
        compare(grant.enabled, !data.requesting)
        verify(findChild(card, "openSettingsButton").enabled)
        compare(grant.Accessible.description, "Shows the macOS Audio Recording permission prompt")
        compare(findChild(card, "openSettingsButton").Accessible.description,
                "Opens macOS Privacy and Security settings")
    }

    function test_buttonsPressFromScreenReaders() {
        const card = makeCard({})
        const grant = findChild(card, "grantButton")
        compare(Accessibility.of(grant).name, "Grant Audio Access")
        compare(Accessibility.of(grant).description, "Shows the macOS Audio Recording permission prompt")
        verify(Accessibility.act(grant, "Press"))
        verify(Accessibility.act(findChild(card, "openSettingsButton"), "Press"))
        compare(card.model.calls.map(c => c.name), ["requestPermission", "openPrivacySettings"])
        // Waiting: the name says so, and Press does nothing.
        card.model.isRequestingPermission = true
        compare(Accessibility.of(grant).name, "Waiting…")
        Accessibility.act(grant, "Press")
        compare(card.model.callsNamed("requestPermission").length, 1)
    }

    function test_buttonsCallTheModel() {
        const card = makeCard({})
        mouseClick(findChild(card, "grantButton"))
        mouseClick(findChild(card, "openSettingsButton"))
        compare(card.model.calls.map(c => c.name), ["requestPermission", "openPrivacySettings"])
    }

    function test_narrowCardWrapsItsTexts() {
        const card = makeCard({ permission: "denied" })
        card.width = 200
        const explanation = findChild(card, "permissionExplanation")
        tryVerify(() => explanation.lineCount > 4)
        verify(!explanation.truncated)
        verify(!findChild(card, "denialNote").truncated)
    }
}
