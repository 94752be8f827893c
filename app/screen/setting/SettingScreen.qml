import QtQuick
import Korvessa.App

// The signed-in account's address and the sign-out.
Rectangle {
    id: page
    objectName: "settingScreen"
    color: AppColors.grayFAFAFA

    SettingScreenActions { id: actions }
    readonly property SettingController controller: actions.controller

    Rectangle {
        id: topBar
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: Scaled.h(56)
        color: "white"

        Pressable {
            objectName: "backButton"
            anchors { left: parent.left; leftMargin: Scaled.w(12); verticalCenter: parent.verticalCenter }
            width: 30; height: 30
            radius: 4
            Accessible.name: Translator.translate("Back")
            onClicked: Navigator.back()
            Image { anchors.centerIn: parent; width: 24; height: 24; source: Assets.url("assets/images/ic_arrow_left.svg") }
        }
        StyledText {
            anchors.centerIn: parent
            textStyle: CommonUtils.fontGeneralSansW500(18)
            text: Translator.translate("Setting")
        }
    }

    Flickable {
        anchors { top: topBar.bottom; bottom: parent.bottom; left: parent.left; right: parent.right }
        contentHeight: body.height + Scaled.h(40)
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: body
            x: Scaled.w(16)
            y: Scaled.h(20)
            width: parent.width - 2 * x
            spacing: Scaled.h(10)

            StyledText {
                objectName: "sectionTitle"
                textStyle: CommonUtils.fontGeneralSansW500(14).withColor(AppColors.gray424242)
                text: Translator.translate("Account Settings").toUpperCase()
            }

            Rectangle {
                width: parent.width
                height: rows.height
                radius: 8
                color: "white"

                Column {
                    id: rows
                    width: parent.width

                    SettingRow {
                        objectName: "emailRow"
                        width: parent.width
                        label: Translator.translate("Email")
                        value: page.controller ? page.controller.email : ""
                    }
                    Rectangle { width: parent.width; height: 1; color: AppColors.grayEEEEEE }
                    SettingRow {
                        objectName: "logoutRow"
                        width: parent.width
                        label: Translator.translate("Logout")
                        onTapped: actions.logout()
                        tappable: true
                    }
                }
            }
        }
    }
}
