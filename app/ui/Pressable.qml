import QtQuick
import Korvessa.App

// A control that a tap presses, and Space or Enter while it has the keyboard, and a
// screen reader's press action. Tab and Shift+Tab reach it, and a ring marks it while it
// has the keyboard. Give it Accessible.name; Accessible.role is a button unless set.
Rectangle {
    id: control
    signal clicked()
    readonly property alias pressed: area.pressed
    // How far the tappable area reaches beyond the control (small icons).
    property real tapMargin: 0
    // Where the ring sits: outside the control (negative) or inside it.
    property real focusMarkInset: -3

    color: "transparent"
    activeFocusOnTab: enabled
    Accessible.role: Accessible.Button
    Accessible.focusable: true
    Accessible.onPressAction: if (control.enabled) control.clicked()
    Keys.onSpacePressed: control.clicked()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    MouseArea {
        id: area
        anchors.fill: parent
        anchors.margins: -control.tapMargin
        onClicked: control.clicked()
    }

    Rectangle {
        objectName: "focusMark"
        z: 1
        anchors.fill: parent
        anchors.margins: control.focusMarkInset
        radius: control.radius > 0 ? control.radius - control.focusMarkInset : 0
        color: "transparent"
        border.width: 2
        border.color: AppColors.blue092A39
        visible: control.activeFocus
    }
}
