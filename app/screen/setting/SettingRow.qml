import QtQuick
import Korvessa.App

// A settings row: the label at the left, an optional value at the right end.
Item {
    id: row
    property string label
    property string value
    property bool tappable: false
    signal tapped()
    height: Scaled.h(52)

    StyledText {
        anchors { left: parent.left; leftMargin: Scaled.w(16); verticalCenter: parent.verticalCenter }
        textStyle: CommonUtils.fontGeneralSansW400(16).withColor(AppColors.gray424242)
        text: row.label
    }
    StyledText {
        objectName: "value"
        anchors { right: parent.right; rightMargin: Scaled.w(16); verticalCenter: parent.verticalCenter }
        textStyle: CommonUtils.fontGeneralSansW400(16).withColor(AppColors.gray424242)
        text: row.value
    }
    MouseArea {
        anchors.fill: parent
        enabled: row.tappable
        onClicked: row.tapped()
    }
}
