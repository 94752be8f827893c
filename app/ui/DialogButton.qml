import QtQuick
import Korvessa.App

// A flat text button of a dialog.
Pressable {
    id: button
    property string label
    property textStyle textStyle

    implicitWidth: Math.max(64, text.implicitWidth + 16)
    implicitHeight: 36
    radius: 4
    focusMarkInset: 0
    color: button.pressed ? Qt.rgba(0, 0, 0, 0.08) : "transparent"
    Accessible.name: button.label

    StyledText {
        id: text
        anchors.centerIn: parent
        horizontalAlignment: Text.AlignHCenter
        textStyle: button.textStyle
        text: button.label
    }
}
