import QtQuick
import Korvessa.App

// The signed-in account's address and the sign-out; what the tunnel service blocks.
Rectangle {
    id: page
    objectName: "settingScreen"
    color: AppColors.grayFAFAFA

    SettingScreenActions { id: actions }
    readonly property SettingController controller: actions.controller
    readonly property LeakGuardSettings guard: actions.guard
    readonly property ConnectOnStart connectOnStart: actions.connectOnStart
    readonly property OutsideVpnApps outside: actions.outsideApps
    // The section's list is read when it is first opened, not with the screen.
    property bool outsideOpen: false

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
            Image { anchors.centerIn: parent; width: 24; height: 24; sourceSize.width: width; sourceSize.height: height; source: Assets.image("assets/images/ic_arrow_left.svg") }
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

            StyledText {
                objectName: "connectionSectionTitle"
                topPadding: Scaled.h(10)
                textStyle: CommonUtils.fontGeneralSansW500(14).withColor(AppColors.gray424242)
                text: Translator.translate("Connection").toUpperCase()
            }

            Rectangle {
                width: parent.width
                height: switches.height
                radius: 8
                color: "white"

                Column {
                    id: switches
                    width: parent.width

                    SettingSwitch {
                        objectName: "connectOnStartSwitch"
                        width: parent.width
                        label: Translator.translate("Connect when Korvessa VPN starts")
                        checked: page.connectOnStart.enabled
                        onToggled: on => page.connectOnStart.setEnabled(on)
                    }
                    Rectangle { width: parent.width; height: 1; color: AppColors.grayEEEEEE }
                    SettingSwitch {
                        objectName: "blockWithoutVpnSwitch"
                        width: parent.width
                        enabled: page.guard.available
                        label: Translator.translate("Block connections without VPN")
                        checked: page.guard.blockWithoutVpn
                        onToggled: on => page.guard.setBlockWithoutVpn(on)
                    }
                    Rectangle { width: parent.width; height: 1; color: AppColors.grayEEEEEE }
                    SettingSwitch {
                        objectName: "allowLocalNetworkSwitch"
                        width: parent.width
                        enabled: page.guard.available
                        label: Translator.translate("Allow local network")
                        checked: page.guard.allowLocalNetwork
                        onToggled: on => page.guard.setAllowLocalNetwork(on)
                    }
                }
            }

            StyledText {
                objectName: "connectionNote"
                width: parent.width
                wrapMode: Text.WordWrap
                textStyle: CommonUtils.fontGeneralSansW400(13).withColor(AppColors.gray5B616E)
                text: page.guard.available
                      ? Translator.translate("While the VPN is on, nothing leaves outside it. Blocking without VPN keeps it so while disconnected too; the local network lets printers and shares through.")
                      : Translator.translate("The tunnel service is not running")
            }

            StyledText {
                objectName: "outsideSectionTitle"
                topPadding: Scaled.h(10)
                textStyle: CommonUtils.fontGeneralSansW500(14).withColor(AppColors.gray424242)
                text: Translator.translate("Apps outside the VPN").toUpperCase()
            }

            Rectangle {
                width: parent.width
                height: outsideRows.height
                radius: 8
                color: "white"

                Column {
                    id: outsideRows
                    width: parent.width

                    SettingRow {
                        objectName: "outsideToggleRow"
                        width: parent.width
                        tappable: true
                        label: Translator.translate("Choose apps")
                        value: page.outsideOpen ? Translator.translate("Hide") : Translator.translate("Show")
                        onTapped: {
                            page.outsideOpen = !page.outsideOpen
                            if (page.outsideOpen)
                                page.outside.open()
                        }
                    }

                    Item {
                        visible: page.outsideOpen
                        width: parent.width
                        height: visible ? Scaled.h(44) : 0
                        Rectangle { width: parent.width; height: 1; color: AppColors.grayEEEEEE }
                        TextInput {
                            id: searchField
                            objectName: "outsideSearchField"
                            anchors { left: parent.left; leftMargin: Scaled.w(16); right: parent.right; rightMargin: Scaled.w(16); verticalCenter: parent.verticalCenter }
                            activeFocusOnTab: true
                            enabled: page.outside.available
                            Accessible.role: Accessible.EditableText
                            Accessible.name: Translator.translate("Search apps")
                            font: CommonUtils.fontGeneralSansW400(Scaled.sp(14)).font
                            color: AppColors.black0A0B0E
                            clip: true
                            text: page.outside.filter
                            onTextEdited: page.outside.filter = text
                            StyledText {
                                visible: searchField.text.length === 0
                                textStyle: CommonUtils.fontGeneralSansW400(Scaled.sp(14)).withColor(AppColors.gray5B616E)
                                text: Translator.translate("Search apps")
                            }
                        }
                        // The divider marks the field that has the keyboard.
                        Rectangle {
                            anchors { left: searchField.left; right: searchField.right; top: searchField.bottom; topMargin: 2 }
                            height: searchField.activeFocus ? 2 : 1
                            color: searchField.activeFocus ? AppColors.orangeFF6D3A : AppColors.grayEEEEEE
                        }
                    }

                    Repeater {
                        id: appRepeater
                        objectName: "outsideApps"
                        model: page.outsideOpen ? page.outside.apps : null
                        delegate: Column {
                            id: appRow
                            required property string appId
                            required property string name
                            required property string icon
                            required property bool chosen
                            required property bool usable
                            width: parent ? parent.width : 0
                            Rectangle { width: parent.width; height: 1; color: AppColors.grayEEEEEE }
                            SettingSwitch {
                                objectName: "outsideApp_" + appRow.appId
                                width: parent.width
                                enabled: appRow.usable
                                icon: appRow.icon
                                label: appRow.name
                                checked: appRow.chosen
                                onToggled: on => page.outside.setChosen(appRow.appId, on)
                            }
                        }
                    }

                    StyledText {
                        objectName: "outsideEmpty"
                        visible: page.outsideOpen && page.outside.loaded && appRepeater.count === 0
                        width: parent.width
                        padding: Scaled.w(16)
                        textStyle: CommonUtils.fontGeneralSansW400(14).withColor(AppColors.gray5B616E)
                        text: Translator.translate("No app matches")
                    }
                }
            }

            StyledText {
                objectName: "outsideNote"
                width: parent.width
                wrapMode: Text.WordWrap
                textStyle: CommonUtils.fontGeneralSansW400(13).withColor(AppColors.gray5B616E)
                text: !page.outside.available
                      ? Translator.translate("Apps cannot be taken out of the VPN here: ") + page.outside.unavailableReason
                      : Translator.translate("A chosen app connects outside the VPN, and outside its guard too: it works while the tunnel is lost and while \"Block connections without VPN\" is on.")
                        + (page.outside.scopesWatched ? ""
                           : " " + Translator.translate("This desktop does not start apps in systemd user scopes: start a chosen app from \"Launch outside VPN\" in the panel menu, or with korvessa-vpn-exclude."))
            }

            StyledText {
                objectName: "panelNote"
                visible: actions.panelIconMissing
                width: parent.width
                topPadding: Scaled.h(10)
                wrapMode: Text.WordWrap
                textStyle: CommonUtils.fontGeneralSansW400(13).withColor(AppColors.gray5B616E)
                text: Translator.translate("No panel on this desktop shows Korvessa VPN's icon (it needs a panel that shows StatusNotifierItem icons). Open Korvessa VPN from the applications menu to reach this window.")
            }
        }
    }
}
