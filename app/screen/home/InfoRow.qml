import QtQuick
import Korvessa.App

// A label at the left and its value at the right.
Item {
    property string label
    property string value
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight)

    StyledText {
        id: labelText
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        textStyle: CommonUtils.fontGeneralSansW500(16).withColor(AppColors.black323438)
        text: parent.label
    }
    StyledText {
        id: valueText
        objectName: "value"
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        textStyle: CommonUtils.fontGeneralSansW400(16).withColor(AppColors.blue092A39)
        text: parent.value
    }
}
