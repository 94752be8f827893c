import QtQuick
import Korvessa.App

Rectangle {
    objectName: "splashScreen"
    property SplashScreenState screen
    color: AppColors.orangeFF6D3A

    // Painted from its shapes, as the maps are: shown once per process, it is kept as no
    // image where the window is drawn in software.
    Picture {
        objectName: "splashLogo"
        anchors.centerIn: parent
        width: 160; height: 160
        source: Assets.url("assets/images/splash_logo.svg")
    }
}
