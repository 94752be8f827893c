import QtQuick
import Korvessa.App

Rectangle {
    objectName: "homeScreen"
    property QtObject screen
    color: AppColors.grayFAFAFA
}
