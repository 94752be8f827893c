import QtQuick
import Korvessa.App

// The code screen's route; the code entry arrives with the code screen itself.
Rectangle {
    id: page
    objectName: "verifyEmailScreen"
    property string email
    property string token
    color: AppColors.grayFAFAFA

    Column {
        anchors.centerIn: parent
        width: parent.width - Scaled.w(40)
        spacing: Scaled.h(16)
        StyledText {
            textStyle: CommonUtils.fontGeneralSansW500(Scaled.sp(20)).withColor(AppColors.black0A0B0E)
            text: Translator.translate("Check your email")
        }
        StyledText {
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: CommonUtils.fontGeneralSansW400(Scaled.sp(14), 1.3).withColor(AppColors.gray5B616E)
            text: Translator.translate("Confirm your email address by entering the six-digit code sent to ") + page.email
        }
        StyledText {
            objectName: "backToLogin"
            textStyle: CommonUtils.fontGeneralSansW500(Scaled.sp(14)).withColor(AppColors.orangeFF6D3A)
            text: Translator.translate("Back to Login")
            MouseArea { anchors.fill: parent; onClicked: Navigator.back() }
        }
    }
}
