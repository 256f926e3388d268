#!/usr/bin/env python3
"""Draws Kelvane's pictures and writes them next to this script.

    python3 resources/make_pictures.py

Writes:
  mainicon.ico  the program icon: one 128x128 image, 32 bits per pixel
  tray.ico      the tray icon: one 32x32 image, 32 bits per pixel
  about.png     the picture of the about tab: 380x218 RGBA, no text

Only the standard library is used, and the output is the same on every run,
so the committed files can be regenerated and compared.

The emblem is a rounded blue-to-teal tile with a white "signal" mark (a dot
and concentric arcs opening upwards).  The icons have hard edges: every alpha
is 0 or 255, and the AND mask says the same as the alpha channel.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------
# Colours and small helpers

BLUE = (0.12, 0.36, 0.80)
TEAL = (0.05, 0.70, 0.68)
DEEP = (0.06, 0.20, 0.46)
WHITE = (1.0, 1.0, 1.0)


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def coverage(d):
    """Anti-aliased coverage of a pixel whose centre lies at signed distance d."""
    return clamp(0.5 - d)


# ---------------------------------------------------------------------------
# Signed distances (negative inside), in pixels

def sd_circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def sd_round_rect(x, y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_segment(x, y, ax, ay, bx, by, w):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = clamp((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - dx * t, py - dy * t) - w


def sd_arc(x, y, cx, cy, r, half_angle, w):
    """An arc of radius r around (cx, cy), opening upwards (towards -y),
    spanning half_angle to each side of the vertical, with round caps."""
    px, py = x - cx, cy - y
    ang = math.atan2(px, py)  # 0 straight up
    if abs(ang) <= half_angle:
        return abs(math.hypot(px, py) - r) - w
    ex = math.copysign(r * math.sin(half_angle), px)
    ey = r * math.cos(half_angle)
    return math.hypot(px - ex, py - ey) - w


def sd_ellipse_ring(x, y, cx, cy, a, b, w):
    """Outline of an axis-aligned ellipse, approximate distance (fine for thin lines)."""
    if a < 0.5:
        return abs(x - cx) - w
    u, v = (x - cx) / a, (y - cy) / b
    f = math.hypot(u, v)
    if f < 1e-9:
        return min(a, b) - w
    gx, gy = u / (f * a), v / (f * b)
    return abs(f - 1.0) / math.hypot(gx, gy) - w


# ---------------------------------------------------------------------------
# The emblem, drawn into a square of side s at (ox, oy); returns the colour
# (r, g, b) of the tile at a point and the white mark's coverage.

def emblem_tile_colour(x, y, ox, oy, s):
    t = clamp(((x - ox) + (y - oy)) / (2 * s))
    c = mix(BLUE, TEAL, t)
    # a soft highlight in the upper left
    hl = clamp(1.0 - math.hypot(x - (ox + 0.3 * s), y - (oy + 0.25 * s)) / (0.75 * s))
    return mix(c, WHITE, 0.18 * hl * hl)


def emblem_mark_distance(x, y, ox, oy, s, arcs=3):
    """Signed distance to the white signal mark of an emblem of side s."""
    cx, cy = ox + 0.5 * s, oy + 0.74 * s
    w = 0.045 * s if arcs >= 3 else 0.065 * s
    d = sd_circle(x, y, cx, cy, 0.075 * s if arcs >= 3 else 0.10 * s)
    radii = [0.22, 0.37, 0.52] if arcs >= 3 else [0.27, 0.48]
    for r in radii[:arcs]:
        d = min(d, sd_arc(x, y, cx, cy, r * s, math.radians(46), w))
    return d


# ---------------------------------------------------------------------------
# Icon shapes with hard edges

def squircle_value(x, y, n, size):
    """Superellipse value of the pixel centre (x, y); 1 on the outline."""
    h = size / 2.0
    u, v = abs(x + 0.5 - h) / h, abs(y + 0.5 - h) / h
    return (u ** n + v ** n) ** (1.0 / n)


def tile_mask(size, n, opaque=None):
    """Which pixels of a size x size icon the tile covers.

    Without `opaque`, the pixels inside the superellipse.  With it, exactly
    that many pixels: the innermost ones by the superellipse value, chosen in
    one quadrant and mirrored, so the shape stays symmetric."""
    if opaque is None:
        return [[squircle_value(x, y, n, size) <= 1.0 for x in range(size)] for y in range(size)]
    assert opaque % 4 == 0
    half = size // 2
    cells = sorted((squircle_value(x, y, n, size), -x - y, x, y)
                   for y in range(half) for x in range(half))
    keep = {(x, y) for _, _, x, y in cells[:opaque // 4]}
    mask = [[False] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            qx = x if x < half else size - 1 - x
            qy = y if y < half else size - 1 - y
            mask[y][x] = (qx, qy) in keep
    return mask


def draw_icon(size, mask, arcs):
    """Pixels of the emblem icon, rows top first, each pixel (r, g, b, a) in 0..255."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if not mask[y][x]:
                row.append((0, 0, 0, 0))
                continue
            px, py = x + 0.5, y + 0.5
            c = emblem_tile_colour(px, py, 0, 0, size)
            # a darker rim on the pixels that touch the outside
            edge = any(not (0 <= x + dx < size and 0 <= y + dy < size and mask[y + dy][x + dx])
                       for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            if edge:
                c = mix(c, DEEP, 0.55)
            c = mix(c, WHITE, coverage(emblem_mark_distance(px, py, 0, 0, size, arcs)))
            row.append(tuple(int(round(255 * clamp(v))) for v in c) + (255,))
        rows.append(row)
    return rows


def ico_bytes(rows):
    """One-image ICO file: 32-bit BGRA bitmap bottom row first, then the AND mask."""
    size = len(rows)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            assert a in (0, 255)
            pixels += bytes((b, g, r, a))
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    image = info + pixels + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), 22)
    return header + entry + image


