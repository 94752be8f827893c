pragma ComponentBehavior: Bound

import QtQuick

// A horizontal dotted rule: 2-unit dots 3 units apart.
Item {
    id: line
    property color color: "black"
    implicitHeight: 1
    clip: true

    Row {
        spacing: 3
        Repeater {
            model: Math.max(0, Math.ceil(line.width / 5))
            Rectangle { width: 2; height: line.height; color: line.color }
        }
    }
}
