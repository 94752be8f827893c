import QtQuick
import Korvessa.App

// A settings row with a switch at its right end: the whole row turns it (click, Space,
// Enter), and a screen reader hears a check box with its state.
Pressable {
    id: row
    property string label
    property bool checked: false
    // An icon before the label (an app's), none when empty.
    property string icon
    signal toggled(bool on)
    // A label too long for one line takes two, and the row grows with it.
    height: Math.max(Scaled.h(52), labelText.implicitHeight + Scaled.h(20))
    focusMarkInset: 2
    Accessible.role: Accessible.CheckBox
    Accessible.name: row.label
    Accessible.checkable: true
    Accessible.checked: row.checked
    onClicked: row.toggled(!row.checked)
    opacity: enabled ? 1 : 0.5

    Image {
        id: iconImage
        objectName: "icon"
        visible: row.icon.length > 0
        anchors { left: parent.left; leftMargin: Scaled.w(16); verticalCenter: parent.verticalCenter }
        width: visible ? 24 : 0; height: 24
        sourceSize.width: 24; sourceSize.height: 24
        asynchronous: true
        source: row.icon
    }
    StyledText {
        id: labelText
        objectName: "label"
        anchors { left: iconImage.right; leftMargin: iconImage.visible ? Scaled.w(12) : 0; right: track.left; rightMargin: Scaled.w(12); verticalCenter: parent.verticalCenter }
        wrapMode: Text.WordWrap
        maximumLineCount: 2
        elide: Text.ElideRight
        textStyle: CommonUtils.fontGeneralSansW400(16).withColor(AppColors.gray424242)
        text: row.label
    }
    Rectangle {
        id: track
        objectName: "switch"
        anchors { right: parent.right; rightMargin: Scaled.w(16); verticalCenter: parent.verticalCenter }
        width: 44; height: 26
        radius: height / 2
        color: row.checked ? AppColors.orangeFF6D3A : AppColors.grayEEEEEE
        Behavior on color { ColorAnimation { duration: 150 } }
        Rectangle {
            width: 22; height: 22
            radius: width / 2
            y: 2
            x: row.checked ? parent.width - width - 2 : 2
            color: "white"
            Behavior on x { NumberAnimation { duration: 150 } }
        }
    }
}
