pragma ComponentBehavior: Bound

import QtQuick

// Twelve white dots on a circle that fade one after another, one cycle in 1200 ms.
Item {
    id: spinner
    property real size: 50
    property color color: "white"
    property real phase // 0 to 1 over one cycle, driven by the animation below

    width: size
    height: size

    NumberAnimation on phase {
        from: 0; to: 1
        duration: 1200
        loops: Animation.Infinite
        running: spinner.visible
    }

    Repeater {
        model: 12
        Rectangle {
            required property int index
            readonly property real dot: spinner.size * 0.15
            readonly property real angle: index * Math.PI / 6
            width: dot
            height: dot
            radius: dot / 2
            color: spinner.color
            x: spinner.size / 2 + Math.sin(angle) * (spinner.size - dot) / 2 - dot / 2
            y: spinner.size / 2 - Math.cos(angle) * (spinner.size - dot) / 2 - dot / 2
            // The dot at the current position is brightest; the ones behind it fade out.
            opacity: 1 - ((spinner.phase * 12 - index + 12) % 12) / 12
        }
    }
}
