import QtQuick
import Korvessa.App

// The route "loading_route": dims the whole window and swallows every tap and every key.
FocusScope {
    id: overlay
    objectName: "loadingOverlay"
    anchors.fill: parent

    property string title: ""
    Accessible.role: Accessible.Animation
    Accessible.name: title.length > 0 ? title : Translator.translate("Loading")
    // Where the keyboard goes back to when the overlay closes.
    property Item returnFocus

    Keys.onPressed: event => event.accepted = true
    Keys.onReleased: event => event.accepted = true
    // At once: a second Enter right after the first must not reach the screen below.
    Component.onCompleted: {
        forceActiveFocus()
        opacity = 1
    }

    opacity: 0
    Behavior on opacity { NumberAnimation { duration: 300 } }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.54)
    }

    MouseArea {
        objectName: "loadingOverlayInput"
        anchors.fill: parent
        hoverEnabled: true
        // Every tap ends here and does nothing.
    }

    Rectangle {
        objectName: "loadingBox"
        anchors.centerIn: parent
        width: Scaled.h(100)
        height: Scaled.h(100)
        radius: 8
        color: Qt.rgba(0, 0, 0, 130 / 255)

        Column {
            anchors.centerIn: parent
            width: parent.width

            Spinner {
                objectName: "loadingSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                size: 50
            }

            VerticalGap { size: 10; visible: overlay.title.length > 0 }

            StyledText {
                objectName: "loadingTitle"
                visible: overlay.title.length > 0
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textStyle: CommonUtils.fontGeneralSansW400(Scaled.sp(14)).withColor("white")
                text: overlay.title
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            VerticalGap { size: 5 }
        }
    }
}
