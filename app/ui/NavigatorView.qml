import QtQuick
import QtQuick.Controls.Basic
import Korvessa.App

// Draws the Navigator's stack: pages in a StackView, dialogs and the loading overlay in
// a layer above them.
Item {
    id: view
    objectName: "navigatorView"

    readonly property int pushDuration: 350
    readonly property int replaceDuration: 300

    function operationFor(route) {
        return route.transition === Route.Immediate ? StackView.Immediate : StackView.PushTransition
    }

    function createOverlay(route) {
        const component = Qt.createComponent(route.source)
        if (component.status !== Component.Ready) {
            console.warn("route " + route.name + " could not be built: " + component.errorString())
            return
        }
        // A dialog or the overlay takes the keyboard as it is made and hands it back
        // to whatever had it when it closes.
        const properties = Object.assign({ returnFocus: view.Window.activeFocusItem }, route.properties)
        route.item = component.createObject(overlays, properties)
    }

    // The keyboard goes to the page on top unless a dialog or the overlay holds it.
    function focusPages() {
        for (let i = 0; i < overlays.children.length; ++i)
            if (overlays.children[i].visible)
                return
        pages.forceActiveFocus()
    }

    StackView {
        id: pages
        objectName: "pageStack"
        anchors.fill: parent

        pushEnter: Transition {
            ParallelAnimation {
                NumberAnimation { property: "x"; from: pages.width; to: 0; duration: view.pushDuration; easing.type: Easing.OutQuad }
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: view.pushDuration; easing.type: Easing.OutQuad }
            }
        }
        pushExit: Transition {
            PauseAnimation { duration: view.pushDuration }
        }
        popEnter: Transition {
            PauseAnimation { duration: view.pushDuration }
        }
        popExit: Transition {
            ParallelAnimation {
                NumberAnimation { property: "x"; from: 0; to: pages.width; duration: view.pushDuration; easing.type: Easing.OutQuad }
                NumberAnimation { property: "opacity"; from: 1; to: 0; duration: view.pushDuration; easing.type: Easing.OutQuad }
            }
        }
        replaceEnter: Transition {
            ParallelAnimation {
                NumberAnimation { property: "y"; from: pages.height * 0.25; to: 0; duration: view.replaceDuration; easing.type: Easing.OutCubic }
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: view.replaceDuration; easing.type: Easing.OutCubic }
            }
        }
        replaceExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: view.replaceDuration; easing.type: Easing.InCubic }
        }
    }

    Item {
        id: overlays
        objectName: "overlayLayer"
        anchors.fill: parent
    }

    Connections {
        target: Navigator

        function onRoutePushed(route) {
            if (route.kind === Route.Page) {
                route.item = pages.push(route.source, route.properties, view.operationFor(route))
                view.focusPages()
            } else {
                view.createOverlay(route)
            }
        }

        function onRoutePopped(route) {
            if (route.kind === Route.Page) {
                pages.pop()
                view.focusPages()
            } else if (route.item) {
                const returnFocus = route.item.returnFocus
                route.item.visible = false
                route.item.destroy()
                if (returnFocus)
                    returnFocus.forceActiveFocus()
                else
                    view.focusPages()
            }
        }

        function onStackReplaced(route) {
            for (let i = overlays.children.length - 1; i >= 0; --i) {
                const overlay = overlays.children[i]
                overlay.visible = false
                overlay.destroy()
            }
            const operation = pages.depth === 0 || route.transition === Route.Immediate
                    ? StackView.Immediate : StackView.ReplaceTransition
            route.item = pages.depth === 0
                    ? pages.push(route.source, route.properties, StackView.Immediate)
                    : pages.replace(null, route.source, route.properties, operation)
            view.focusPages()
        }
    }

    Component.onCompleted: {
        GlobalBinding.dependencies()
        Navigator.start()
    }
}
