import QtQuick
import Korvessa.App

// Text in one of the CommonUtils styles; lineHeight is a multiple of the font size.
Text {
    property textStyle textStyle: CommonUtils.fontGeneralSansW400(14)

    font: textStyle.font
    color: textStyle.color
    lineHeightMode: Text.FixedHeight
    lineHeight: textStyle.size * textStyle.lineHeight
    verticalAlignment: Text.AlignVCenter
}
