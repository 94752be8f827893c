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
            // Takes taps that no control inside takes: focus leaves any text field.
            MouseArea {
                anchors.fill: parent
                onClicked: CommonUtils.resignKeyboard()
            }

            NavigatorView {
                anchors.fill: parent
            }
        }
    }
}
