import QtQuick
import Korvessa.App

Rectangle {
    objectName: "splashScreen"
    property QtObject screen
    color: AppColors.orangeFF6D3A

    Image {
        objectName: "splashLogo"
        anchors.centerIn: parent
        source: Assets.url("assets/images/splash_logo.svg")
        sourceSize: Qt.size(160, 160)
    }
}
