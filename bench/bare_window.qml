import QtQuick

Rectangle {
    color: "#FAFAFA"
}
