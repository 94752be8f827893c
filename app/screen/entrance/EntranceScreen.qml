import QtQuick
import Korvessa.App

// The first screen without a session: Google, or a code sent to an e-mail address. A
// focus scope whose e-mail field has the keyboard when the screen opens.
FocusScope {
    id: page
    objectName: "entranceScreen"
    focus: true
    // The root route hands in its screen object; a screen opened by replacing every
    // route makes its own.
    property EntranceScreenState screen
    Component { id: ownScreen; EntranceScreenState {} }
    Component.onCompleted: if (!screen) screen = ownScreen.createObject(page)

    Rectangle { anchors.fill: parent; color: AppColors.grayFAFAFA }

    Flickable {
        anchors.fill: parent
        contentHeight: column.height + Scaled.h(40)
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            x: Scaled.w(20)
            y: Scaled.h(60)
            width: parent.width - 2 * x
            spacing: Scaled.h(28)

            Image {
                objectName: "loginLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Scaled.w(88); height: width
                source: Assets.image("assets/images/login_logo.png")
                fillMode: Image.PreserveAspectFit
            }

            Rectangle {
                objectName: "signInCard"
                width: parent.width
                height: card.height + Scaled.h(40)
                radius: 16
                color: AppColors.grayEFEFF1

                Column {
                    id: card
                    x: Scaled.w(16); y: Scaled.h(20)
                    width: parent.width - 2 * x
                    spacing: Scaled.h(18)

                    StyledText {
                        textStyle: CommonUtils.fontGeneralSansW400(Scaled.sp(16)).withColor(AppColors.black0A0B0E)
                        text: Translator.translate("Sign In")
                    }

                    Pressable {
                        objectName: "googleButton"
                        width: parent.width; height: Scaled.h(48)
                        radius: 12
                        color: "white"
                        Accessible.name: googleLabel.text
                        onClicked: page.screen.signInWithGoogle()
                        Row {
                            anchors.centerIn: parent
                            spacing: Scaled.w(8)
                            Image { anchors.verticalCenter: parent.verticalCenter; width: 20; height: 20; sourceSize.width: width; sourceSize.height: height; source: Assets.image("assets/images/ic_gg.svg") }
                            StyledText {
                                id: googleLabel
                                anchors.verticalCenter: parent.verticalCenter
                                textStyle: CommonUtils.fontGeneralSansW500(Scaled.sp(12)).withColor(AppColors.gray5B616E)
                                text: Translator.translate("Sign in with Google")
                            }
                        }
                    }

                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: Scaled.w(10)
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Scaled.w(60); height: 1
                            gradient: Gradient { orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: "transparent" }
                                GradientStop { position: 1; color: AppColors.gray5B616E } }
                        }
                        StyledText {
                            textStyle: CommonUtils.fontGeneralSansW400(Scaled.sp(12)).withColor(AppColors.gray5B616E)
                            text: Translator.translate("or").toUpperCase()
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Scaled.w(60); height: 1
                            gradient: Gradient { orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: AppColors.gray5B616E }
                                GradientStop { position: 1; color: "transparent" } }
                        }
                    }

                    Column {
                        width: parent.width
                        spacing: Scaled.h(6)
                        StyledText {
                            textStyle: CommonUtils.fontGeneralSansW500(Scaled.sp(11)).withColor(Qt.rgba(AppColors.gray5B616E.r, AppColors.gray5B616E.g, AppColors.gray5B616E.b, 102 / 255))
                            text: Translator.translate("Email").toUpperCase()
                        }
                        TextInput {
                            id: emailField
                            objectName: "emailField"
                            focus: true
                            activeFocusOnTab: true
                            Accessible.role: Accessible.EditableText
                            Accessible.name: Translator.translate("Email")
                            width: parent.width
                            font: CommonUtils.fontGeneralSansW400(Scaled.sp(14)).font
                            color: AppColors.black0A0B0E
                            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                            text: page.screen ? page.screen.email : ""
                            onTextEdited: if (page.screen) page.screen.email = text
                            onAccepted: page.screen.doSignIn()
                            clip: true
                            StyledText {
                                visible: emailField.text.length === 0
                                textStyle: CommonUtils.fontGeneralSansW400(Scaled.sp(14)).withColor(Qt.rgba(AppColors.gray5B616E.r, AppColors.gray5B616E.g, AppColors.gray5B616E.b, 191 / 255))
                                text: "name@example.com"
                            }
                        }
                        // The divider marks the field that has the keyboard.
                        Rectangle {
                            objectName: "emailDivider"
                            width: parent.width
                            height: emailField.activeFocus ? 2 : 1
                            color: emailField.activeFocus ? AppColors.orangeFF6D3A : Qt.rgba(AppColors.gray5B616E.r, AppColors.gray5B616E.g, AppColors.gray5B616E.b, 0.3)
                        }
                    }

                    Pressable {
                        objectName: "signInButton"
                        width: parent.width; height: Scaled.h(54)
                        radius: 14
                        color: AppColors.orangeFF6D3A
                        Accessible.name: signInLabel.text
                        onClicked: page.screen.doSignIn()
                        StyledText {
                            id: signInLabel
                            anchors.centerIn: parent
                            textStyle: CommonUtils.fontGeneralSansW500(Scaled.sp(13)).withColor("white")
                            text: Translator.translate("Sign In with Email")
                        }
                    }
                }
            }
        }
    }
}