# ---------------------------------------------------------------------------
# The about picture

ABOUT_W, ABOUT_H = 380, 218


def about_pixel(x, y, layers):
    """Composites the layers (premultiplied 'over') at pixel centre (x, y)."""
    r = g = b = a = 0.0
    for bbox, dist, colour in layers:
        x0, y0, x1, y1 = bbox
        if x < x0 or x > x1 or y < y0 or y > y1:
            continue
        cov = coverage(dist(x, y))
        if cov <= 0.0:
            continue
        cr, cg, cb, ca = colour(x, y)
        k = cov * ca
        r, g, b = r * (1 - k) + cr * k, g * (1 - k) + cg * k, b * (1 - k) + cb * k
        a = a * (1 - k) + k
    return r, g, b, a


def about_layers():
    layers = []

    def add(bbox, dist, colour):
        layers.append((bbox, dist, colour))

    def solid(c, alpha=1.0):
        return lambda x, y: (c[0], c[1], c[2], alpha)

    full = (0, 0, ABOUT_W, ABOUT_H)

    # card: rounded rectangle, pale sky gradient
    def card_colour(x, y):
        t = y / ABOUT_H
        c = mix((0.93, 0.97, 1.0), (0.80, 0.90, 0.97), t)
        return c + (1.0,)
    add(full, lambda x, y: sd_round_rect(x, y, 0.5, 0.5, ABOUT_W - 0.5, ABOUT_H - 0.5, 18), card_colour)

    # globe
    gx, gy, gr = 128.0, 109.0, 82.0
    gbox = (gx - gr - 2, gy - gr - 2, gx + gr + 2, gy + gr + 2)

    def globe_colour(x, y):
        t = clamp((x - gx + y - gy) / (2.6 * gr) + 0.5)
        c = mix((0.30, 0.62, 0.95), (0.07, 0.35, 0.70), t)
        hl = clamp(1.0 - math.hypot(x - (gx - 0.35 * gr), y - (gy - 0.4 * gr)) / (0.9 * gr))
        return mix(c, WHITE, 0.35 * hl * hl) + (1.0,)
    # a soft shadow below the globe
    add((gx - gr, gy + gr - 14, gx + gr, gy + gr + 12),
        lambda x, y: (math.hypot((x - gx) / (0.75 * gr), (y - gy - gr - 1) / 6.0) - 1.0) * 6.0,
        solid(DEEP, 0.18))
    add(gbox, lambda x, y: sd_circle(x, y, gx, gy, gr), globe_colour)

    # continents: a few soft blobs inside the globe
    blobs = [(-0.35, -0.30, 0.30), (-0.10, -0.42, 0.22), (-0.45, 0.05, 0.18),
             (0.30, -0.05, 0.26), (0.42, 0.22, 0.20), (0.10, 0.45, 0.16)]

    def land(x, y):
        d = min(sd_circle(x, y, gx + bx * gr, gy + by * gr, br * gr) for bx, by, br in blobs)
        return max(d, sd_circle(x, y, gx, gy, gr - 3))
    add(gbox, land, lambda x, y: mix((0.25, 0.72, 0.55), (0.12, 0.55, 0.45), clamp((y - gy + gr) / (2 * gr))) + (0.85,))

    # grid lines of the globe: meridians (ellipses) and parallels (chords)
    line = (1.0, 1.0, 1.0, 0.55)
    for k in (0.0, 0.5, 0.87):
        a = gr * k
        add(gbox, lambda x, y, a=a: max(sd_ellipse_ring(x, y, gx, gy, a, gr, 0.8),
                                          sd_circle(x, y, gx, gy, gr)),
            lambda x, y: line)
    for lat in (-0.6, -0.3, 0.0, 0.3, 0.6):
        yy = gy + lat * gr
        add(gbox, lambda x, y, yy=yy: max(abs(y - yy) - 0.8, sd_circle(x, y, gx, gy, gr)),
            lambda x, y: line)
    # the rim
    add(gbox, lambda x, y: abs(sd_circle(x, y, gx, gy, gr)) - 1.2, solid(DEEP, 0.8))

    # network: nodes around the globe joined by links, one of them to the emblem
    ex, ey, es = 262.0, 60.0, 92.0  # emblem square
    nodes = [(40, 32), (30, 170), (222, 190), (232, 30), (345, 180), (300, 196),
             (gx - 0.45 * gr, gy - 0.55 * gr), (gx + 0.55 * gr, gy + 0.35 * gr),
             (gx + 0.1 * gr, gy - 0.2 * gr)]
    links = [(0, 6), (1, 6), (6, 8), (8, 7), (7, 2), (2, 5), (5, 4), (3, 8), (3, 0), (1, 2)]
    to_emblem = [(7, (ex + 0.5 * es, ey + es - 4)), (3, (ex + 6, ey + 0.35 * es)),
                 (4, (ex + 0.75 * es, ey + es - 4))]
    link_colour = solid((0.95, 0.55, 0.15), 0.9)

    def seg_layer(ax, ay, bx, by):
        box = (min(ax, bx) - 3, min(ay, by) - 3, max(ax, bx) + 3, max(ay, by) + 3)
        add(box, lambda x, y: sd_segment(x, y, ax, ay, bx, by, 1.3), link_colour)
    for i, j in links:
        seg_layer(*nodes[i], *nodes[j])
    for i, (bx, by) in to_emblem:
        seg_layer(*nodes[i], bx, by)
    for nx, ny in nodes:
        add((nx - 8, ny - 8, nx + 8, ny + 8), lambda x, y, nx=nx, ny=ny: sd_circle(x, y, nx, ny, 5.5),
            solid((0.98, 0.62, 0.20)))
        add((nx - 8, ny - 8, nx + 8, ny + 8),
            lambda x, y, nx=nx, ny=ny: abs(sd_circle(x, y, nx, ny, 5.5)) - 0.9, solid((0.70, 0.35, 0.05)))
        add((nx - 4, ny - 4, nx + 4, ny + 4), lambda x, y, nx=nx, ny=ny: sd_circle(x, y, nx - 1.5, ny - 1.5, 1.6),
            solid(WHITE, 0.8))

    # the emblem, with a shadow
    ebox = (ex - 4, ey - 4, ex + es + 8, ey + es + 8)
    add(ebox, lambda x, y: sd_round_rect(x, y, ex + 3, ey + 4, ex + es + 3, ey + es + 4, 24) - 1.5,
        solid(DEEP, 0.22))
    add(ebox, lambda x, y: sd_round_rect(x, y, ex, ey, ex + es, ey + es, 24),
        lambda x, y: emblem_tile_colour(x, y, ex, ey, es) + (1.0,))
    add(ebox, lambda x, y: abs(sd_round_rect(x, y, ex, ey, ex + es, ey + es, 24)) - 1.0, solid(DEEP, 0.6))
    add(ebox, lambda x, y: emblem_mark_distance(x, y, ex, ey, es, 3), solid(WHITE))

    # a small coin under the emblem: a balance
    cx, cy, cr = 330.0, 150.0, 16.0
    add((cx - cr - 2, cy - cr - 2, cx + cr + 2, cy + cr + 2), lambda x, y: sd_circle(x, y, cx, cy, cr),
        lambda x, y: mix((1.0, 0.85, 0.35), (0.90, 0.62, 0.10), clamp((y - cy + cr) / (2 * cr))) + (1.0,))
    add((cx - cr - 2, cy - cr - 2, cx + cr + 2, cy + cr + 2),
        lambda x, y: abs(sd_circle(x, y, cx, cy, cr - 4)) - 1.0, solid((0.75, 0.50, 0.05), 0.8))
    add((cx - cr - 2, cy - cr - 2, cx + cr + 2, cy + cr + 2),
        lambda x, y: abs(sd_circle(x, y, cx, cy, cr)) - 1.0, solid((0.65, 0.42, 0.05)))
    return layers


