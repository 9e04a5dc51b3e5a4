#!/usr/bin/env python3
"""A second, deliberately plain model of the TALVEMOR show.

It plays the whole show from the five picture files with a scripted number
of frames for each of the seven timed phases, and writes the screen and the
colour table after every stage as the same eight indexed PNGs that
`talvemor --dump` writes, so the two can be compared pixel for pixel.

Nothing here is tuned: every scene is a straight loop over the pixels in
the order the show walks them.  The arithmetic is the show's own:

* integers are Python ints, wrapped to 16 bits where the show's integers
  would wrap;
* reals are stored as numpy.float32 and every expression is evaluated in
  numpy.longdouble, which is the x87 80-bit extended format on x86-64
  Linux; sine and cosine are the extended-precision ones (glibc sinl/cosl);
* a real becomes an integer by rounding halves to even (np.rint), and stops
  with "Overflow" outside the 16-bit range.

Usage:
    reference.py --root DIR --frames P,C,T,F,S1,S2,E --dump OUT

DIR is the folder that holds dat/ (the show reads dat/*.dat from its current
directory).  The script needs python3-numpy and nothing else.
"""

import argparse
import os
import struct
import sys
import zlib

import numpy as np

L = np.longdouble  # expression values
F = np.float32  # stored reals

if np.finfo(L).nmant != 63:
    sys.exit("reference.py: numpy.longdouble is not the 80-bit extended format here")

WIDTH, HEIGHT = 320, 200
SCREEN_BYTES = WIDTH * HEIGHT


class ShowError(Exception):
    """A run-time error of the show; the message is the show's own text."""


# --- numbers -----------------------------------------------------------------


def wrap16(n):
    return ((n + 0x8000) & 0xFFFF) - 0x8000


def idiv(a, b):
    """Integer division truncating toward zero."""
    if b == 0:
        raise ShowError("Division by zero")
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def to_int(v):
    """Store an expression value into a 16-bit integer."""
    r = np.rint(L(v))
    if not (-32768 <= r <= 32767):
        raise ShowError("Overflow")
    return int(r)


def to_long(v):
    r = np.rint(L(v))
    if not (-2147483648 <= r <= 2147483647):
        raise ShowError("Overflow")
    return int(r)


def real(v):
    """Store an expression value into a single-precision real."""
    s = F(L(v))
    if not np.isfinite(s):
        raise ShowError("Overflow")
    return s


def real_constant(text):
    """A real constant enters expressions as the single nearest its text."""
    return F(text)


C_TENTH = real_constant("0.1")
C_BAND = real_constant("1.1086956")
C_4_0 = real_constant("4.0")
C_3_5 = real_constant("3.5")
C_3_9 = real_constant("3.9")
C_2_0 = real_constant("2.0")
C_1_5 = real_constant("1.5")


class Random:
    """The show's one 24-bit generator, never reseeded."""

    def __init__(self):
        self.state = 327680

    def value(self):
        self.state = (self.state * 16598013 + 12820163) % (1 << 24)
        return real(L(self.state) / L(16777216))


# --- picture files -------------------------------------------------------------


def find_case_insensitive(folder, name):
    if not os.path.isdir(folder):
        raise ShowError("Path not found")
    for entry in os.listdir(folder):
        if entry.lower() == name.lower():
            return os.path.join(folder, entry)
    raise ShowError("File not found")


def load_picture(root, name, target, offset=None):
    """Loads dat/<name> into the bytearray target at offset, or, without an
    offset, at the stored offset of its header (the stored segment must be
    screen memory).  Data that would run past the target are refused."""
    path = find_case_insensitive(find_dat(root), name)
    with open(path, "rb") as f:
        header = f.read(7)
        if len(header) < 7:
            raise ShowError("Bad file mode")
        _marker, segment, stored_offset, length = struct.unpack("<BHHH", header)
        if offset is None:
            if segment != 0xA000:
                raise ShowError(f"{name}: stored segment {segment:04X}h is not screen memory")
            offset = stored_offset
        if offset + length > len(target):
            raise ShowError(f"{name}: {length} bytes at offset {offset} run past the target")
        data = f.read(length)
    target[offset:offset + len(data)] = data
    if len(data) < length:
        raise ShowError("Bad file mode")


