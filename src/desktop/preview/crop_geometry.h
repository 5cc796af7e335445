// Crop by mouse on the input preview: the crop rectangle in display pixels from the margins in
// source pixels and back, its eight handles, what the mouse hits, and one step of a drag. Pure
// functions over plain rectangles, so the drag rules are tested without a window.
//
// Contract: no state; any thread.
#pragma once

#include <array>
#include <optional>

#include "desktop/preview/preview_layout.h"

namespace CropGeometry {

using tRect = PreviewLayout::tRect;

struct tMargins {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const tMargins&) const = default;
};

// Handles in order: top-left, left, bottom-left, bottom, bottom-right, right, top-right, top;
// index 8 is the inside (move).
inline constexpr int kHandles = 8;
inline constexpr int kInside = 8;
// The cursor shown over each handle and inside: two diagonals, horizontal, vertical, move.
inline constexpr int kCursors[kHandles + 1] = {24, 15, 25, 16, 24, 15, 25, 16, 22};
inline constexpr int kMinimumWidth = 80, kMinimumHeight = 60;  // source pixels

tRect RectFromMargins(int dispW, int dispH, const tMargins& margins, int zoom);
tMargins MarginsFromRect(const tRect& rect, int dispW, int dispH, int zoom);

// 6 x 6 squares centred on the handle points, in handle order.
std::array<tRect, kHandles> Handles(const tRect& rect);

struct tHit {
    int hit;     // 0-7 a handle, 8 the inside
    int cursor;
};
// The first handle whose square holds p (left and top inclusive, right and bottom exclusive);
// then, with `inside`, the rectangle itself.
std::optional<tHit> HitTest(const tRect& rect, float px, float py, bool inside);

struct tDrag {
    int hit;
    tRect bounds;      // (0, 0, display width, display height) at mouse-down
    float minW, minH;  // display pixels
};
// One drag step: a handle moves its edges to the mouse (mx, my), clamped to the bounds and never
// below the minimum size, with the fixed edges unmoved; the inside moves by (dx, dy) and stays
// within the bounds at its size.
tRect DragStep(const tDrag& drag, const tRect& rect, float mx, float my, float dx, float dy);

}  // namespace CropGeometry
