import QtQuick
import Korvessa.App

// The main screen: server address, elapsed time, the chosen country and the one button.
Rectangle {
    id: home
    objectName: "homeScreen"
    // The root route hands in its screen object; a screen opened by replacing every
    // route makes its own.
    property HomeScreenState screen: HomeScreenState {}
    readonly property vpnDisplayObject display: screen.display
    // The tunnel's stage (a VpnStage.Stage), from which the look below is chosen.
    readonly property int stage: screen.stage
    readonly property bool stageKnown: screen.stageKnown
    // The look moves from one stage to the next (the arrow fades, the country slides to
    // the middle) only once the screen has shown where the tunnel stands: the first stage
    // the tunnel service tells, a tunnel found up at a start, is there at once, as a
    // connected screen looks, not caught halfway.
    property bool lookMoves: false
    color: AppColors.grayFAFAFA

    // Once the event that brought the first stage is done with.
    Timer {
        id: lookSettles
        interval: 0
        onTriggered: home.lookMoves = true
    }
    function settleLook() {
        if (stageKnown)
            lookSettles.start();
    }
    onStageKnownChanged: settleLook()
    Component.onCompleted: settleLook()

    // The look of each stage, in one place: a tunnel that is up (or on its way back)
    // offers Disconnect and centres its country; a lost one shows the notice that its
    // traffic is blocked; another user's leaves the button greyed out. Any other stage
    // keeps the look the items have below: Connect.
    states: [
        State {
            name: "up"
            when: home.stage === VpnStage.Stage.connected || home.stage === VpnStage.Stage.reconnect
            PropertyChanges { target: actionButton; color: AppColors.orangeF55545 }
            PropertyChanges { target: actionIcon; source: Assets.image("assets/images/ic_disconnect.svg") }
            PropertyChanges { target: actionTitle; text: Translator.translate("Disconnect") }
            PropertyChanges { target: group; centered: true }
            PropertyChanges { target: locationArrow; opacity: 0 }
        },
        State {
            name: "lost"
            when: home.stage === VpnStage.Stage.connectionLost
            PropertyChanges { target: blockedNotice; visible: true }
        },
        State {
            name: "elsewhere"
            when: home.stage === VpnStage.Stage.inUseElsewhere
            PropertyChanges { target: actionButton; enabled: false }
        }
    ]

    Item {
        id: titleBar
        anchors { top: parent.top; left: parent.left; right: parent.right; leftMargin: Scaled.w(20); rightMargin: Scaled.w(20) }
        height: Scaled.h(64)

        Image {
            objectName: "navLogo"
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            width: Scaled.w(140)
            fillMode: Image.PreserveAspectFit
            source: Assets.image("assets/images/nav_logo.svg")
            // In the item's own units: Qt draws it at the screen's pixel ratio itself.
            sourceSize.width: width
        }

        Pressable {
            objectName: "menuButton"
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            width: 28; height: 28
            tapMargin: 8
            Accessible.name: Translator.translate("Setting")
            onClicked: home.screen.openSettings()
            Image {
                anchors.fill: parent
                source: Assets.image("assets/images/ic_menu.svg")
                sourceSize.width: width; sourceSize.height: height
            }
        }
    }

    Column {
        id: rows
        anchors { top: titleBar.bottom; left: parent.left; right: parent.right; leftMargin: Scaled.w(20); rightMargin: Scaled.w(20); topMargin: Scaled.h(8) }
        spacing: Scaled.h(12)

        InfoRow {
            objectName: "ipAddressRow"
            width: parent.width
            label: Translator.translate("IP Address")
            value: home.display.ipAddress
        }
        InfoRow {
            objectName: "timeElapsedRow"
            width: parent.width
            label: Translator.translate("Time Elapsed")
            value: home.display.timeElapsedString
        }

        // The tunnel went by itself: nothing leaves outside it until the user says.
        Rectangle {
            id: blockedNotice
            objectName: "blockedNotice"
            visible: false
            width: parent.width
            height: visible ? notice.height + Scaled.h(24) : 0
            radius: Scaled.r(12)
            color: "white"
            border.color: AppColors.orangeF55545
            Accessible.role: Accessible.AlertMessage
            Accessible.name: noticeText.text

            Column {
                id: notice
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: Scaled.w(14); rightMargin: Scaled.w(14) }
                spacing: Scaled.h(8)
                StyledText {
                    id: noticeText
                    objectName: "blockedNoticeText"
                    width: parent.width
                    wrapMode: Text.WordWrap
                    textStyle: CommonUtils.fontGeneralSansW400(Scaled.sp(14)).withColor(AppColors.black323438)
                    text: Translator.translate("The connection was lost. Traffic is blocked until you connect again or disconnect.")
                }
                Pressable {
                    objectName: "unblockButton"
                    enabled: blockedNotice.visible
                    width: unblockText.implicitWidth + Scaled.w(24)
                    height: Scaled.h(36)
                    radius: Scaled.r(18)
                    color: AppColors.grayEFEFF1
                    Accessible.name: unblockText.text
                    onClicked: home.screen.disconnectLostTunnel()
                    StyledText {
                        id: unblockText
                        anchors.centerIn: parent
                        textStyle: CommonUtils.fontGeneralSansW500(Scaled.sp(14)).withColor(AppColors.orangeF55545)
                        text: Translator.translate("Disconnect")
                    }
                }
            }
        }
    }

    // The map takes the height the other items leave and the full width of the window,
    // scaled to that width; what does not fit in height is cut at top and bottom.
    Item {
        id: mapArea
        anchors { top: rows.bottom; bottom: locationButton.top; left: parent.left; right: parent.right; topMargin: Scaled.h(12); bottomMargin: Scaled.h(12) }
        clip: true

        // Drawn at the size it is shown, never larger than the window.
        Picture {
            id: map
            objectName: "mapImage"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
            source: home.display.countryMap ? home.display.countryMap : Assets.url("assets/images/bg_world_map.svg")
        }
    }

    Pressable {
        id: locationButton
        objectName: "locationButton"
        readonly property bool shown: home.display.countryCode.length > 0 || home.display.countryName.length > 0
        visible: shown
        enabled: shown
        Accessible.name: locationName.text
        Accessible.description: Translator.translate("Locations")
        onClicked: home.screen.openLocations()
        anchors { bottom: actionButton.top; left: parent.left; right: parent.right; leftMargin: Scaled.w(20); rightMargin: Scaled.w(20); bottomMargin: shown ? Scaled.h(18) : 0 }
        height: shown ? Scaled.h(64) : 0
        radius: Scaled.r(27)
        color: "white"

        Row {
            id: group
            objectName: "locationGroup"
            property bool centered: false
            // On its way from the left (0) to the middle (1): only a change of stage moves
            // it, a name that grows or shrinks keeps it where it belongs.
            property real centring: centered ? 1 : 0
            anchors.verticalCenter: parent.verticalCenter
            x: Scaled.w(12) + centring * ((parent.width - width) / 2 - Scaled.w(12))
            spacing: Scaled.w(8)
            Behavior on centring {
                enabled: home.lookMoves
                NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
            }

            FlagFrame {
                objectName: "locationFlag"
                size: 40
                source: home.display.countryIcon
            }
            StyledText {
                id: locationName
                objectName: "locationName"
                anchors.verticalCenter: parent.verticalCenter
                textStyle: CommonUtils.fontGeneralSansW500(Scaled.sp(16)).withColor(AppColors.black323438)
                text: home.display.countryName
            }
        }

        Image {
            id: locationArrow
            objectName: "locationArrow"
            anchors { right: parent.right; rightMargin: Scaled.w(16); verticalCenter: parent.verticalCenter }
            width: 24; height: 24
            sourceSize.width: width; sourceSize.height: height
            source: Assets.image("assets/images/ic_arrow_right.svg")
            opacity: 1
            Behavior on opacity {
                enabled: home.lookMoves
                NumberAnimation { duration: 300 }
            }
        }

    }

    Pressable {
        id: actionButton
        objectName: "actionButton"
        opacity: enabled ? 1 : 0.5
        Accessible.name: actionTitle.text
        onClicked: home.screen.connectToVPN()
        anchors { bottom: parent.bottom; left: parent.left; right: parent.right; leftMargin: Scaled.w(20); rightMargin: Scaled.w(20); bottomMargin: Scaled.h(40) }
        height: Scaled.h(64)
        radius: Scaled.r(27)
        color: AppColors.orangeFF6D3A

        Row {
            anchors.centerIn: parent
            spacing: Scaled.w(8)
            Image {
                id: actionIcon
                objectName: "actionIcon"
                anchors.verticalCenter: parent.verticalCenter
                width: 24; height: 24
                sourceSize.width: width; sourceSize.height: height
                source: Assets.image("assets/images/ic_connect.svg")
            }
            StyledText {
                id: actionTitle
                objectName: "actionTitle"
                anchors.verticalCenter: parent.verticalCenter
                textStyle: CommonUtils.fontGeneralSansW500(Scaled.sp(16)).withColor("white")
                text: Translator.translate("Connect")
            }
        }
    }
}