def find_dat(root):
    if not os.path.isdir(root):
        raise ShowError("Path not found")
    for entry in os.listdir(root):
        if entry.lower() == "dat" and os.path.isdir(os.path.join(root, entry)):
            return os.path.join(root, entry)
    raise ShowError("Path not found")


# --- PNG ---------------------------------------------------------------------


def write_png(path, pixels, palette):
    """An 8-bit indexed PNG of 320 x 200 pixels; palette holds 6-bit triples."""

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 3, 0, 0, 0)
    plte = bytes((v * 255 + 31) // 63 for rgb in palette for v in rgb)
    raw = b"".join(b"\0" + bytes(pixels[y * WIDTH:(y + 1) * WIDTH]) for y in range(HEIGHT))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", ihdr))
        f.write(chunk(b"PLTE", plte))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def read_png(path):
    """Reads an 8-bit indexed PNG: (width, height, pixel bytes, PLTE bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, plte, ihdr = 8, b"", None, None
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            plte = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if ihdr is None:
        raise ValueError(f"{path}: no IHDR")
    w, h, depth, colour, _, _, interlace = ihdr
    if (depth, colour, interlace) != (8, 3, 0):
        raise ValueError(f"{path}: not an 8-bit indexed, non-interlaced PNG")
    raw = zlib.decompress(idat)
    out = bytearray(w * h)
    prev = bytearray(w)
    for y in range(h):
        ftype = raw[y * (w + 1)]
        line = bytearray(raw[y * (w + 1) + 1:(y + 1) * (w + 1)])
        for i in range(w):
            a = line[i - 1] if i else 0
            b = prev[i]
            c = prev[i - 1] if i else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
            elif ftype != 0:
                raise ValueError(f"{path}: filter type {ftype}")
        out[y * w:(y + 1) * w] = line
        prev = line
    return w, h, bytes(out), plte or b""


# --- the show ----------------------------------------------------------------


class Particle:
    def __init__(self):
        self.x = F(0)
        self.y = F(0)
        self.angle = F(0)


class Show:
    def __init__(self, root, frames, dump_dir):
        self.root = root
        self.frames = frames
        self.dump_dir = dump_dir
        self.screen = bytearray(SCREEN_BYTES)
        self.palette = [[0, 0, 0] for _ in range(256)]  # the adapter's table
        self.pixel_mask = 255
        self.saved_palette = [[0, 0, 0] for _ in range(256)]
        # The canvas is an image block of 320 x 200; its header (2560, 200)
        # is never rewritten, so only its pixel bytes are kept here.
        self.canvas = None
        self.sprites = []
        self.blur_result = 0  # also the floor's zoom
        self.wobble_phase = F(0)
        self.flicker_level = 0
        self.flicker_direction = 0
        self.horizon_offset = 0
        self.floor_value = 0
        self.particles = [Particle() for _ in range(501)]
        self.rng = Random()

    # screen, image blocks, canvas

    def clear_screen(self):
        self.screen[:] = bytes(SCREEN_BYTES)

    def capture(self, x1, y1, x2, y2):
        left, right = min(x1, x2), max(x1, x2)
        top, bottom = min(y1, y2), max(y1, y2)
        if left < 0 or top < 0 or right > 319 or bottom > 199:
            raise ShowError("Illegal function call")
        w = right - left + 1
        rows = [bytes(self.screen[320 * y + left:320 * y + left + w]) for y in range(top, bottom + 1)]
        return (w, rows)

    def place(self, x, y, block):
        w, rows = block
        if x < 0 or y < 0 or x + w - 1 > 319 or y + len(rows) - 1 > 199:
            raise ShowError("Illegal function call")
        for r, row in enumerate(rows):
            p = 320 * (y + r) + x
            self.screen[p:p + w] = row

    def place_real(self, x, y, block):
        self.place(to_int(x), to_int(y), block)

    def flood_fill(self, x, y, colour):
        if not (0 <= x <= 319 and 0 <= y <= 199):
            return
        s = self.screen
        if s[320 * y + x] == colour:
            return
        pending = [(x, y)]
        while pending:
            px, py = pending.pop()
            p = 320 * py + px
            if s[p] == colour:
                continue
            s[p] = colour
            for nx, ny in ((px - 1, py), (px + 1, py), (px, py - 1), (px, py + 1)):
                if 0 <= nx <= 319 and 0 <= ny <= 199 and s[320 * ny + nx] != colour:
                    pending.append((nx, ny))

    def create_canvas(self):
        self.canvas = bytearray(SCREEN_BYTES)

    def present_canvas(self):
        self.screen[:] = self.canvas

    # palette

    def write_entry(self, i, r, g, b):
        # Only the low byte of each value reaches the adapter, which keeps
        # the low six bits of a component.
        self.palette[i & 255] = [r & 63, g & 63, b & 63]

    def read_entry(self, i):
        return list(self.palette[i & 255])

    def save_palette(self):
        for i in range(256):
            self.saved_palette[i] = self.read_entry(i)

    def scale_palette(self, level):
        for i in range(256):
            r, g, b = self.saved_palette[i]
            self.write_entry(i, idiv(wrap16(r * level), 63), idiv(wrap16(g * level), 63),
                             idiv(wrap16(b * level), 63))

    def set_grey_ramp(self):
        for i in range(256):
            v = i // 4
            self.write_entry(i, v, v, v)

    def set_inverted_grey_ramp(self):
        for i in range(256):
            v = (255 - i) // 4
            self.write_entry(i, v, v, v)

    def set_lifted_grey_ramp(self, lift):
        for i in range(256):
            v = i // 4 + lift // 4
            if v > 63:
                v = 63
            self.write_entry(i, v, v, v)

    def dump(self, name):
        if self.dump_dir:
            write_png(os.path.join(self.dump_dir, name + ".png"), self.screen, self.palette)

    # title sprites

    SPRITES = [  # rectangle on the sheet, top-left on the screen
        ((10, 4, 65, 25), (130, 80)),
        ((85, 4, 139, 28), (130, 80)),
        ((12, 35, 147, 69), (50, 80)),
        ((17, 84, 86, 107), (150, 80)),
    ]
    SPRITE_BUFFER_BYTES = [2 * 1156, 2 * 1297, 2 * 4591, 2 * 1588]

    def cut_title_sprites(self):
        self.pixel_mask = 0
        load_picture(self.root, "urvo.dat", self.screen)
        for (rect, _), room in zip(self.SPRITES, self.SPRITE_BUFFER_BYTES):
            block = self.capture(*rect)
            if 4 + block[0] * len(block[1]) > room:
                raise ShowError("Illegal function call")
            self.sprites.append(block)
        self.pixel_mask = 255

    def fade_from_white(self, step):
        # The one-tick waits between rewrites only pace the fade; without a
        # clock they change nothing that is drawn.
        lift = 255
        while lift >= 0:
            self.set_lifted_grey_ramp(lift)
            lift -= step

    def show_title_sprites(self):
        self.clear_screen()
        self.flood_fill(0, 0, 255)
        self.place(*self.SPRITES[0][1], self.sprites[0])
        self.fade_from_white(16)
        self.flood_fill(0, 0, 255)
        self.place(*self.SPRITES[1][1], self.sprites[1])
        self.fade_from_white(16)
        self.flood_fill(0, 0, 255)
        self.place(*self.SPRITES[2][1], self.sprites[2])
        self.fade_from_white(20)
        self.fade_from_white(12)
        self.place(*self.SPRITES[3][1], self.sprites[3])
        self.fade_from_white(1)

    # diffusion blur

    def blur_pass(self, divisor):
        # The quotient of a neighbour sum depends on the sum alone, so it is
        # worked out once per sum with the show's own arithmetic.
        quotient = []
        for s in range(1021):
            v = to_int(L(s) / L(divisor))
            quotient.append(255 if v > 255 else v)
        c = self.canvas
        v = self.blur_result
        for x in range(1, 319):
            for y in range(1, 199):
                p = 320 * y + x
                # All four neighbours lie on the canvas, so the clamped read
                # is a plain read here.
                s = c[p - 1] + c[p + 1] + c[p - 320] + c[p + 320]
                v = quotient[s]
                c[p] = v
        self.blur_result = v

    # TV screen

    def tv_pass(self, left, top, right, bottom):
        self.wobble_phase = real(L(self.wobble_phase) + L(C_TENTH))
        for i in range(top, bottom + 1, 2):
            line = self.capture(1, i, 318, i)
            s = real(np.sin(L(i) / L(8) + L(self.wobble_phase) * L(320)) + L(1))
            self.place_real(s, F(i), line)
        m = self.screen
        for i in range(top, bottom + 1):
            for j in range(left, right + 1):
                p = 320 * i + j
                # Screen memory is one run of bytes: the left neighbour of
                # column 0 is the last pixel of the row above, the right
                # neighbour of column 319 the first of the row below.
                up, down, lft, rgt = m[p - 320], m[p + 320], m[p - 1], m[p + 1]
                m[p] = (up + down + lft + rgt + 6 * m[p]) // 10

    def tv_screen_scene(self, flicker_iterations):
        for i in range(256):
            self.write_entry(i, i // 16, i // 8, i // 4)
        self.clear_screen()
        load_picture(self.root, "tv.dat", self.screen, 16000)
        for _ in range(65):
            self.tv_pass(0, 49, 319, 150)
        for i in range(64):
            self.write_entry(i, i // 2, i // 2, i)
        self.save_palette()
        self.scale_palette(0)
        self.scale_palette(63)
        for _ in range(flicker_iterations):
            r = self.rng.value()
            if np.floor(L(r) * L(100)) == L(1):
                self.flicker_direction = 1 if self.flicker_direction == -1 else -1
            if self.flicker_direction == -1 and self.flicker_level == 0:
                self.flicker_direction = 1
            if self.flicker_direction == 1 and self.flicker_level == 63:
                self.flicker_direction = -1
            self.flicker_level = wrap16(self.flicker_level + self.flicker_direction)
            self.scale_palette(self.flicker_level)

    # perspective floor

    def set_floor_palette(self):
        self.set_inverted_grey_ramp()
        acc = F(0)
        for i in range(231):
            acc = real(L(acc) + L(C_BAND))
            v = idiv(to_long(L(acc)), 4)
            self.write_entry(i, v, v, v)
        red = 0
        for i in range(255, 229, -1):
            red = red + 3
            if red > 63:
                red = 63
            green = to_int(L(2 * red + 63) / L(C_2_0))
            if green > 63:
                green = 63
            blue = to_int(L(red + 127) / L(C_1_5))
            if blue > 63:
                blue = 63
            self.write_entry(i, red, green, blue)

    def floor_frame(self):
        zoom = self.blur_result
        c = self.canvas
        v = self.floor_value
        for x in range(320):
            for y in range(200):
                d = wrap16(y - self.horizon_offset - 100)
                if d != 0 and x != 160:
                    q = np.rint(L(x - 160) * L(zoom) / L(d))
                    # Quotients beyond the integer range are held at its edge
                    # rather than stopping the show.
                    if q > 32767:
                        q = L(32767)
                    elif q < -32767:
                        q = L(-32767)
                    v = int(q)
                v = abs(v)
                v = v - v // 4
                if v > 255:
                    v = 255
                c[320 * y + x] = v & 255
        self.floor_value = v

    def horizon_step(self):
        r = self.rng.value()
        self.horizon_offset = to_int(L(self.horizon_offset) + np.floor(L(r) * L(15)) - L(7))

    # particle swarm

    @staticmethod
    def new_angle(r):
        return real(np.floor(L(r) * L(10000)) / L(100))

    def fill_particle_table(self):
        for p in self.particles:
            p.angle = self.new_angle(self.rng.value())
            p.x = real(np.floor(L(self.rng.value()) * L(320)))
            p.y = real(np.floor(L(self.rng.value()) * L(200)))

    @staticmethod
    def outside(column, row):
        return 1 if column < 0 or column > 319 or row < 0 or row > 199 else 0

    def particle_plot(self, column, row):
        column = min(max(column, 0), 319)
        row = min(max(row, 0), 199)
        value = (abs(column - 160) * abs(row - 100)) // 64
        if value == 0:
            value = 1
        self.canvas[320 * row + column] = value & 255

    def particle_step(self):
        for p in self.particles:
            angle = L(p.angle)
            # The sine and cosine are not stored: each expression evaluates
            # them afresh, in extended precision.
            column = to_int(L(p.x) + np.sin(angle))
            row = to_int(L(p.y) + np.cos(angle))
            if self.outside(column, row) == 0:
                p.x = real(L(p.x) + np.sin(angle) / L(2))
                p.y = real(L(p.y) + np.cos(angle) / L(2))
            else:
                p.angle = self.new_angle(self.rng.value())
            self.particle_plot(to_int(np.floor(L(p.x))), to_int(np.floor(L(p.y))))

    def swarm_frame(self):
        self.particle_step()
        self.blur_pass(C_3_5)
        self.present_canvas()

    # the show sequence

    def run(self):
        presents, credits, flicker, floor, swarm1, swarm2, final = self.frames
        # start-up: the mode set clears the screen; its default palette is
        # overwritten before anything is seen through it here.
        self.clear_screen()
        self.cut_title_sprites()
        self.create_canvas()
        self.clear_screen()
        self.set_grey_ramp()
        load_picture(self.root, "presents.dat", self.canvas, 0)

        for _ in range(presents):
            self.present_canvas()
            self.blur_pass(C_4_0)
        self.dump("01-presents")

        self.show_title_sprites()
        self.dump("02-title")

        load_picture(self.root, "credits.dat", self.canvas, 0)
        for _ in range(credits):
            self.present_canvas()
            self.blur_pass(C_4_0)
        self.dump("03-credits")

        self.create_canvas()
        self.tv_screen_scene(flicker)
        self.dump("04-tv")

        self.set_floor_palette()
        self.clear_screen()
        for _ in range(floor):
            self.floor_frame()
            self.present_canvas()
            self.horizon_step()
            self.blur_result = wrap16(self.blur_result + 1)
        self.dump("05-floor")

        self.fill_particle_table()
        for _ in range(swarm1):
            self.swarm_frame()
        self.dump("06-swarm1")

        self.create_canvas()
        self.set_inverted_grey_ramp()
        for _ in range(swarm2):
            self.swarm_frame()
        self.dump("07-swarm2")

        self.set_grey_ramp()
        load_picture(self.root, "pic.dat", self.canvas, 0)
        for _ in range(final):
            self.blur_pass(C_3_9)
            self.present_canvas()
        self.dump("08-final")


def parse_frames(text):
    parts = text.split(",")
    if len(parts) != 7 or not all(p.strip().isdigit() and int(p) >= 1 for p in parts):
        raise argparse.ArgumentTypeError("seven whole numbers of at least 1, P,C,T,F,S1,S2,E")
    return [int(p) for p in parts]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--root", default=".", help="folder that holds dat/ (default: .)")
    ap.add_argument("--frames", required=True, type=parse_frames, metavar="P,C,T,F,S1,S2,E",
                    help="frames of the seven timed phases in show order")
    ap.add_argument("--dump", required=True, metavar="DIR", help="folder for the eight PNGs")
    args = ap.parse_args(argv)
    os.makedirs(args.dump, exist_ok=True)
    try:
        Show(args.root, args.frames, args.dump).run()
    except ShowError as e:
        print(f"reference: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
