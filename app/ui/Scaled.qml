pragma Singleton
// QtQml, not QtQuick: the module's singletons are read with the entry point, and Qt
// Quick's import (the largest of a start's imports) is left to the root view's load,
// which runs beside the start-up steps.
import QtQml
import Korvessa.App

// The design-canvas conversions for bindings: reading ScreenScale's factors here makes
// every binding that calls them follow a change of the window size.
QtObject {
    function w(v) { return v * ScreenScale.widthFactor }
    function h(v) { return v * ScreenScale.heightFactor }
    function r(v) { return v * ScreenScale.radiusFactor }
    function sp(v) { return v * ScreenScale.widthFactor }
}
