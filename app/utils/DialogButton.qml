import QtQuick
import Korvessa.App

// A flat text button of a dialog.
Rectangle {
    id: button
    property string label
    property var textStyle
    signal clicked()

    implicitWidth: Math.max(64, text.implicitWidth + 16)
    implicitHeight: 36
    radius: 4
    color: area.pressed ? Qt.rgba(0, 0, 0, 0.08) : "transparent"

    StyledText {
        id: text
        anchors.centerIn: parent
        horizontalAlignment: Text.AlignHCenter
        textStyle: button.textStyle
        text: button.label
    }

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
