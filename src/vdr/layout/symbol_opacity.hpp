#pragma once

namespace vdr {

// How far a text or icon has faded in, and whether it is placed now.
struct FadeState {
    float opacity = 0;
    bool placed = false;

    FadeState() = default;
    FadeState(bool placed_, bool skipFade) : opacity(placed_ && skipFade ? 1.0f : 0.0f), placed(placed_) {}
    // Moves on from the previous state by the fade increment.
    FadeState(const FadeState& previous, float increment, bool placed_)
        : opacity(clampUnit(previous.opacity + (previous.placed ? increment : -increment))), placed(placed_) {}

    bool isHidden() const { return opacity == 0 && !placed; }

private:
    static float clampUnit(float v) {
        v = v < 1.0f ? v : 1.0f;
        return v > 0.0f ? v : 0.0f;
    }
};

struct SymbolOpacity {
    FadeState icon;
    FadeState text;

    SymbolOpacity() = default;
    SymbolOpacity(bool textPlaced, bool iconPlaced, bool skipFade)
        : icon(iconPlaced, skipFade), text(textPlaced, skipFade) {}
    SymbolOpacity(const SymbolOpacity& previous, float increment, bool textPlaced, bool iconPlaced)
        : icon(previous.icon, increment, iconPlaced), text(previous.text, increment, textPlaced) {}
    SymbolOpacity(const SymbolOpacity&) = default;
    SymbolOpacity& operator=(const SymbolOpacity&) = default;

    bool isHidden() const { return icon.isHidden() && text.isHidden(); }
};

// The opacity vertex of a part: ((unsigned)(opacity * 127) << 1) | placed, as a float.
inline float packOpacity(const FadeState& state) {
    return float((unsigned(state.opacity * 127) << 1) | (state.placed ? 1u : 0u));
}

}  // namespace vdr
