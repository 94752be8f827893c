import QtQuick
import Korvessa.App

// A settings row: the label at the left, an optional value at the right end. A tappable
// row is a button (Tab, Space, Enter); the others are text a screen reader reads.
Pressable {
    id: row
    property string label
    property string value
    property bool tappable: false
    signal tapped()
    height: Scaled.h(52)
    focusMarkInset: 2
    activeFocusOnTab: row.tappable
    Accessible.role: row.tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: row.value.length > 0 ? row.label + ", " + row.value : row.label
    onClicked: if (row.tappable) row.tapped()

    StyledText {
        id: labelText
        objectName: "label"
        anchors { left: parent.left; leftMargin: Scaled.w(16); verticalCenter: parent.verticalCenter }
        textStyle: CommonUtils.fontGeneralSansW400(16).withColor(AppColors.gray424242)
        text: row.label
    }
    StyledText {
        objectName: "value"
        anchors { right: parent.right; rightMargin: Scaled.w(16); verticalCenter: parent.verticalCenter }
        // Within the row beside the label; a long address loses its middle.
        width: Math.max(0, Math.min(implicitWidth, row.width - labelText.x - labelText.width - 2 * Scaled.w(16)))
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideMiddle
        textStyle: CommonUtils.fontGeneralSansW400(16).withColor(AppColors.gray424242)
        text: row.value
    }
}
