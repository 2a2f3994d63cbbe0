import QtQuick
import Veldra

// Drag with the left button to pan, turn the wheel to zoom about the pointer,
// drag with the right button (or turn the wheel with Shift) to rotate.
Window {
    id: window

    required property string styleUrl
    property real bearing: 0

    width: 640
    height: 360
    visible: true
    title: qsTr("Veldra QML viewer")
    color: "#a9cfe6"

    Item {
        id: frame
        anchors.fill: parent
        clip: true

        Veldra {
            id: map
            objectName: "map"

            // The item has no bearing of its own, so the view turns the whole item: as wide as the
            // window's diagonal, it still covers the corners at any angle. Whole-pixel offsets keep the
            // map's texture unfiltered when the window is not turned.
            readonly property int side: 2 * Math.ceil(Math.sqrt(frame.width * frame.width + frame.height * frame.height) / 2)
            width: side
            height: side
            x: Math.floor((frame.width - side) / 2)
            y: Math.floor((frame.height - side) / 2)
            transformOrigin: Item.Center
            rotation: window.bearing

            style: window.styleUrl
            coordinate: [30, 10]
            zoomLevel: 1

            MouseArea {
                id: mouse
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton

                property point last
                property real lastAngle

                function angleAt(point) {
                    const p = mapToItem(frame, point.x, point.y)
                    return Math.atan2(p.y - frame.height / 2, p.x - frame.width / 2) * 180 / Math.PI
                }

                onPressed: (event) => {
                    last = Qt.point(event.x, event.y)
                    lastAngle = angleAt(last)
                }
                onPositionChanged: (event) => {
                    const here = Qt.point(event.x, event.y)
                    if (event.buttons & Qt.LeftButton) {
                        // In the item's own (turned) frame, so the map follows the pointer.
                        map.pan(Qt.point(here.x - last.x, here.y - last.y))
                        last = here
                    } else if (event.buttons & Qt.RightButton) {
                        // Taken before the turn: afterwards the same item point lies elsewhere in the window.
                        const angle = angleAt(here)
                        window.bearing += angle - lastAngle
                        lastAngle = angle
                    }
                }
                onWheel: (event) => {
                    const steps = event.angleDelta.y / 120
                    if (event.modifiers & Qt.ShiftModifier) {
                        window.bearing += steps * 15
                    } else {
                        map.scale(Math.pow(2, steps / 2), Qt.point(event.x, event.y))
                    }
                }
            }
        }
    }
}
