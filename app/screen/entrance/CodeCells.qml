pragma ComponentBehavior: Bound

import QtQuick
import Korvessa.App

// The six-cell code field. A hidden text input takes the keys; the cells draw its text.
// A tap focuses it, a long press asks to paste the clipboard.
Item {
    id: cells
    objectName: "codeField"
    property alias text: input.text
    readonly property alias input: input
    readonly property int length: 6
    readonly property real cellSize: Scaled.w(48)
    signal longPressed()

    implicitHeight: cellSize

    TextInput {
        id: input
        objectName: "codeInput"
        width: 1; height: 1
        opacity: 0
        cursorVisible: false
        activeFocusOnTab: true
        Accessible.role: Accessible.EditableText
        Accessible.name: Translator.translate("Code")
        maximumLength: cells.length
        // The numeric layout is only asked for: any character is accepted.
        inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    }

    Repeater {
        model: cells.length
        Rectangle {
            required property int index
            readonly property string glyph: input.text.length > index ? input.text.charAt(index) : ""
            readonly property bool empty: glyph.length === 0 && index !== input.text.length
            // The cell the next character goes to, marked while the field has the keyboard.
            readonly property bool current: input.activeFocus && index === Math.min(input.text.length, cells.length - 1)
            objectName: "codeCell" + index
            x: index * (cells.width - cells.cellSize) / (cells.length - 1)
            width: cells.cellSize; height: cells.cellSize
            radius: Scaled.r(8)
            color: "transparent"
            border.width: current ? 2 : 0.5
            border.color: current ? AppColors.orangeFF6D3A
                        : empty ? Qt.rgba(AppColors.gray5B616E.r, AppColors.gray5B616E.g, AppColors.gray5B616E.b, 125 / 255)
                        : AppColors.gray5B616E

            StyledText {
                id: glyphText
                anchors.centerIn: parent
                textStyle: CommonUtils.fontGeneralSansW400(Scaled.sp(20)).withColor(AppColors.gray5B616E)
                text: parent.glyph
                onTextChanged: if (text.length > 0) fadeIn.restart()
                NumberAnimation { id: fadeIn; target: glyphText; property: "opacity"; from: 0; to: 1; duration: 150 }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: input.forceActiveFocus()
        onPressAndHold: cells.longPressed()
    }
}
