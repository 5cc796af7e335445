// Crop rectangle, handles, hit test and drag steps of the input preview.
#include "desktop/preview/crop_geometry.h"

#include <algorithm>

namespace CropGeometry {

namespace {

// Converts crop margins to a rectangle on the zoomed picture and back, and reshapes that rectangle
// as the mouse drags it. The handle number ties the parts together: Handles places the squares,
// HitTest returns the number of the one under the mouse, and DragStep looks up by it which edges
// follow. Nothing is kept between calls, so the caller passes in the drag data and the current
// rectangle.
float Trunc(float v) { return static_cast<float>(static_cast<int>(v)); }

bool Contains(const tRect& outer, const tRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

bool InSquare(const tRect& r, float px, float py) { return r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h; }

// Which edges each handle moves: left, top, right, bottom.
struct tEdges {
    bool left, top, right, bottom;
};
// Rows follow the point order in Handles and the entries of kCursors, so the three must change
// together; row 4, bottom-right, moves right and bottom.
constexpr tEdges kEdges[kHandles] = {
    {true, true, false, false},  {true, false, false, false}, {true, false, false, true},  {false, false, false, true},
    {false, false, true, true},  {false, false, true, false}, {false, true, true, false}, {false, true, false, false}};

}  // namespace

tRect RectFromMargins(int dispW, int dispH, const tMargins& m, int zoom) {
    const float s = static_cast<float>(zoom) / 100.0f;
    // Margins are cut to whole display pixels before the size is taken from them: a left margin of
    // 15 at 50% gives x = 7.
    const int x = static_cast<int>(static_cast<float>(m.left) * s);
    const int y = static_cast<int>(static_cast<float>(m.top) * s);
    const int w = dispW - (x + static_cast<int>(static_cast<float>(m.right) * s));
    const int h = dispH - (y + static_cast<int>(static_cast<float>(m.bottom) * s));
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
}

tMargins MarginsFromRect(const tRect& r, int dispW, int dispH, int zoom) {
    // A zoom of zero or less falls back to a scale of 1, which avoids a division by zero.
    const float s = zoom > 0 ? 100.0f / static_cast<float>(zoom) : 1.0f;
    tMargins m;
    // Truncation makes the round trip lossy: x = 7 at 50% gives a margin of 14, even if it came
    // from 15.
    m.left = static_cast<int>(s * r.x);
    m.top = static_cast<int>(s * r.y);
    m.right = static_cast<int>((static_cast<float>(dispW) - (r.x + r.w)) * s);
    m.bottom = static_cast<int>((static_cast<float>(dispH) - (r.y + r.h)) * s);
    return m;
}

std::array<tRect, kHandles> Handles(const tRect& r) {
    const float points[kHandles][2] = {{r.x, r.y},
                                       {r.x, r.y + r.h / 2},
                                       {r.x, r.y + r.h},
                                       {r.x + r.w / 2, r.y + r.h},
                                       {r.x + r.w, r.y + r.h},
                                       {r.x + r.w, r.y + r.h / 2},
                                       {r.x + r.w, r.y},
                                       {r.x + r.w / 2, r.y}};
    std::array<tRect, kHandles> handles;
    for (int i = 0; i < kHandles; ++i) handles[static_cast<size_t>(i)] = {points[i][0] - 3, points[i][1] - 3, 6, 6};
    return handles;
}

std::optional<tHit> HitTest(const tRect& rect, float px, float py, bool inside) {
    const auto handles = Handles(rect);
    // Handles go before the inside because their squares reach 3 pixels into the rectangle; where
    // squares overlap on a small one, the lowest number wins.
    for (int i = 0; i < kHandles; ++i)
        if (InSquare(handles[static_cast<size_t>(i)], px, py)) return tHit{i, kCursors[i]};
    if (inside && InSquare(rect, px, py)) return tHit{kInside, kCursors[kInside]};
    return std::nullopt;
}

tRect DragStep(const tDrag& d, const tRect& r, float mx, float my, float dx, float dy) {
    const tRect& b = d.bounds;
    if (d.hit == kInside) {
        tRect moved{r.x + dx, r.y + dy, r.w, r.h};
        if (!Contains(b, moved)) {
            moved.x = std::max(moved.x, b.x);
            moved.y = std::max(moved.y, b.y);
            // Subtracting the overrun keeps the size: with bounds 640 wide, x = 600 and w = 100
            // overrun by 60, so x becomes 540.
            if (moved.x + moved.w >= b.x + b.w) moved.x -= moved.x + moved.w - (b.x + b.w);
            if (moved.y + moved.h >= b.y + b.h) moved.y -= moved.y + moved.h - (b.y + b.h);
        }
        return moved;
    }
    if (d.hit < 0 || d.hit >= kHandles) return r;
    const tEdges e = kEdges[d.hit];
    float left = e.left ? mx : r.x, top = e.top ? my : r.y;
    float right = e.right ? mx : r.x + r.w, bottom = e.bottom ? my : r.y + r.h;
    if (!Contains(b, {left, top, right - left, bottom - top})) {
        if (e.left) left = std::max(left, b.x);
        if (e.top) top = std::max(top, b.y);
        if (e.right) right = std::min(right, b.x + b.w);
        if (e.bottom) bottom = std::min(bottom, b.y + b.h);
    }
    // The minimum comes after the clamp and shifts the dragged edge alone: with right at 100, minW
    // 40 and left dragged to 90, left goes back to 60. The top and bottom handles move neither
    // side, so they leave the width as it is.
    if (right - left < d.minW) {
        if (e.left) left = Trunc(right - d.minW);
        else if (e.right) right = Trunc(left + d.minW);
    }
    if (bottom - top < d.minH) {
        if (e.top) top = Trunc(bottom - d.minH);
        else if (e.bottom) bottom = Trunc(top + d.minH);
    }
    return {left, top, right - left, bottom - top};
}

}  // namespace CropGeometry
