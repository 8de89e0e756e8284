#!/usr/bin/env python3
"""Checks screenshots (xwd files of the root window) of the splash window.

    splash_pixels.py shown SHOT            the window, centred, with its colours and title
    splash_pixels.py corners SHOWN GONE    its round corners show what lies below it

Points are in the window's coordinates; the window is 360 x 270 and
centred, rounded down.
"""
import struct
import sys

WIDTH, HEIGHT = 360, 270
BACKGROUND, RING, WHITE = (0, 0, 64), (0, 0, 160), (255, 255, 255)
BALL = [(255, 255, 128), (255, 255, 104), (255, 255, 80), (255, 255, 56)]


class Shot:
    def __init__(self, path):
        data = open(path, "rb").read()
        h = struct.unpack(">25I", data[:100])
        header_size, self.width, self.height = h[0], h[4], h[5]
        self.msb, bits, self.stride = h[7], h[11], h[12]
        self.masks, colours = h[14:17], h[19]
        self.size = bits // 8
        self.pixels = data[header_size + 12 * colours:]
        self.left, self.top = (self.width - WIDTH) // 2, (self.height - HEIGHT) // 2

    def screen(self, x, y):
        at = y * self.stride + x * self.size
        v = int.from_bytes(self.pixels[at:at + self.size], "big" if self.msb else "little")
        return tuple((v & m) >> (m & -m).bit_length() - 1 for m in self.masks)

    def at(self, x, y):
        return self.screen(self.left + x, self.top + y)


failures = []


def expect(what, seen, wanted):
    if seen != wanted:
        failures.append(f"{what}: {seen}, expected {wanted}")


def shown(shot):
    for p in [(330, 135), (5, 130), (350, 60), (35, 42), (180, 190), (200, 260)]:
        expect(f"background at {p}", shot.at(*p), BACKGROUND)
    for p in [(10, 42), (270, 42), (140, 68)]:
        expect(f"ring at {p}", shot.at(*p), RING)
    for colour, x in zip(BALL, (142, 146, 150, 157)):
        expect(f"ball at ({x}, 17)", shot.at(x, 17), colour)
    title = sum(shot.at(x, y) == WHITE for x in range(20, 340) for y in range(90, 122))
    if title < 100:
        failures.append(f"{title} white pixels at the title's place, expected at least 100")
    gap = sum(shot.at(x, y) == WHITE for x in range(20, 340) for y in range(124, 158))
    expect("white pixels between the title and the line under it", gap, 0)
    # The window's edges: its first column is its own, the one before it is not. The shape
    # leaves out the last column and row, so its own right edge is the second last.
    for x in (-1, WIDTH):
        if shot.at(x, 135) == BACKGROUND:
            failures.append(f"column {x} beside the window has its background: not centred")
    for x in (0, WIDTH - 2):
        expect(f"edge column {x}", shot.at(x, 135), BACKGROUND)


def corners(with_window, without):
    for p in [(0, 0), (2, 2), (WIDTH - 3, 2), (2, HEIGHT - 3), (WIDTH - 3, HEIGHT - 3),
              (WIDTH - 1, 135), (180, HEIGHT - 1)]:
        expect(f"corner {p} against the screen without the window", with_window.at(*p), without.at(*p))
    for p in [(7, 7), (WIDTH - 8, 7), (7, HEIGHT - 8), (WIDTH - 8, HEIGHT - 8)]:
        expect(f"inside the rounding at {p}", with_window.at(*p), BACKGROUND)
        if without.at(*p) == BACKGROUND:
            failures.append(f"{p} still has the window's background after it closed")


def main():
    command, paths = sys.argv[1], sys.argv[2:]
    shots = [Shot(p) for p in paths]
    {"shown": shown, "corners": corners}[command](*shots)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
