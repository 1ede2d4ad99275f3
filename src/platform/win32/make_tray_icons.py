#!/usr/bin/env python3
"""Draws the two notification-area icons of the Win32 window, pixel by pixel, and writes them as
icon files of one 32 x 32 image in 16 colours: globe_running.ico (a blue sea with green land)
and globe_stopped.ico (the same globe in shades of grey, the same palette indices with grey
colours). tolvex.rc puts them in the program as its icon resources.

Usage: make_tray_icons.py [FOLDER] (this script's folder by default). The files are kept in the
repository; run it again only to change the pictures.
"""
import math
import os
import struct
import sys

SIZE = 32
CENTRE = 15.5
RADIUS = 14.5

# Palette indices. 0 stays black: it is what a transparent pixel holds under its mask bit.
TRANSPARENT, OUTLINE, SEA_LIGHT, SEA, SEA_DEEP, SEA_DARK, LAND_LIGHT, LAND, LAND_DARK, \
    GRID_SEA, GRID_LAND = range(11)

COLOURS = {
    TRANSPARENT: (0, 0, 0),
    OUTLINE: (10, 30, 90),
    SEA_LIGHT: (140, 200, 255),
    SEA: (60, 130, 225),
    SEA_DEEP: (40, 100, 200),
    SEA_DARK: (20, 60, 150),
    LAND_LIGHT: (90, 200, 90),
    LAND: (50, 165, 60),
    LAND_DARK: (30, 115, 40),
    GRID_SEA: (175, 215, 250),
    GRID_LAND: (160, 220, 160),
}

# The land, as polygons in pixel coordinates (x, y).
WEST_LAND = [(5, 8), (11, 5), (15, 7), (13, 12), (15, 16), (12, 22), (10, 27), (8, 21), (4, 15)]
EAST_LAND = [(18, 6), (25, 5), (29, 11), (26, 14), (23, 13), (25, 20), (21, 26), (19, 18),
             (17, 12)]


def inside_polygon(x, y, polygon):
    inside = False
    count = len(polygon)
    for index in range(count):
        x1, y1 = polygon[index]
        x2, y2 = polygon[(index + 1) % count]
        if (y1 > y) != (y2 > y):
            crossing = x1 + (y - y1) * (x2 - x1) / (y2 - y1)
            if x < crossing:
                inside = not inside
    return inside


def on_grid(x, y):
    """The meridians and parallels: a thin ellipse, the central meridian, three parallels."""
    dx, dy = x - CENTRE, y - CENTRE
    meridian = (dx / 7.0) ** 2 + (dy / RADIUS) ** 2
    if abs(math.sqrt(meridian) - 1.0) < 0.07:
        return True
    return abs(dx) < 0.5 or abs(dy) < 0.5 or abs(y - 8.5) < 0.5 or abs(y - 22.5) < 0.5


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    distance = math.hypot(px - CENTRE - 0.5, py - CENTRE - 0.5)
    if distance > RADIUS + 0.5:
        return TRANSPARENT
    if distance > RADIUS - 0.7:
        return OUTLINE
    # Lit from the upper left.
    light = math.hypot(px - 11.0, py - 10.0) / (2 * RADIUS)
    land = inside_polygon(px, py, WEST_LAND) or inside_polygon(px, py, EAST_LAND)
    if on_grid(px, py):
        return GRID_LAND if land else GRID_SEA
    if land:
        return LAND_LIGHT if light < 0.25 else LAND if light < 0.55 else LAND_DARK
    if light < 0.15:
        return SEA_LIGHT
    return SEA if light < 0.35 else SEA_DEEP if light < 0.6 else SEA_DARK


def grey(colour):
    level = round(0.299 * colour[0] + 0.587 * colour[1] + 0.114 * colour[2])
    return (level, level, level)


def icon_file(picture, palette):
    """One 32 x 32 image of 4 bits a pixel with its transparency mask, in an icon directory."""
    colours = [palette.get(index, (0, 0, 0)) for index in range(16)]
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, 0, 0, 0, 16, 0)
    table = b"".join(struct.pack("<BBBB", blue, green, red, 0) for red, green, blue in colours)
    pixels = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):  # bottom row first
        row = picture[y]
        for x in range(0, SIZE, 2):
            pixels.append((row[x] << 4) | row[x + 1])
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] == TRANSPARENT else 0)
        mask += struct.pack(">I", bits)
    image = header + table + bytes(pixels) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    picture = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    greys = {index: grey(colour) for index, colour in COLOURS.items()}
    for name, palette in (("globe_running.ico", COLOURS), ("globe_stopped.ico", greys)):
        with open(os.path.join(folder, name), "wb") as written:
            written.write(icon_file(picture, palette))


if __name__ == "__main__":
    main()
