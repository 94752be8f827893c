import QtQuick
import Korvessa.App

// The second step of the e-mail sign-in: the six-character code, a new code on request,
// and the way back to the address. A focus scope, so that the page passes the focus it
// gets from the stack on to the code field.
FocusScope {
    id: page
    objectName: "verifyEmailScreen"
    property string email
    property string token
    readonly property VerifyEmailScreenState verifyState: screenState

    Rectangle { anchors.fill: parent; color: AppColors.grayFAFAFA }

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
    function colored(text, color) {
        return "<font color=\"" + color + "\">" + escaped(text) + "</font>"
    }

    VerifyEmailScreenState {
        id: screenState
        email: page.email
        token: page.token
        onPasteAccepted: code => codeField.text = code
    }

    Flickable {
        id: scroller
        objectName: "verifyScroller"
        anchors { top: parent.top; left: parent.left; right: parent.right; bottom: backButton.top }
        contentHeight: column.height + Scaled.h(40)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        NumberAnimation {
            id: scrollToEnd
            target: scroller; property: "contentY"; duration: 300; easing.type: Easing.OutQuad
        }

        Column {
            id: column
            x: Scaled.w(16)
            y: Scaled.h(60)
            width: parent.width - 2 * x
            spacing: Scaled.h(28)

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Scaled.w(88); height: width
                source: Assets.image("assets/images/login_logo.png")
                fillMode: Image.PreserveAspectFit
            }

            Rectangle {
                width: parent.width
                height: card.height + Scaled.h(40)
                radius: 16
                color: AppColors.grayEFEFF1

                Column {
                    id: card
                    x: Scaled.w(12); y: Scaled.h(20)
                    width: parent.width - 2 * x
                    spacing: Scaled.h(16)

                    StyledText {
                        textStyle: CommonUtils.fontGeneralSansW400(Scaled.sp(16)).withColor(AppColors.black0A0B0E)
                        text: Translator.translate("Check your email")
                    }

                    StyledText {
                        objectName: "instruction"
                        width: parent.width
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        textFormat: Text.StyledText
                        textStyle: CommonUtils.fontGeneralSansW400(14, 1.3).withColor(AppColors.black0A0B0E)
                        text: page.escaped(Translator.translate("Confirm your email address by entering the six-digit code sent to "))
                              + page.colored(page.email, AppColors.orangeFF6D3A)
                    }

                    Column {
                        width: parent.width
                        spacing: Scaled.h(16)
                        readonly property color ruleColor: Qt.rgba(AppColors.gray5B616E.r, AppColors.gray5B616E.g, AppColors.gray5B616E.b, 125 / 255)

                        DottedLine { width: parent.width; color: parent.ruleColor }
                        CodeCells {
                            id: codeField
                            width: parent.width
                            onLongPressed: screenState.offerPaste()
                        }
                        DottedLine { width: parent.width; color: parent.ruleColor }
                    }

                    StyledText {
                        objectName: "errorSentence"
                        visible: screenState.showsError
                        width: parent.width
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        textFormat: Text.StyledText
                        textStyle: CommonUtils.fontGeneralSansW400(14, 1.3).withColor(AppColors.black0A0B0E)
                        text: page.colored(Translator.translate("Invalid code. "), AppColors.orangeFF6D3A)
                              + page.escaped(Translator.translate("Please verify your email or request a new code."))
                    }

                    Item {
                        objectName: "resendRow"
                        visible: !screenState.showsError
                        width: parent.width
                        height: Math.max(question.height, resendLink.height)

                        StyledText {
                            id: question
                            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                            textStyle: CommonUtils.fontGeneralSansW400(14).withColor(AppColors.gray5B616E)
                            text: Translator.translate("Didn’t get the code?")
                        }
                        // A link while no request or countdown runs.
                        Pressable {
                            id: resendLink
                            objectName: "resendLink"
                            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                            width: resendText.implicitWidth
                            height: resendText.implicitHeight
                            tapMargin: 8
                            enabled: screenState.resendStatus.length === 0
                            Accessible.role: Accessible.Link
                            Accessible.name: resendText.text
                            onClicked: screenState.resend()
                            StyledText {
                                id: resendText
                                anchors.fill: parent
                                textStyle: CommonUtils.fontGeneralSansW400(14).withColor(AppColors.orangeFF6D3A)
                                text: screenState.resendStatus.length > 0 ? screenState.resendStatus : Translator.translate("Resend")
                            }
                        }
                    }
                }
            }
        }
    }

    Connections {
        target: codeField.input
        function onTextChanged() {
            if (codeField.input.text.length === codeField.length)
                codeField.input.focus = false
            screenState.codeChanged(codeField.input.text)
        }
        function onActiveFocusChanged() {
            if (codeField.input.activeFocus)
                scrollDelay.restart()
        }
    }

    // The field and the row under it stay visible above an on-screen keyboard.
    Timer {
        id: scrollDelay
        interval: 500
        onTriggered: {
            scrollToEnd.to = Math.max(0, scroller.contentHeight - scroller.height)
            scrollToEnd.restart()
        }
    }

    Pressable {
        id: backButton
        objectName: "backToLogin"
        anchors { bottom: parent.bottom; left: parent.left; right: parent.right }
        height: Scaled.h(64)
        focusMarkInset: 4
        Accessible.name: backText.text
        onClicked: screenState.backToLogin()
        StyledText {
            id: backText
            anchors.centerIn: parent
            textStyle: CommonUtils.fontGeneralSansW500(14).withColor(AppColors.orangeFF6D3A)
            text: Translator.translate("Back to Login")
        }
    }

    Component.onCompleted: codeField.input.focus = true
}
