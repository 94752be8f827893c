import QtQuick

// The home screen's texts, connected, in the client's two faces and their sizes, and
// nothing else: no pictures, no network, no bus.
Rectangle {
    color: "#FAFAFA"

    component Line: Text {
        property int weight: 400
        font.family: "Inter"
        font.weight: weight
        font.pixelSize: 16
        color: "#323438"
        verticalAlignment: Text.AlignVCenter
    }

    Column {
        x: 20; y: 72; width: parent.width - 40
        spacing: 12
        Item {
            width: parent.width; height: 24
            Line { weight: 500; text: "IP Address" }
            Line { anchors.right: parent.right; color: "#092A39"; text: "127.0.0.1" }
        }
        Item {
            width: parent.width; height: 24
            Line { weight: 500; text: "Time Elapsed" }
            Line { anchors.right: parent.right; color: "#092A39"; text: "00:12:34" }
        }
    }
    Line { x: 72; y: 520; weight: 500; text: "Germany" }
    Rectangle {
        x: 20; y: 600; width: parent.width - 40; height: 56; radius: 28
        color: "#FF6D3A"
        Line { anchors.centerIn: parent; weight: 500; color: "white"; text: "Disconnect" }
    }
}
