import QtQuick
import QtTest
import Tavrin.Panel

TestCase {
    name: "MeterBar"
    when: windowShown
    visible: true
    width: 400
    height: 100

    Component {
        id: meterComponent
        Item {
            property alias meter: meter
            width: 300
            height: 80
            MeterBar {
                id: meter
                width: 300
                level: 0
            }
        }
    }

    function test_barWidth_data() {
        return [
            { tag: "silence", level: 0, width: 0 },
            { tag: "half", level: 0.5, width: 150 },
            { tag: "full", level: 1.0, width: 300 },
            { tag: "above one", level: 1.7, width: 300 },
            { tag: "negative", level: -0.3, width: 0 },
            { tag: "NaN", level: NaN, width: 0 },
        ]
    }

    function test_barWidth(data) {
        const holder = createTemporaryObject(meterComponent, this)
        holder.meter.level = data.level
        const fill = findChild(holder.meter, "meterBarFill")
        compare(fill.width, data.width)
        compare(fill.x, 0)
        compare(holder.meter.height, 3)
    }
}
