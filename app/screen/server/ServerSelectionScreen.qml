pragma ComponentBehavior: Bound

import QtQuick
import Korvessa.App

// The list of offered locations; picking one closes it with {"server": location}.
Rectangle {
    id: page
    objectName: "serverSelectionScreen"
    property ServerSelectionScreenState screen
    color: AppColors.grayFAFAFA

    Image {
        anchors { top: parent.top; left: parent.left; right: parent.right }
        fillMode: Image.PreserveAspectFit
        source: Assets.image("assets/images/bg_world_map.svg")
        // In the item's own units: Qt draws it at the screen's pixel ratio itself.
        sourceSize.width: width
    }

    Item {
        id: titleBar
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: Scaled.h(56)

        Pressable {
            objectName: "backButton"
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
                // A row reached by the keyboard scrolls into view.
                onActiveFocusChanged: if (activeFocus) ListView.view.positionViewAtIndex(row.index, ListView.Contain)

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
                        source: Assets.image("assets/images/ic_check.svg")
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
