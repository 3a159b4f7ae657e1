#!/usr/bin/python3
"""Draws Kelvory's pictures: the app icon in the freedesktop sizes (and as SVG), the tray icon,
the screen backgrounds and the maker's wordmark, each in a dark and a light form.

Only the standard library: shapes are signed distance functions, edges are anti-aliased from
the distance, and the PNG files are written with zlib. Run from anywhere:
    /usr/bin/python3 assets/make_artwork.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = (0x6C, 0x63, 0xFF)


def write_png(path, width, height, pixels):
    """pixels: a flat list of (r, g, b, a) tuples, row by row."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for r, g, b, a in pixels[y * width:(y + 1) * width]:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def over(dst, src, alpha):
    """src colour with coverage alpha (0..1) over dst (r, g, b, a floats 0..255)."""
    if alpha <= 0:
        return dst
    da = dst[3] / 255.0
    oa = alpha + da * (1 - alpha)
    if oa <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    rgb = tuple((src[i] * alpha + dst[i] * da * (1 - alpha)) / oa for i in range(3))
    return rgb + (oa * 255.0,)


def coverage(distance, pixel):
    """Anti-aliased coverage of a shape from its signed distance (negative inside)."""
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def sd_rounded_square(x, y, half, radius):
    qx = abs(x) - half + radius
    qy = abs(y) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def sd_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    if dx == 0 and dy == 0:
        return math.hypot(px - ax, py - ay)
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def sd_polygon(px, py, points):
    d = float("inf")
    inside = False
    n = len(points)
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        d = min(d, sd_segment(px, py, ax, ay, bx, by))
        if (ay > py) != (by > py) and px < (bx - ax) * (py - ay) / (by - ay) + ax:
            inside = not inside
    return -d if inside else d


