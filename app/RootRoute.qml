import QtQuick
import Korvessa.App

// The route "/": the splash once per process, then sign-in or home by the session. A
// focus scope, so that the keyboard reaches the screen it shows.
FocusScope {
    id: route
    objectName: "rootRoute"

    property string screenType: ""

    Loader {
        id: content
        objectName: "rootRouteContent"
        anchors.fill: parent
        focus: true
    }

    Component.onCompleted: {
        screenType = MyAppState.buildRootRoute(route)
        content.setSource(MyAppState.screenSource(screenType), { screen: MyAppState.screenObject(screenType) })
    }
}
