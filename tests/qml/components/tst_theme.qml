import QtQuick
import QtTest
import Kolvex

TestCase {
    name: "Theme"

    readonly property var tokenNames: [
        "background", "panel", "sidebar", "inspector", "workspace", "surface", "surfaceRaised",
        "surfaceElevated", "previewSurface", "previewGradientCenter", "previewGradientEdge",
        "overlay", "border", "borderSubtle", "borderStrong", "silver", "silverMuted",
        "silverHighlight", "silverEdge", "textPrimary", "textSecondary", "textTertiary",
        "textDisabled", "accent", "accentSoft", "selected", "hover", "pressed",
        "space4", "space8", "space12", "space16", "space24", "gap", "compactGap",
        "radiusSmall", "radius", "cardRadius", "thumbnailRadius", "panelRadius", "chipRadius",
        "capsuleRadius", "controlHeight", "compactControlHeight", "searchHeight", "iconSize",
        "shadowOffset", "shadowOpacity", "assetTileWidth", "assetTileHeight", "tooltipDelay"
    ]

    function test_tokenSet() {
        compare(tokenNames.length, 51)
        let colours = 0
        for (const name of tokenNames) {
            verify(Theme[name] !== undefined, name)
            if (typeof Theme[name] === "object")
                ++colours
        }
        compare(colours, 28)
        const spacing = tokenNames.filter(name => /^space\d+$/.test(name)).map(name => Theme[name])
        compare(spacing, [4, 8, 12, 16, 24])
    }

    function test_everyTokenIsReadOnly() {
        for (const name of tokenNames) {
            const before = String(Theme[name])
            let threw = false
            try {
                Theme[name] = typeof Theme[name] === "number" ? 99 : "red"
            } catch (error) {
                threw = true
            }
            verify(threw, name)
            compare(String(Theme[name]), before)
        }
    }

    function test_values_data() {
        return [
            { tag: "background", value: Theme.background, expected: "#0b0b0b" },
            { tag: "panel", value: Theme.panel, expected: "#161616" },
            { tag: "workspace", value: Theme.workspace, expected: "#101010" },
            { tag: "surfaceRaised", value: Theme.surfaceRaised, expected: "#1a1a1a" },
            { tag: "borderSubtle", value: Theme.borderSubtle, expected: "#262626" },
            { tag: "silverHighlight", value: Theme.silverHighlight, expected: "#e5e5e5" },
            { tag: "textPrimary", value: Theme.textPrimary, expected: "#f2f2f2" },
            { tag: "textDisabled", value: Theme.textDisabled, expected: "#565656" },
            { tag: "accent follows silver", value: Theme.accent, expected: "#dcdcdc" },
            { tag: "hover", value: Theme.hover, expected: "#242424" },
        ]
    }

    function test_values(data) {
        compare(String(data.value), data.expected)
    }

    function test_aliases() {
        compare(Theme.accent, Theme.silver)
        compare(Theme.gap, Theme.space12)
        compare(Theme.gap, 12)
        compare(Theme.compactGap, 4)
        compare(Theme.thumbnailRadius, Theme.cardRadius)
        compare(Theme.thumbnailRadius, 8)
    }

    function test_metrics() {
        compare(Theme.controlHeight, 32)
        compare(Theme.compactControlHeight, 28)
        compare(Theme.searchHeight, 48)
        compare(Theme.assetTileHeight - Theme.assetTileWidth, 36)
        compare(Theme.capsuleRadius, 22)
        compare(Theme.tooltipDelay, 1000)
        fuzzyCompare(Theme.shadowOpacity, 0.32, 1e-9)
    }

    function test_overlayAlphaFirst() {
        fuzzyCompare(Theme.overlay.a, 192 / 255, 1e-3)
        compare(Theme.overlay.r, 0)
        compare(Theme.overlay.g, 0)
        compare(Theme.overlay.b, 0)
    }

    function test_sharedValuesStaySeparate() {
        compare(String(Theme.sidebar), String(Theme.inspector))
        compare(String(Theme.pressed), String(Theme.border))
        compare(String(Theme.hover), String(Theme.surfaceElevated))
        compare(Theme.radius, Theme.cardRadius)
    }

    function test_readOnly() {
        let threw = false
        try {
            Theme.panel = "red"
        } catch (error) {
            threw = true
        }
        verify(threw)
        compare(String(Theme.panel), "#161616")
    }
}
