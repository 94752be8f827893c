import QtQuick
import Korvessa.App

// A frame with a thin round border holding a flag fetched from its address; empty when
// there is none or it fails to load.
Item {
    id: frame
    property real size: 40
    property alias source: flag.source
    width: size
    height: size

    Image {
        id: flag
        anchors.centerIn: parent
        // The largest square inside the round frame, so that no corner sticks out.
        width: frame.width * 0.72
        height: frame.height * 0.72
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize: Qt.size(frame.width * 2, frame.height * 2)
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 0.5
        border.color: Qt.rgba(AppColors.gray5B616E.r, AppColors.gray5B616E.g, AppColors.gray5B616E.b, 60 / 255)
    }
}
