pragma Singleton
import QtQuick

// The design tokens every view reads by name; nothing writes them.
QtObject {
    readonly property color background: "#0B0B0B"
    readonly property color panel: "#161616"
    readonly property color sidebar: "#191919"
    readonly property color inspector: "#191919"
    readonly property color workspace: "#101010"
    readonly property color surface: "#1C1C1C"
    readonly property color surfaceRaised: "#1A1A1A"
    readonly property color surfaceElevated: "#242424"
    readonly property color previewSurface: "#0C0C0C"
    readonly property color previewGradientCenter: "#2E2E2E"
    readonly property color previewGradientEdge: "#1D1D1D"
    // Alpha first: black at 192 of 255.
    readonly property color overlay: "#C0000000"
    readonly property color border: "#303030"
    readonly property color borderSubtle: "#262626"
    readonly property color borderStrong: "#6D6D6D"
    readonly property color silver: "#DCDCDC"
    readonly property color silverMuted: "#6D6D6D"
    readonly property color silverHighlight: "#E5E5E5"
    readonly property color silverEdge: "#ACACAC"
    readonly property color textPrimary: "#F2F2F2"
    readonly property color textSecondary: "#AEAEAE"
    readonly property color textTertiary: "#747474"
    readonly property color textDisabled: "#565656"
    // A failure said in a line of its own (a search that failed, a key not taken).
    readonly property color textError: "#D88282"
    readonly property color accent: silver
    readonly property color accentSoft: "#282828"
    readonly property color selected: "#282828"
    readonly property color hover: "#242424"
    readonly property color pressed: "#303030"

    readonly property int space4: 4
    readonly property int space8: 8
    readonly property int space12: 12
    readonly property int space16: 16
    readonly property int space24: 24
    readonly property int gap: space12
    readonly property int compactGap: space4

    readonly property int radiusSmall: 4
    readonly property int radius: 8
    readonly property int cardRadius: 8
    readonly property int thumbnailRadius: cardRadius
    readonly property int panelRadius: 10
    readonly property int chipRadius: 14
    readonly property int capsuleRadius: 22

    readonly property int controlHeight: 32
    readonly property int compactControlHeight: 28
    readonly property int searchHeight: 48
    readonly property int iconSize: 16
    readonly property int shadowOffset: 6
    readonly property real shadowOpacity: 0.32

    readonly property int assetTileWidth: 188
    readonly property int assetTileHeight: 224

    // Milliseconds.
    readonly property int tooltipDelay: 1000
    // A tag shown cut in its chip shows this much of itself on hover.
    readonly property int tagTipLength: 300
}
