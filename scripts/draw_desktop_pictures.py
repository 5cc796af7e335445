#!/usr/bin/env python3
"""Draws the desktop program's button and status pictures as PNG files (no image library needed).

Usage: draw_desktop_pictures.py OUTPUT_FOLDER
"""
import math
import os
import struct
import sys
import zlib


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def clamp(v):
    return max(0, min(255, int(round(v))))


def rounded_inside(x, y, w, h, r):
    """Coverage (0..1) of pixel (x, y) in a rounded rectangle."""
    cx = min(max(x + 0.5, r), w - r)
    cy = min(max(y + 0.5, r), h - r)
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    return max(0.0, min(1.0, r - d + 0.5))


def button(path, top, bottom, border, w=120, h=36):
    def pixel(x, y):
        a = rounded_inside(x, y, w, h, 7)
        edge = a > 0 and (rounded_inside(x, y, w, h, 7) < 1 or x in (0, w - 1) or y in (0, h - 1)
                          or rounded_inside(x - 1, y - 1, w - 2, h - 2, 6) < 1)
        t = y / (h - 1)
        c = border if edge else tuple(top[i] + (bottom[i] - top[i]) * t for i in range(3))
        return bytes([clamp(c[0]), clamp(c[1]), clamp(c[2]), clamp(255 * a)])
    png(path, w, h, pixel)


def dot(path, colour, ring, size=32):
    def pixel(x, y):
        d = math.hypot(x + 0.5 - size / 2, y + 0.5 - size / 2)
        a = max(0.0, min(1.0, size / 2 - 2 - d + 0.5))
        c = ring if d > size / 2 - 5 else colour
        return bytes([c[0], c[1], c[2], clamp(255 * a)])
    png(path, size, size, pixel)


def sign(path, colour, mark, size=48):
    """A round badge with a white mark: "i" (dot over a bar) or "!" (bar over a dot)."""
    def pixel(x, y):
        cx = cy = size / 2
        d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        a = max(0.0, min(1.0, size / 2 - 1 - d + 0.5))
        bar_top, bar_bottom, dot_y = (20, 36, 13) if mark == "i" else (10, 28, 35)
        in_bar = abs(x + 0.5 - cx) <= 3 and bar_top <= y <= bar_bottom
        in_dot = math.hypot(x + 0.5 - cx, y + 0.5 - dot_y) <= 3.5
        c = (255, 255, 255) if (in_bar or in_dot) else colour
        return bytes([c[0], c[1], c[2], clamp(255 * a)])
    png(path, size, size, pixel)


def wrench(path, size=24):
    """A small grey wrench: a round head with a notch and a handle to the lower right."""
    def pixel(x, y):
        px, py = x + 0.5, y + 0.5
        head = math.hypot(px - 8, py - 8) <= 6.5 and not (abs(px - py) <= 2.2 and px < 8 and py < 8)
        handle = abs((px - py)) <= 2.6 and 8 <= (px + py) / 2 <= 21
        a = 1.0 if (head or handle) else 0.0
        return bytes([200, 200, 205, clamp(255 * a)])
    png(path, size, size, pixel)


def plus_minus(path, vertical, size=20):
    """A grey rounded square with a white plus (vertical bar too) or minus."""
    def pixel(x, y):
        a = rounded_inside(x, y, size, size, 4)
        bar = abs(y + 0.5 - size / 2) <= 1.5 and 4 <= x < size - 4
        if vertical:
            bar = bar or (abs(x + 0.5 - size / 2) <= 1.5 and 4 <= y < size - 4)
        c = (250, 250, 250) if bar else (110, 110, 118)
        return bytes([c[0], c[1], c[2], clamp(255 * a)])
    png(path, size, size, pixel)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    looks = {
        "start": ((70, 160, 80), (30, 110, 40), (20, 70, 25)),
        "stop": ((190, 70, 60), (140, 35, 30), (90, 20, 15)),
    }
    for name, (top, bottom, border) in looks.items():
        button(f"{out}/{name}_up.png", top, bottom, border)
        button(f"{out}/{name}_down.png", tuple(c * 0.7 for c in top), tuple(c * 0.7 for c in bottom), border)
        button(f"{out}/{name}_focus.png", tuple(min(255, c * 1.2) for c in top), bottom, (230, 230, 230))
        button(f"{out}/{name}_disabled.png", (120, 120, 120), (95, 95, 95), (70, 70, 70))
    dot(f"{out}/encoding.png", (220, 60, 50), (120, 30, 25))
    dot(f"{out}/streaming.png", (60, 170, 70), (25, 90, 30))
    dot(f"{out}/encnstream.png", (230, 160, 40), (130, 80, 20))
    dot(f"{out}/connected.png", (70, 120, 210), (30, 60, 120))
    sign(f"{out}/information.png", (60, 110, 200), "i")
    sign(f"{out}/exclamation.png", (230, 170, 30), "!")
    wrench(f"{out}/wrench.png")
    plus_minus(f"{out}/plus.png", True)
    plus_minus(f"{out}/minus.png", False)


if __name__ == "__main__":
    main()
