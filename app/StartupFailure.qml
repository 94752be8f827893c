import QtQuick
import Korvessa.App

// Shown in place of the root view when a start-up step failed: the window still appears,
// says so, and closing it ends the program. The failed step is named in the log.
Rectangle {
    objectName: "startupFailure"
    color: AppColors.orangeFF6D3A

    Column {
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 24

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: Assets.image("assets/images/splash_logo.svg")
            sourceSize.width: 120; sourceSize.height: 120
        }

        Text {
            objectName: "startupFailureMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: "white"
            font.family: "General Sans"
            font.weight: Font.Medium
            font.pixelSize: 16
            text: Translator.translate("Korvessa VPN could not start. Close this window and try again.")
        }
    }
}
