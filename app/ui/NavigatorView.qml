import QtQuick
import Korvessa.App

// Draws the Navigator's stack: pages in a PageStack, dialogs and the loading overlay in
// a layer above them.
Item {
    id: view
    objectName: "navigatorView"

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

    PageStack {
        id: pages
        objectName: "pageStack"
        anchors.fill: parent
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
                route.item = pages.push(route.source, route.properties, route.transition !== Route.Immediate)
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
            route.item = pages.replaceAll(route.source, route.properties, pages.depth > 0 && route.transition !== Route.Immediate)
            view.focusPages()
        }
    }

    Component.onCompleted: {
        GlobalBinding.dependencies()
        Navigator.start()
    }
}
