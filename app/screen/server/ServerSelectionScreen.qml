pragma ComponentBehavior: Bound

import QtQuick
import Korvessa.App

// The list of offered locations; picking one closes it with {"server": location}.
Rectangle {
    id: page
    objectName: "serverSelectionScreen"
    property ServerSelectionScreenState screen
    color: AppColors.grayFAFAFA

    Picture {
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
        source: Assets.url("assets/images/bg_world_map.svg")
    }

    Item {
        id: titleBar
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: Scaled.h(56)

        Pressable {
            id: backButton
            objectName: "backButton"
            // Into the list at its first row in view, or its last one backwards.
            Keys.onTabPressed: list.focusRow(list.indexAt(0, list.contentY + 1))
            Keys.onBacktabPressed: list.focusRow(list.indexAt(0, list.contentY + list.height - 1))
            anchors { left: parent.left; leftMargin: Scaled.w(12); verticalCenter: parent.verticalCenter }
            width: 30; height: 30
            radius: 4
            Accessible.name: Translator.translate("Back")
            onClicked: page.screen.back()
            Image { anchors.centerIn: parent; width: 24; height: 24; sourceSize.width: width; sourceSize.height: height; source: Assets.image("assets/images/ic_arrow_left.svg") }
        }
        StyledText {
            anchors.centerIn: parent
            textStyle: CommonUtils.fontGeneralSansW500(18)
            text: Translator.translate("Locations")
        }
    }

    Rectangle {
        objectName: "locationCard"
        anchors { top: titleBar.bottom; bottom: parent.bottom; left: parent.left; right: parent.right
                  topMargin: Scaled.h(30); bottomMargin: Scaled.h(20); leftMargin: Scaled.w(16); rightMargin: Scaled.w(16) }
        radius: 20
        color: "white"
        clip: true

        ListView {
            id: list
            objectName: "locationList"
            anchors.fill: parent
            anchors.topMargin: 6
            anchors.bottomMargin: 6
            model: page.screen ? page.screen.rows : null
            boundsBehavior: Flickable.StopAtBounds
            // Rows that scroll out wait to show other locations instead of being made
            // anew: less to build while scrolling, and less memory left behind.
            reuseItems: true
            // One row made beyond each edge, so that its flag is asked for before it shows;
            // each row more held costs tens of kilobytes.
            cacheBuffer: Scaled.h(48)
            // The location whose row has the keyboard, kept by its index: a row scrolled
            // out hands the keyboard to the list (so that Space or Enter picks nothing it
            // does not show) and the row that shows that location again takes it back.
            property int keyboardIndex: -1
            property bool restoringKeyboard: false
            onActiveFocusChanged: if (!activeFocus) keyboardIndex = -1
            // Tab and Shift+Tab go from row to row in the list's order (the rows, made
            // and used again as the list scrolls, are in no order as items), and from
            // the first and the last to the back button.
            function focusRow(index: int) {
                if (index < 0 || index >= count) {
                    backButton.forceActiveFocus(Qt.TabFocusReason)
                    return
                }
                positionViewAtIndex(index, ListView.Contain)
                const row = itemAtIndex(index)
                if (row)
                    row.forceActiveFocus(Qt.TabFocusReason)
            }
            // With the keyboard kept for a row scrolled out: on from that row.
            Keys.onTabPressed: focusRow(keyboardIndex >= 0 ? keyboardIndex + 1 : indexAt(0, contentY + 1))
            Keys.onBacktabPressed: focusRow(keyboardIndex >= 0 ? keyboardIndex - 1 : indexAt(0, contentY + height - 1))
            // The rows' memory that was freed goes back to the system each screen
            // scrolled; the allocator would otherwise keep it.
            property real trimmedAt: 0
            onContentYChanged: if (Math.abs(contentY - trimmedAt) >= height) { trimmedAt = contentY; page.screen.giveBackFreedMemory() }
            Accessible.role: Accessible.List
            Accessible.name: Translator.translate("Locations")
            delegate: Pressable {
                id: row
                required property int index
                required property string name
                required property string icon
                required property bool selected
                objectName: "locationRow" + index
                width: ListView.view.width
                height: Scaled.h(48)
                focusMarkInset: 2
                Accessible.role: Accessible.ListItem
                Accessible.name: row.name
                Accessible.selectable: true
                Accessible.selected: row.selected
                onClicked: page.screen.pick(row.index)
                Keys.onTabPressed: list.focusRow(row.index + 1)
                Keys.onBacktabPressed: list.focusRow(row.index - 1)
                // A row reached by the keyboard scrolls into view; one that gets the
                // keyboard back as it scrolls in stays where the scroll puts it.
                onActiveFocusChanged: {
                    if (!activeFocus)
                        return
                    list.keyboardIndex = row.index
                    if (!list.restoringKeyboard)
                        list.positionViewAtIndex(row.index, ListView.Contain)
                }
                function takeKeyboardBack() {
                    if (row.index !== list.keyboardIndex || !list.activeFocus || row.activeFocus)
                        return
                    list.restoringKeyboard = true
                    row.forceActiveFocus()
                    list.restoringKeyboard = false
                }
                // A row waiting to be used again is hidden, out of the Tab order.
                property bool pooled: false
                visible: !pooled
                ListView.onPooled: {
                    if (row.activeFocus) {
                        const kept = list.keyboardIndex
                        row.focus = false
                        list.forceActiveFocus()
                        list.keyboardIndex = kept
                    }
                    row.pooled = true
                }
                ListView.onReused: {
                    row.pooled = false
                    takeKeyboardBack()
                }
                Component.onCompleted: takeKeyboardBack()

                Row {
                    anchors { left: parent.left; right: parent.right; leftMargin: Scaled.w(16); rightMargin: Scaled.w(16); verticalCenter: parent.verticalCenter }
                    spacing: Scaled.w(10)
                    FlagFrame {
                        objectName: "rowFlag"
                        anchors.verticalCenter: parent.verticalCenter
                        size: 30
                        source: row.icon
                    }
                    StyledText {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 30 - 24 - 2 * parent.spacing
                        elide: Text.ElideRight
                        textStyle: CommonUtils.fontGeneralSansW400(16).withColor(AppColors.black0A0B0E)
                        text: row.name
                    }
                    Image {
                        objectName: "checkMark"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24; height: 24
                        sourceSize.width: width; sourceSize.height: height
                        visible: row.selected
                        source: row.selected ? Assets.image("assets/images/ic_check.svg") : ""
                    }
                }
                Rectangle {
                    anchors { bottom: parent.bottom; left: parent.left; right: parent.right }
                    height: 1
                    color: AppColors.grayEFEFF1
                    visible: row.index < list.count - 1
                }
            }
        }
    }
}
