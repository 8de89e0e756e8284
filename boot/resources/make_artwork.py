#!/usr/bin/env python3
"""Draws the executable's icons and cursors and writes them, with the
resource script that names them, into one folder.

    make_artwork.py OUT_DIR

Icons 1 to 5: 32x32 and 16x16, 16 colours. Cursors 1 to 7: 32x32, monochrome.
"""
import math
import struct
import sys
from pathlib import Path

# The 16 colours of the standard palette, as (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255),
    (255, 255, 255),
]
BLACK, NAVY, GREY, SILVER, YELLOW, BLUE, WHITE, OLIVE, TEAL, MAROON = 0, 4, 8, 7, 11, 12, 15, 3, 6, 1
CLEAR = None


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[CLEAR] * size for _ in range(size)]

    def put(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def fill(self, inside, c):
        """Colours every pixel whose centre, in units of the size, is inside."""
        s = self.size
        for y in range(s):
            for x in range(s):
                if inside((x + 0.5) / s, (y + 0.5) / s):
                    self.px[y][x] = c

    def ellipse(self, l, t, r, b, c):
        cx, cy, rx, ry = (l + r) / 2, (t + b) / 2, (r - l) / 2, (b - t) / 2
        self.fill(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1, c)

    def rect(self, l, t, r, b, c):
        self.fill(lambda x, y: l <= x < r and t <= y < b, c)

    def outline(self, c):
        """Draws c around every coloured area, on clear pixels."""
        s = self.size
        edge = [(x, y) for y in range(s) for x in range(s) if self.px[y][x] is CLEAR and any(
            0 <= x + dx < s and 0 <= y + dy < s and self.px[y + dy][x + dx] not in (CLEAR, c)
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))]
        for x, y in edge:
            self.px[y][x] = c


def polygon(points):
    """Inside test of a polygon given in units of the size (even-odd rule)."""
    def inside(x, y):
        result = False
        for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                result = not result
        return result
    return inside


# Icons: the emblem, and four kinds of things the framework shows.
def emblem(c):
    c.rect(0, 0, 1, 1, NAVY)
    c.ellipse(0.02, 0.38, 0.98, 0.86, BLUE)
    c.ellipse(0.16, 0.47, 0.84, 0.77, NAVY)
    c.ellipse(0.34, 0.08, 0.66, 0.44, YELLOW)
    c.ellipse(0.42, 0.14, 0.52, 0.24, WHITE)


def page(c):
    c.fill(polygon([(0.16, 0.03), (0.62, 0.03), (0.84, 0.25), (0.84, 0.97), (0.16, 0.97)]), WHITE)
    c.fill(polygon([(0.62, 0.03), (0.84, 0.25), (0.62, 0.25)]), SILVER)
    c.outline(BLACK)


def document(c):
    page(c)
    c.ellipse(0.24, 0.5, 0.76, 0.78, BLUE)
    c.ellipse(0.32, 0.56, 0.68, 0.72, WHITE)
    c.ellipse(0.42, 0.32, 0.58, 0.5, YELLOW)


def text(c):
    page(c)
    for i in range(5):
        c.rect(0.26, 0.34 + i * 0.12, 0.74 - (i % 2) * 0.14, 0.38 + i * 0.12, NAVY)


def folder(c):
    c.fill(polygon([(0.04, 0.2), (0.36, 0.2), (0.44, 0.3), (0.96, 0.3), (0.96, 0.86), (0.04, 0.86)]), YELLOW)
    c.rect(0.04, 0.38, 0.96, 0.86, OLIVE)
    c.rect(0.08, 0.42, 0.92, 0.82, YELLOW)
    c.outline(BLACK)


def code(c):
    c.fill(polygon([(0.5, 0.04), (0.94, 0.26), (0.5, 0.48), (0.06, 0.26)]), SILVER)
    c.fill(polygon([(0.06, 0.26), (0.5, 0.48), (0.5, 0.96), (0.06, 0.74)]), TEAL)
    c.fill(polygon([(0.5, 0.48), (0.94, 0.26), (0.94, 0.74), (0.5, 0.96)]), NAVY)
    c.outline(BLACK)


ICONS = [emblem, document, code, folder, text]


