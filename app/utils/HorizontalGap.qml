import QtQuick
import Korvessa.App

// An empty box scaledWidth(size) wide.
Item {
    property real size: 0
    implicitWidth: Scaled.w(size)
    implicitHeight: 0
}