def bezier(p0, p1, p2, steps=12):
    out = []
    for i in range(1, steps + 1):
        t = i / steps
        out.append(((1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * p1[0] + t * t * p2[0],
                    (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * p1[1] + t * t * p2[1]))
    return out


# The shield in unit coordinates (0..1 across the icon): flat shoulders, sides that curve in
# to a point at the bottom.
SHIELD = [(0.5, 0.19), (0.745, 0.275)]
SHIELD += bezier((0.745, 0.275), (0.76, 0.64), (0.5, 0.83))
SHIELD += bezier((0.5, 0.83), (0.24, 0.64), (0.255, 0.275))
KEYHOLE_TOP = [(0.5, 0.47), 0.068]
KEYHOLE_STEM = [(0.468, 0.5), (0.532, 0.5), (0.556, 0.655), (0.444, 0.655)]

ICON_TOP = (0x86, 0x7E, 0xFF)
ICON_BOTTOM = (0x4A, 0x3F, 0xD6)
SHIELD_COLOUR = (0xFF, 0xFF, 0xFF)


def icon_pixel(u, v, pixel):
    c = (0.0, 0.0, 0.0, 0.0)
    tile = sd_rounded_square(u - 0.5, v - 0.5, 0.46, 0.11)
    c = over(c, mix(ICON_TOP, ICON_BOTTOM, v), coverage(tile, pixel))
    if tile > pixel:
        return c
    shield = sd_polygon(u, v, SHIELD)
    # A soft shadow under the shield lifts it off the tile.
    shadow = sd_polygon(u, v - 0.012, SHIELD)
    c = over(c, (0x2A, 0x22, 0x8C), 0.25 * coverage(shadow, 0.03))
    c = over(c, SHIELD_COLOUR, coverage(shield, pixel))
    hole = min(math.hypot(u - KEYHOLE_TOP[0][0], v - KEYHOLE_TOP[0][1]) - KEYHOLE_TOP[1],
               sd_polygon(u, v, KEYHOLE_STEM))
    c = over(c, mix(ICON_TOP, ICON_BOTTOM, v), coverage(hole, pixel))
    return c


def render(width, height, shade):
    pixels = []
    for y in range(height):
        for x in range(width):
            r, g, b, a = shade(x + 0.5, y + 0.5)
            pixels.append((int(round(r)), int(round(g)), int(round(b)), int(round(a))))
    return pixels


def render_icon(size):
    return render(size, size, lambda x, y: icon_pixel(x / size, y / size, 1.0 / size))


def icon_svg():
    def path(points):
        return "M " + " L ".join("%.1f %.1f" % (x * 512, y * 512) for x, y in points) + " Z"

    return """<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#867eff"/>
      <stop offset="1" stop-color="#4a3fd6"/>
    </linearGradient>
  </defs>
  <rect x="20.5" y="20.5" width="471" height="471" rx="56.3" fill="url(#tile)"/>
  <path d="%s" fill="#ffffff"/>
  <circle cx="256" cy="240.6" r="34.8" fill="url(#tile)"/>
  <path d="%s" fill="url(#tile)"/>
</svg>
""" % (path(SHIELD), path(KEYHOLE_STEM))


def glow(x, y, cx, cy, radius):
    d = math.hypot(x - cx, y - cy) / radius
    return math.exp(-d * d * 2.2)


def background(dark, width, height):
    if dark:
        top, bottom = (0x12, 0x10, 0x29), (0x1D, 0x19, 0x42)
        glows = [(0.18, 0.22, 0.45, SEED, 0.38), (0.86, 0.78, 0.55, (0x3B, 0x2F, 0xB5), 0.45),
                 (0.72, 0.12, 0.30, (0x8F, 0x5B, 0xFF), 0.22)]
        ring = (0xB8, 0xB2, 0xFF, 0.07)
    else:
        top, bottom = (0xF8, 0xF7, 0xFF), (0xE8, 0xE5, 0xFF)
        glows = [(0.18, 0.22, 0.45, (0xC9, 0xC5, 0xFF), 0.65), (0.86, 0.78, 0.55, (0xB3, 0xAC, 0xFF), 0.5),
                 (0.72, 0.12, 0.30, (0xE2, 0xD4, 0xFF), 0.55)]
        ring = (0x6C, 0x63, 0xFF, 0.08)
    scale = max(width, height)
    rings = [(0.86, 0.78, r) for r in (0.22, 0.31, 0.40)] + [(0.1, 0.95, 0.18)]

    def shade(x, y):
        u, v = x / width, y / height
        c = mix(top, bottom, v) + (255.0,)
        for gx, gy, gr, colour, strength in glows:
            c = over(c, colour, strength * glow(u * width / scale, v * height / scale,
                                                gx * width / scale, gy * height / scale, gr))
        for rx, ry, rr in rings:
            d = abs(math.hypot(x - rx * width, y - ry * height) - rr * scale) - 1.0
            c = over(c, ring[:3], ring[3] * coverage(d, 1.0))
        return c

    return render(width, height, shade)


# The maker's wordmark "MORVANE" as strokes in a unit box per letter (x 0..1, y 0..1, y down).
def arc(cx, cy, rx, ry, start, end, steps=14):
    return [(cx + rx * math.cos(math.radians(start + (end - start) * i / steps)),
             cy + ry * math.sin(math.radians(start + (end - start) * i / steps))) for i in range(steps + 1)]


LETTERS = {
    "M": ([[(0, 1), (0, 0), (0.5, 0.62), (1, 0), (1, 1)]], 1.0),
    "O": ([arc(0.5, 0.5, 0.5, 0.5, 0, 360, 36)], 1.0),
    "R": ([[(0, 1), (0, 0), (0.45, 0)] + arc(0.45, 0.26, 0.3, 0.26, -90, 90) + [(0, 0.52)],
           [(0.38, 0.52), (0.78, 1)]], 0.78),
    "V": ([[(0, 0), (0.5, 1), (1, 0)]], 1.0),
    "A": ([[(0, 1), (0.5, 0), (1, 1)], [(0.2, 0.64), (0.8, 0.64)]], 1.0),
    "N": ([[(0, 1), (0, 0), (0.9, 1), (0.9, 0)]], 0.9),
    "E": ([[(0.72, 0), (0, 0), (0, 1), (0.72, 1)], [(0, 0.5), (0.6, 0.5)]], 0.72),
}


def wordmark(dark, height):
    colour = (0xE7, 0xE4, 0xFF) if dark else (0x3A, 0x32, 0xA8)
    stroke = 0.085 * height
    pad = stroke
    cap = height - 2 * pad
    gap = 0.34 * cap
    segments = []
    x = pad
    for letter in "MORVANE":
        strokes, w = LETTERS[letter]
        for line in strokes:
            pts = [(x + px * cap * 0.8, pad + py * cap) for px, py in line]
            segments += [(pts[i], pts[i + 1]) for i in range(len(pts) - 1)]
        x += w * cap * 0.8 + gap
    width = int(math.ceil(x - gap + pad))

    def shade(px, py):
        d = min(sd_segment(px, py, a[0], a[1], b[0], b[1]) for a, b in segments) - stroke / 2
        return over((0.0, 0.0, 0.0, 0.0), colour, coverage(d, 1.0))

    return width, render(width, height, shade)


def downscale(pixels, size, factor):
    """Averages factor x factor blocks (premultiplied), for the smaller icon sizes."""
    out_size = size // factor
    out = []
    for oy in range(out_size):
        for ox in range(out_size):
            r = g = b = a = 0.0
            for y in range(oy * factor, (oy + 1) * factor):
                row = y * size
                for x in range(ox * factor, (ox + 1) * factor):
                    pr, pg, pb, pa = pixels[row + x]
                    r += pr * pa
                    g += pg * pa
                    b += pb * pa
                    a += pa
            n = factor * factor
            if a > 0:
                out.append((int(round(r / a)), int(round(g / a)), int(round(b / a)), int(round(a / n))))
            else:
                out.append((0, 0, 0, 0))
    return out


def main():
    icon_dir = os.path.join(HERE, "icon")
    image_dir = os.path.join(HERE, "images")
    os.makedirs(os.path.join(icon_dir, "hicolor", "scalable", "apps"), exist_ok=True)
    with open(os.path.join(icon_dir, "hicolor", "scalable", "apps", "com.morvane.Kelvory.svg"), "w") as f:
        f.write(icon_svg())
    big = render_icon(512)
    for size in (512, 256, 128, 64, 48, 32, 24, 16):
        folder = os.path.join(icon_dir, "hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        # Small sizes are drawn directly, so their edges stay sharp; large ones come from 512.
        pixels = big if size == 512 else (downscale(big, 512, 512 // size) if size >= 128 else render_icon(size))
        write_png(os.path.join(folder, "com.morvane.Kelvory.png"), size, size, pixels)
        if size == 256:
            write_png(os.path.join(icon_dir, "app_icon.png"), size, size, pixels)
    for dark in (True, False):
        name = "dark" if dark else "light"
        write_png(os.path.join(image_dir, "bg_%s.png" % name), 1600, 1000, background(dark, 1600, 1000))
        width, pixels = wordmark(dark, 120)
        write_png(os.path.join(image_dir, "morvane_%s.png" % name), width, 120, pixels)


if __name__ == "__main__":
    main()
