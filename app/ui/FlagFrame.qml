import QtQuick
import Korvessa.App

// A frame with a thin round border holding a flag fetched from its address, cut to the
// circle; empty when there is none or it fails to load.
Item {
    id: frame
    property real size: 40
    property alias source: flag.source
    readonly property alias status: flag.status
    width: size
    height: size

    RoundPicture {
        id: flag
        objectName: "flagPicture"
        anchors.fill: parent
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 0.5
        border.color: Qt.rgba(AppColors.gray5B616E.r, AppColors.gray5B616E.g, AppColors.gray5B616E.b, 60 / 255)
    }
}
