import QtQuick
import Korvessa.App

Rectangle {
    objectName: "splashScreen"
    property SplashScreenState screen
    color: AppColors.orangeFF6D3A

    Image {
        objectName: "splashLogo"
        anchors.centerIn: parent
        source: Assets.image("assets/images/splash_logo.svg")
        sourceSize.width: 160; sourceSize.height: 160
        // Shown once per process: not kept in the picture cache after the splash.
        cache: false
    }
}
