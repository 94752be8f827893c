pragma ComponentBehavior: Bound

import QtQuick

// The screens, one above the other, the top one showing. A push slides the new page in
// from the right over the one below; a pop slides the top page out to the right; a
// replace brings a new page up while the old ones fade. Once a move is over only the top
// page is visible, so the pages below are out of the keyboard's Tab order.
// (Plain Qt Quick: the Controls module's StackView would be loaded at every start for it.)
FocusScope {
    id: stack

    property int pushDuration: 350
    property int replaceDuration: 300

    // The pages in order, the top one last.
    property list<Item> pages
    readonly property int depth: pages.length
    readonly property Item currentItem: pages.length > 0 ? pages[pages.length - 1] : null
    // A page is moving.
    readonly property bool busy: moves.length > 0
    property list<QtObject> moves

    // Builds a page from its file with the given properties, sized to the stack.
    function create(source: url, properties: var): Item {
        const component = Qt.createComponent(source)
        if (component.status !== Component.Ready) {
            console.warn("page " + source + " could not be built: " + component.errorString())
            return null
        }
        const page = component.createObject(stack, properties)
        if (!page)
            return null
        page.width = Qt.binding(() => stack.width)
        page.height = Qt.binding(() => stack.height)
        return page
    }

    // A move asked for while another one runs ends that one first, as it would have ended.
    function finishMoves() {
        const running = Array.from(moves)
        for (let i = 0; i < running.length; ++i)
            running[i].complete()
    }

    function animate(move: Component, page: Item, done: var) {
        const animation = move.createObject(stack, { page: page })
        moves = Array.from(moves).concat([animation])
        animation.stopped.connect(() => {
            // Also when the window closes, with the stack already gone.
            if (moves === undefined)
                return
            moves = Array.from(moves).filter(m => m !== animation)
            done()
            animation.destroy()
        })
        animation.start()
    }

    function show(page: Item) {
        page.visible = true
        page.focus = true
    }

    function push(source: url, properties: var, animated: bool): Item {
        finishMoves()
        const below = currentItem
        const page = create(source, properties)
        if (!page)
            return null
        pages = Array.from(pages).concat([page])
        show(page)
        if (below && animated)
            animate(slideIn, page, () => { if (below !== currentItem) below.visible = false })
        else if (below)
            below.visible = false
        return page
    }

    function pop() {
        finishMoves()
        if (pages.length < 2)
            return
        const top = currentItem
        pages = Array.from(pages).slice(0, -1)
        show(currentItem)
        animate(slideOut, top, () => top.destroy())
    }

    // Everything on the stack gives way to one new page.
    function replaceAll(source: url, properties: var, animated: bool): Item {
        finishMoves()
        const old = Array.from(pages)
        const page = create(source, properties)
        if (!page)
            return null
        pages = [page]
        show(page)
        const top = old.length > 0 ? old[old.length - 1] : null
        for (let i = 0; i < old.length - 1; ++i)
            old[i].destroy()
        if (top && animated) {
            animate(riseIn, page, () => {})
            animate(fadeOut, top, () => top.destroy())
        } else if (top) {
            top.visible = false
            top.destroy()
        }
        return page
    }

    // While a page moves, presses and the wheel go nowhere: a second tap on a button that
    // pushed a page would push another, and the page leaving must not act on them.
    MouseArea {
        objectName: "movingPageShield"
        anchors.fill: parent
        z: 1
        enabled: stack.busy
        visible: enabled
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    Component {
        id: slideIn
        ParallelAnimation {
            id: move
            required property Item page
            NumberAnimation { target: move.page; property: "x"; from: stack.width; to: 0; duration: stack.pushDuration; easing.type: Easing.OutQuad }
            NumberAnimation { target: move.page; property: "opacity"; from: 0; to: 1; duration: stack.pushDuration; easing.type: Easing.OutQuad }
        }
    }
    Component {
        id: slideOut
        ParallelAnimation {
            id: move
            required property Item page
            NumberAnimation { target: move.page; property: "x"; from: 0; to: stack.width; duration: stack.pushDuration; easing.type: Easing.OutQuad }
            NumberAnimation { target: move.page; property: "opacity"; from: 1; to: 0; duration: stack.pushDuration; easing.type: Easing.OutQuad }
        }
    }
    Component {
        id: riseIn
        ParallelAnimation {
            id: move
            required property Item page
            NumberAnimation { target: move.page; property: "y"; from: stack.height * 0.25; to: 0; duration: stack.replaceDuration; easing.type: Easing.OutCubic }
            NumberAnimation { target: move.page; property: "opacity"; from: 0; to: 1; duration: stack.replaceDuration; easing.type: Easing.OutCubic }
        }
    }
    Component {
        id: fadeOut
        NumberAnimation {
            id: move
            required property Item page
            target: move.page; property: "opacity"; from: 1; to: 0; duration: stack.replaceDuration; easing.type: Easing.InCubic
        }
    }
}