def icon_image(draw, size):
    c = Canvas(size)
    draw(c)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    colours, mask = bytearray(), bytearray()
    for row in reversed(c.px):
        nibbles = [0 if p is CLEAR else p for p in row]
        colours += bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2)).ljust(-(-size // 8) * 4, b"\0")
        mask += packed_bits([p is CLEAR for p in row])
    return header + palette + bytes(colours) + bytes(mask)


def packed_bits(bits):
    """One bit a pixel, most significant first, rows padded to 32 bits."""
    out = bytearray((len(bits) + 31) // 32 * 4)
    for i, bit in enumerate(bits):
        if bit:
            out[i // 8] |= 0x80 >> (i % 8)
    return bytes(out)


def icon_file(draw):
    images = [icon_image(draw, s) for s in (32, 16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


# Cursors: white shapes with a black edge; the hot spot in pixels.
def arrow(c):
    c.fill(polygon([(0.03, 0.03), (0.03, 0.6), (0.17, 0.48), (0.27, 0.72), (0.35, 0.69), (0.25, 0.45), (0.42, 0.45)]),
           WHITE)


def move(c):
    for a in range(4):
        rot = lambda p: rotate(p, a * math.pi / 2)
        c.fill(polygon([rot(p) for p in [(0.5, 0.03), (0.68, 0.22), (0.56, 0.22), (0.56, 0.44), (0.44, 0.44),
                                         (0.44, 0.22), (0.32, 0.22)]]), WHITE)
    c.rect(0.44, 0.44, 0.56, 0.56, WHITE)


def rotate(p, angle):
    x, y = p[0] - 0.5, p[1] - 0.5
    return (0.5 + x * math.cos(angle) - y * math.sin(angle), 0.5 + x * math.sin(angle) + y * math.cos(angle))


def badge(c, mark):
    c.rect(0.5, 0.62, 0.84, 0.96, WHITE)
    c.outline(BLACK)
    mark(c)


def copy(c):
    arrow(c)
    badge(c, lambda c: (c.rect(0.56, 0.77, 0.78, 0.81, BLACK), c.rect(0.65, 0.68, 0.69, 0.9, BLACK)))


def link(c):
    arrow(c)
    badge(c, lambda c: c.fill(polygon([(0.56, 0.9), (0.7, 0.76), (0.62, 0.72), (0.8, 0.67), (0.75, 0.85),
                                       (0.72, 0.79), (0.59, 0.93)]), BLACK))


def pick(c):
    c.ellipse(0.18, 0.18, 0.82, 0.82, WHITE)
    c.ellipse(0.26, 0.26, 0.74, 0.74, CLEAR)
    c.rect(0.47, 0.02, 0.53, 0.98, WHITE)
    c.rect(0.02, 0.47, 0.98, 0.53, WHITE)


def split(horizontal):
    def draw(c):
        shape = [(0.03, 0.5), (0.2, 0.33), (0.2, 0.44), (0.42, 0.44), (0.42, 0.14), (0.47, 0.14), (0.47, 0.86),
                 (0.42, 0.86), (0.42, 0.56), (0.2, 0.56), (0.2, 0.67)]
        both = [shape, [(1 - x, y) for x, y in shape]]
        for part in both:
            c.fill(polygon(part if horizontal else [(y, x) for x, y in part]), WHITE)
    return draw


def refuse(c):
    c.ellipse(0.12, 0.12, 0.88, 0.88, WHITE)
    c.ellipse(0.24, 0.24, 0.76, 0.76, CLEAR)
    c.fill(polygon([(0.27, 0.35), (0.35, 0.27), (0.73, 0.65), (0.65, 0.73)]), WHITE)


CURSORS = [(move, (16, 16)), (copy, (1, 1)), (link, (1, 1)), (pick, (16, 16)), (split(True), (16, 16)),
           (split(False), (16, 16)), (refuse, (16, 16))]


def cursor_file(draw, hotspot):
    size = 32
    c = Canvas(size)
    draw(c)
    c.outline(BLACK)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 1, 0, 0, 0, 0, 2, 0)
    palette = struct.pack("<BBBBBBBB", 0, 0, 0, 0, 255, 255, 255, 0)
    rows = list(reversed(c.px))
    image = (header + palette + b"".join(packed_bits([p == WHITE for p in row]) for row in rows)
             + b"".join(packed_bits([p is CLEAR for p in row]) for row in rows))
    return (struct.pack("<HHH", 0, 2, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, *hotspot, len(image), 22)
            + image)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    script = ["// Generated by boot/resources/make_artwork.py."]
    for n, draw in enumerate(ICONS, 1):
        (out / f"icon{n}.ico").write_bytes(icon_file(draw))
        script.append(f'{n} ICON "icon{n}.ico"')
    for n, (draw, hotspot) in enumerate(CURSORS, 1):
        (out / f"cursor{n}.cur").write_bytes(cursor_file(draw, hotspot))
        script.append(f'{n} CURSOR "cursor{n}.cur"')
    (out / "Veltrane.rc").write_text("\n".join(script) + "\n")


if __name__ == "__main__":
    main()
