import QtQuick
import Korvessa.App

// An empty box scaledHeight(size) high.
Item {
    property real size: 0
    implicitWidth: 0
    implicitHeight: Scaled.h(size)
}
