import QtQuick
import Korvessa.App

// The root view: a rebuildable subtree holding the tap catcher and the navigation.
Item {
    id: myApp
    objectName: "myApp"

    // The design-canvas scaling follows the window.
    Binding {
        target: ScreenScale
        property: "windowSize"
        value: Qt.size(myApp.width, myApp.height)
        when: myApp.width > 0 && myApp.height > 0
    }

    Component.onCompleted: Translator.installProgramTable()

    AppBuilder {
        id: builder
        objectName: "appBuilder"
        anchors.fill: parent

        Loader {
            id: subtree
            anchors.fill: parent
            sourceComponent: navigationApplication

            // A new key discards the subtree with all its state and builds it again.
            property int key: builder.key
            onKeyChanged: {
                active = false
                active = true
            }
        }
    }

    Component {
        id: navigationApplication

        Item {
            NavigatorView {
                anchors.fill: parent
            }

            // Above every screen, dialog and overlay: a press anywhere but on the element
            // that has the keyboard takes the keyboard from it (a text field loses its
            // cursor), then goes on to whatever lies below, so buttons still get it.
            MouseArea {
                objectName: "tapCatcher"
                anchors.fill: parent
                onPressed: mouse => {
                    CommonUtils.resignKeyboardOutside(mapToItem(null, mouse.x, mouse.y))
                    mouse.accepted = false
                }
            }
        }
    }
}
