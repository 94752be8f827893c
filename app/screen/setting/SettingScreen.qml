import QtQuick
import Korvessa.App

// The settings route; its account section arrives with the settings screen itself.
Rectangle {
    id: page
    objectName: "settingScreen"
    color: AppColors.grayFAFAFA

    Item {
        objectName: "backButton"
        anchors { left: parent.left; leftMargin: Scaled.w(12); top: parent.top; topMargin: Scaled.h(13) }
        width: 30; height: 30
        Image { anchors.centerIn: parent; width: 24; height: 24; source: Assets.url("assets/images/ic_arrow_left.svg") }
        MouseArea { anchors.fill: parent; onClicked: Navigator.back() }
    }
    StyledText {
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: Scaled.h(18) }
        textStyle: CommonUtils.fontGeneralSansW500(18)
        text: Translator.translate("Setting")
    }
}
