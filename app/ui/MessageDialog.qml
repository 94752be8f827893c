import QtQuick
import Korvessa.App

// A modal message or confirmation dialog in the light look. Taps on the barrier do
// nothing; only the buttons close it. While it is up it owns the keyboard: Tab moves
// between its buttons, Escape is "Close" or "Cancel", and no key reaches the screen below.
FocusScope {
    id: dialog
    objectName: "messageDialog"
    anchors.fill: parent

    property DialogRequest request
    Accessible.role: Accessible.Dialog
    Accessible.name: request ? request.title : ""
    Accessible.description: request ? request.message : ""
    // Where the keyboard goes back to when the dialog closes.
    property Item returnFocus

    Keys.onEscapePressed: dialog.request.dismiss()
    // Back to the buttons when a tap elsewhere took the keyboard from them.
    Keys.onTabPressed: dismissButton.forceActiveFocus()
    Keys.onBacktabPressed: dismissButton.forceActiveFocus()
    Keys.onPressed: event => event.accepted = true
    Keys.onReleased: event => event.accepted = true
    // At once, so that a key pressed right after the dialog opened is already its own.
    Component.onCompleted: dismissButton.forceActiveFocus()

    Rectangle {
        id: barrier
        objectName: "dialogBarrier"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.54)
        opacity: 0
        Component.onCompleted: opacity = 1
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

        MouseArea {
            anchors.fill: parent
            // Swallows the tap: the dialog stays open.
        }
    }

    Rectangle {
        id: card
        objectName: "dialogCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 560)
        height: column.implicitHeight
        radius: 4
        color: "white"
        scale: 0.95
        Component.onCompleted: scale = 1
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

        Column {
            id: column
            width: parent.width

            Item { width: 1; height: 24 }

            StyledText {
                objectName: "dialogTitle"
                x: 24
                width: parent.width - 48
                textStyle: CommonUtils.fontGeneralSansW600()
                text: dialog.request ? dialog.request.title : ""
                wrapMode: Text.Wrap
            }

            Item { width: 1; height: 20 }

            StyledText {
                objectName: "dialogMessage"
                x: 24
                width: parent.width - 48
                textStyle: CommonUtils.fontGeneralSansW400(14, 1.3)
                textFormat: dialog.request && dialog.request.richText ? Text.StyledText : Text.PlainText
                text: !dialog.request ? ""
                    : dialog.request.richText ? "<br>" + dialog.request.message + "<br>"
                    : "\n" + dialog.request.message + "\n"
                wrapMode: Text.Wrap
                maximumLineCount: 100
                elide: Text.ElideRight
            }

            Item { width: 1; height: 24 }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 8
                spacing: 8

                DialogButton {
                    id: dismissButton
                    objectName: dialog.request && dialog.request.twoButtons ? "dialogCancel" : "dialogClose"
                    label: dialog.request ? dialog.request.cancelText : ""
                    textStyle: CommonUtils.fontGeneralSansW400(13)
                    onClicked: dialog.request.dismiss()
                    KeyNavigation.tab: confirmButton.visible ? confirmButton : dismissButton
                    KeyNavigation.backtab: confirmButton.visible ? confirmButton : dismissButton
                }

                DialogButton {
                    id: confirmButton
                    objectName: "dialogConfirm"
                    visible: dialog.request ? dialog.request.twoButtons : false
                    label: dialog.request ? dialog.request.confirmText : ""
                    textStyle: dialog.request ? dialog.request.confirmStyle : CommonUtils.fontGeneralSansW400(13)
                    onClicked: dialog.request.confirm()
                    KeyNavigation.tab: dismissButton
                    KeyNavigation.backtab: dismissButton
                }
            }

            Item { width: 1; height: 8 }
        }
    }
}