def draw_about():
    layers = about_layers()
    rows = []
    for y in range(ABOUT_H):
        row = []
        for x in range(ABOUT_W):
            r, g, b, a = about_pixel(x + 0.5, y + 0.5, layers)
            if a > 0:
                r, g, b = r / a, g / a, b / a
            row.append(tuple(int(round(255 * clamp(v))) for v in (r, g, b, a)))
        rows.append(row)
    return rows


def png_bytes(rows):
    """RGBA, 8 bits per channel, not interlaced."""
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    prev = bytes(width * 4)
    for row in rows:
        line = bytes(v for px in row for v in px)
        sub = bytes((line[i] - (line[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(line)))
        up = bytes((line[i] - prev[i]) & 0xFF for i in range(len(line)))

        def cost(data):
            return sum(v if v < 128 else 256 - v for v in data)
        kind, data = min(((0, line), (1, sub), (2, up)), key=lambda c: cost(c[1]))
        raw.append(kind)
        raw += data
        prev = line

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------

def write(name, data):
    path = os.path.join(HERE, name)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")


def main():
    # The program icon: 13,224 opaque pixels and 3,160 transparent ones.
    main_mask = tile_mask(128, 3.2, opaque=13224)
    main_ico = ico_bytes(draw_icon(128, main_mask, arcs=3))
    assert len(main_ico) == 67646 and main_ico[:6] == b"\x00\x00\x01\x00\x01\x00"
    write("mainicon.ico", main_ico)

    tray_ico = ico_bytes(draw_icon(32, tile_mask(32, 3.2), arcs=2))
    assert len(tray_ico) == 4286
    write("tray.ico", tray_ico)

    write("about.png", png_bytes(draw_about()))


if __name__ == "__main__":
    main()
