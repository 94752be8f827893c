import QtQuick
import Korvessa.App

Rectangle {
    objectName: "entranceScreen"
    property QtObject screen
    color: AppColors.grayFAFAFA
}
