"""Scenes for the render tool (qzrender): object streams of the drawing classes laid out on an 800 x 600
picture, with the pixel rules that the picture must obey, worked out here from the drawing rules of the
classes and of the device context (not from the C++ drawing code).

Sub-commands of gen_project.py:

  scenes OUT_DIR       every scene in every form (SCENE.txt, SCENE.bin, SCENE-u16.bin), its pixel rules
                       (SCENE.checks) and the index scenes.txt
  trend-scene OUT_DIR  the trend scene: trend.txt, trend.bin and trend-u16.bin (one real-time trend object
                       of panel "Main" beside a plain rectangle) and the store file GlobalTrendData.txt of
                       its project folder OUT_DIR (see trend_scene)

The records come from objects.py's writers, so the scenes and the object-stream samples say the same thing
about a record.

scenes.txt: one line per scene, blank-separated:
  NAME types=ID,ID,...  golden=0|1  [time=YYYY-MM-DDTHH:MM:SS]  [language=NAME]
       [rotate=ID:ANGLE[:PX:PY],...]  [press=ID,...]
  - types: every type id the stream holds (nested objects included);
  - golden: 1 when the picture is kept in the repository (hmi/objects/testdata/golden/NAME.png);
  - time: the local time that clocks and calendars show (qzrender --time);
  - language: the language in force (qzrender --language): OUT_DIR/Languages/NAME.LNG, OUT_DIR standing for
    the project folder;
  - rotate: rotations that the panel's animations would give objects at run time (they are not part of any
    record): object id, angle in degrees (clockwise on the screen), pivot offset (qzrender --rotate);
  - press: buttons pressed at run time, by object id (qzrender --press).

SCENE.checks: one rule per line, "#" starts a comment; colours are RRGGBB in hexadecimal:
  pixel X Y RRGGBB             the pixel (X, Y) has that colour
  ink L T R B  l t r b [RRGGBB]  inside the area (L, T)-(R, B) (right and bottom excluded) every pixel
                               that differs from the background (with a colour: every pixel of that colour)
                               lies inside the box (l, t)-(r, b), and at least one does
  same L T R B  DX DY          the area (L, T)-(R, B) holds some ink and looks exactly like the area moved
                               by (DX, DY): two objects that must draw the same picture

Pixel rules of the device context that the rules below rely on: nothing is anti-aliased; a rectangle
covers its left and top edges and leaves out its right and bottom edges, its one-pixel outline lies on its
outermost pixels; a line leaves out its last point; a rotated shape turns clockwise on the screen (y grows
downwards) about the centre of its rectangle.
"""

import os
import random

import bmp
import languages
import objects as ob

WIDTH, HEIGHT = 800, 600
BACKGROUND = (255, 255, 255)
BENCH_OBJECTS = 1000

BLACK, WHITE, RED, GREEN, BLUE = (0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 160, 0), (0, 0, 255)
YELLOW, GREY, ORANGE, PURPLE = (255, 255, 0), (128, 128, 128), (255, 128, 0), (128, 0, 160)


def rgb_hex(c):
    return "%02X%02X%02X" % c


def solid_pen(c, width=1, style=1):
    return ob.pen(ob.color(*c), width=width, style=style)


def solid_brush(c):
    return ob.brush(ob.color(*c), style=1)


def hollow_brush():
    return ob.brush(style=2)


class Scene:
    def __init__(self, name, golden=True, time=None, language=None):
        self.name, self.golden, self.time = name, golden, time
        self.language = language  # (NAME, face, character set, [(source, translation), ...])
        self.objects, self.rules, self.rotations, self.pressed = [], [], [], []

    def add(self, obj):
        self.objects.append(obj)
        return obj

    def rotate(self, object_id, angle, pivot=(0, 0)):
        self.rotations.append((object_id, angle) + tuple(pivot))

    def pixel(self, x, y, c, why):
        self.rules.append("pixel %d %d %s  # %s" % (x, y, rgb_hex(c), why))

    def ink(self, area, box, why, c=None):
        colour = "" if c is None else " " + rgb_hex(c)
        self.rules.append("ink %d %d %d %d  %d %d %d %d%s  # %s" % (tuple(area) + tuple(box) + (colour, why)))

    def same(self, area, dx, dy, why):
        self.rules.append("same %d %d %d %d  %d %d  # %s" % (tuple(area) + (dx, dy, why)))

    def index_line(self):
        fields = [self.name, "types=" + ",".join("%d" % t for t in sorted(type_ids(self.objects))),
                  "golden=%d" % (1 if self.golden else 0)]
        if self.time:
            fields.append("time=" + self.time)
        if self.language:
            fields.append("language=" + self.language[0])
        if self.rotations:
            fields.append("rotate=" + ",".join(":".join("%d" % v for v in r) for r in self.rotations))
        if self.pressed:
            fields.append("press=" + ",".join("%d" % i for i in self.pressed))
        return " ".join(fields)


def type_ids(value):
    """Every type id of the objects, nested ones (pens, colours, children, point lists, ...) included."""
    ids = set()
    if isinstance(value, dict):
        if "type" in value:
            ids.add(value["type"])
        for v in value.values():
            ids |= type_ids(v)
    elif isinstance(value, (list, tuple)):
        for v in value:
            ids |= type_ids(v)
    return ids


# ---- Rules of the shapes ---------------------------------------------------------------------------
def rectangle_rules(s, rect, pen_color, fill, what):
    """A rectangle drawn with a one-pixel pen: outline on its outermost pixels, fill inside, nothing on the
    right and bottom edges' outside."""
    left, top, right, bottom = rect
    s.pixel(left, top, pen_color, what + ": top-left corner is outline")
    s.pixel(right - 1, bottom - 1, pen_color, what + ": bottom-right corner is the last pixel inside")
    s.pixel(right, top, BACKGROUND, what + ": the right edge is left out")
    s.pixel(left, bottom, BACKGROUND, what + ": the bottom edge is left out")
    s.pixel((left + right) // 2, top, pen_color, what + ": top outline")
    s.pixel(left, (top + bottom) // 2, pen_color, what + ": left outline")
    s.pixel(left + 1, top + 1, fill, what + ": first pixel inside the outline")
    s.pixel(right - 2, bottom - 2, fill, what + ": last pixel inside the outline")
    s.pixel((left + right) // 2, (top + bottom) // 2, fill, what + ": centre")


# ---- Scenes ----------------------------------------------------------------------------------------
def scene_lines_rectangles():
    """Lines and rectangles: the older and the newer rectangle record, pens and fills, groups, lines in every
    direction, and rotations."""
    s = Scene("lines_rectangles")
    # Row 1: plain rectangles.
    r = (20, 20, 120, 80)
    s.add(ob.shape(*r, object_id=1, pen=solid_pen(BLACK), brush=solid_brush(RED), type_id=ob.RECTANGLE))
    rectangle_rules(s, r, BLACK, RED, "rectangle black/red")
    r = (140, 20, 240, 80)
    s.add(ob.rectangle_ex(*r, object_id=2, pen=solid_pen(BLUE), brush=hollow_brush(), version=301))
    rectangle_rules(s, r, BLUE, BACKGROUND, "newer rectangle, hollow")
    r = (260, 20, 360, 80)
    s.add(ob.shape(*r, object_id=3, pen=solid_pen(BLACK, style=3), brush=solid_brush(GREEN), type_id=ob.RECTANGLE))
    s.pixel(310, 50, GREEN, "null pen: the fill")
    s.pixel(360, 50, BACKGROUND, "null pen: nothing right of the rectangle")
    s.pixel(310, 80, BACKGROUND, "null pen: nothing below the rectangle")
    r = (380, 20, 480, 80)
    s.add(ob.shape(*r, object_id=4, pen=solid_pen(ORANGE, width=5), brush=solid_brush(YELLOW), type_id=ob.RECTANGLE))
    s.pixel(430, 50, YELLOW, "wide pen: the fill at the centre")
    s.pixel(430, 20, ORANGE, "wide pen: the outline is centred on the top edge")
    s.pixel(430, 14, BACKGROUND, "wide pen: nothing 6 pixels above the top edge")
    s.pixel(372, 50, BACKGROUND, "wide pen: nothing 8 pixels left of the left edge")
    r = (500, 20, 600, 80)
    s.add(ob.shape(*r, object_id=5, pen=solid_pen(PURPLE, style=2), brush=hollow_brush(), type_id=ob.RECTANGLE))
    s.pixel(500, 20, PURPLE, "dashed pen: the first dash starts at the corner")
    s.pixel(550, 50, BACKGROUND, "dashed pen, hollow: the inside stays empty")
    r = (620, 20, 780, 80)
    s.add(ob.rectangle_ex(*r, object_id=6, pen=solid_pen(GREY), brush=solid_brush(BLUE), version=300))
    rectangle_rules(s, r, GREY, BLUE, "newer rectangle of version 300")
    # Row 2: a group of two rectangles and a newer group holding a rectangle; the children draw themselves.
    s.add(ob.group([
        ob.shape(20, 120, 90, 180, 11, pen=solid_pen(BLACK), brush=solid_brush(GREEN), type_id=ob.RECTANGLE),
        ob.shape(60, 150, 140, 210, 12, pen=solid_pen(BLACK), brush=solid_brush(BLUE), type_id=ob.RECTANGLE),
    ], 20, 120, 140, 210, 10))
    s.pixel(40, 140, GREEN, "group: the first child")
    s.pixel(100, 190, BLUE, "group: the second child")
    s.pixel(70, 160, BLUE, "group: the second child lies on top of the first")
    s.pixel(120, 130, BACKGROUND, "group: the group itself draws nothing")
    s.add(ob.group([
        ob.shape(180, 120, 260, 200, 21, pen=solid_pen(RED), brush=solid_brush(YELLOW), type_id=ob.RECTANGLE),
    ], 170, 110, 270, 210, 20, pen=solid_pen(BLACK), brush=solid_brush(GREY), type_id=ob.GROUP_EX))
    rectangle_rules(s, (180, 120, 260, 200), RED, YELLOW, "rectangle in a newer group")
    s.pixel(175, 115, BACKGROUND, "newer group: no frame of its own on a device context")
    # Row 2, right: lines. A line runs from its first corner to its second and leaves out its last point.
    s.add(ob.line(300, 120, 480, 120, 41, pen=solid_pen(BLACK)))
    s.pixel(300, 120, BLACK, "horizontal line: the start")
    s.pixel(479, 120, BLACK, "horizontal line: the pixel before the end")
    s.pixel(480, 120, BACKGROUND, "horizontal line: the end is left out")
    s.pixel(299, 120, BACKGROUND, "horizontal line: nothing before the start")
    s.add(ob.line(500, 110, 500, 200, 42, pen=solid_pen(RED)))
    s.pixel(500, 110, RED, "vertical line: the start")
    s.pixel(500, 199, RED, "vertical line: the pixel before the end")
    s.pixel(500, 200, BACKGROUND, "vertical line: the end is left out")
    s.add(ob.line(700, 200, 540, 120, 43, pen=solid_pen(BLUE)))
    s.pixel(700, 200, BLUE, "line drawn right to left, upwards: the start (the corners are not reordered)")
    s.pixel(620, 160, BLUE, "line drawn right to left, upwards: the midpoint")
    s.pixel(540, 120, BACKGROUND, "line drawn right to left, upwards: the end is left out")
    s.add(ob.line(300, 200, 480, 200, 44, pen=solid_pen(GREEN, width=5)))
    s.pixel(390, 200, GREEN, "wide line: the middle")
    s.pixel(390, 198, GREEN, "wide line: two pixels above the middle")
    s.pixel(390, 195, BACKGROUND, "wide line: five pixels above the middle")
    s.add(ob.line(720, 120, 780, 120, 45, pen=solid_pen(PURPLE)))
    s.rotate(45, 90)
    # Turned by 90 degrees about (750, 120): from (750, 90) down to (750, 150).
    s.pixel(750, 90, PURPLE, "line turned by 90 degrees: the turned start")
    s.pixel(750, 149, PURPLE, "line turned by 90 degrees: the pixel before the turned end")
    s.pixel(750, 150, BACKGROUND, "line turned by 90 degrees: the turned end is left out")
    s.pixel(725, 120, BACKGROUND, "line turned by 90 degrees: the stored line is not drawn")
    # Row 3: rotations (given at run time) about the centre of the rectangle.
    s.add(ob.shape(100, 300, 200, 340, 31, pen=solid_pen(BLACK), brush=solid_brush(BLUE), type_id=ob.RECTANGLE))
    s.rotate(31, 90)
    # Corners (100, 300)... turned by 90 degrees about (150, 320): the box (130, 270)-(170, 370).
    s.pixel(150, 280, BLUE, "90 degrees: inside the turned rectangle, above the stored one")
    s.pixel(150, 360, BLUE, "90 degrees: inside the turned rectangle, below the stored one")
    s.pixel(110, 320, BACKGROUND, "90 degrees: the stored rectangle's left end is empty")
    s.pixel(190, 320, BACKGROUND, "90 degrees: the stored rectangle's right end is empty")
    s.add(ob.shape(300, 300, 400, 340, 32, pen=solid_pen(BLACK), brush=solid_brush(BLUE), type_id=ob.RECTANGLE))
    s.rotate(32, 45)
    # Centre (350, 320); the long axis turns clockwise to point down and right.
    s.pixel(350, 320, BLUE, "45 degrees: the centre")
    s.pixel(371, 341, BLUE, "45 degrees: 30 along the turned long axis (down right)")
    s.pixel(329, 299, BLUE, "45 degrees: 30 back along the turned long axis (up left)")
    s.pixel(371, 299, BACKGROUND, "45 degrees: 30 along the axis turned the other way stays empty")
    s.pixel(302, 320, BACKGROUND, "45 degrees: the stored left end is empty")
    r = (500, 300, 600, 340)
    s.add(ob.shape(*r, object_id=33, pen=solid_pen(BLACK), brush=solid_brush(RED), type_id=ob.RECTANGLE))
    s.rotate(33, 360)
    rectangle_rules(s, r, BLACK, RED, "360 degrees: drawn as an unturned rectangle")
    r = (640, 300, 740, 340)
    s.add(ob.shape(*r, object_id=34, pen=solid_pen(BLACK), brush=solid_brush(GREEN), type_id=ob.RECTANGLE))
    s.rotate(34, -720)
    rectangle_rules(s, r, BLACK, GREEN, "-720 degrees: drawn as an unturned rectangle")
    s.add(ob.shape(80, 450, 200, 490, 35, pen=solid_pen(BLACK), brush=solid_brush(ORANGE), type_id=ob.RECTANGLE))
    s.rotate(35, 90, (40, 0))
    # Pivot offset (40, 0): the turn is about (140 + 40, 470) = (180, 470); the box becomes (160, 370)-(200, 490).
    s.pixel(180, 380, ORANGE, "90 degrees about an offset pivot: above the stored rectangle")
    s.pixel(170, 430, ORANGE, "90 degrees about an offset pivot: above the stored rectangle")
    s.pixel(100, 470, BACKGROUND, "90 degrees about an offset pivot: the stored left end is empty")
    # Row 4: lines drawn with the pen's raster operation over a red rectangle and the white background
    # (operations by index: 2 mask pen (AND), 3 merge pen (OR), 4 XOR pen, 5 NOT destination).
    s.add(ob.shape(300, 520, 460, 580, 51, pen=solid_pen(BLACK), brush=solid_brush(RED), type_id=ob.RECTANGLE))
    ops = [(530, WHITE, 4, "XOR pen", (0, 255, 255), (0, 0, 0)),
           (545, WHITE, 5, "NOT destination", (0, 255, 255), (0, 0, 0)),
           (560, BLUE, 3, "merge pen (OR)", (255, 0, 255), WHITE),
           (570, GREEN, 2, "mask pen (AND)", (0, 0, 0), GREEN)]
    for i, (y, c, rop, what, on_red, on_white) in enumerate(ops):
        s.add(ob.line(280, y, 480, y, 52 + i, pen=ob.pen(ob.color(*c), rop=rop)))
        s.pixel(380, y, on_red, what + " over the red fill")
        s.pixel(290, y, on_white, what + " over the white background")
    s.pixel(300, 530, WHITE, "XOR pen over the black outline")
    # A hidden rectangle is never drawn: hidden is not part of the record, so none is stored here.
    return s


def scene_round_rectangles():
    """Rounded rectangles of every corner style: the corner ellipse is max(width, height) / 6 (style 0), 8
    (style 2), max(width, height) / 11 (style 4) or none (style 6)."""
    s = Scene("round_rectangles")
    boxes = [(20, 20, 260, 140, 0), (300, 20, 540, 140, 2), (20, 180, 260, 300, 4), (300, 180, 540, 300, 6)]
    for i, (left, top, right, bottom, style) in enumerate(boxes):
        s.add(ob.round_rect(left, top, right, bottom, i + 1, pen=solid_pen(BLACK), brush=solid_brush(YELLOW),
                            corner_style=style))
        what = "corner style %d" % style
        s.pixel((left + right) // 2, top, BLACK, what + ": the top outline's middle")
        s.pixel(left, (top + bottom) // 2, BLACK, what + ": the left outline's middle")
        s.pixel((left + right) // 2, (top + bottom) // 2, YELLOW, what + ": the centre")
        s.pixel(right, (top + bottom) // 2, BACKGROUND, what + ": the right edge is left out")
        s.pixel((left + right) // 2, bottom, BACKGROUND, what + ": the bottom edge is left out")
    # Corner ellipse 40 (radius 20): the corner is cut deep; (left + 3, top + 3) lies 24 from its centre.
    s.pixel(20 + 3, 20 + 3, BACKGROUND, "corner style 0 (40 x 40 corners): three pixels into the corner is outside")
    s.pixel(260 - 4, 140 - 4, BACKGROUND, "corner style 0: the bottom-right corner is cut too")
    # Corner ellipse 8 (radius 4): the corner pixel is outside, (left + 3, top + 3) inside.
    s.pixel(300, 20, BACKGROUND, "corner style 2 (8 x 8 corners): the corner pixel is outside")
    s.pixel(300 + 3, 20 + 3, YELLOW, "corner style 2: three pixels into the corner is inside")
    # Corner ellipse 240 // 11 = 21 (radius 10.5): (left + 6, top + 6) is inside, (left + 1, top + 1) outside.
    s.pixel(20 + 6, 180 + 6, YELLOW, "corner style 4 (21 x 21 corners): six pixels into the corner is inside")
    s.pixel(20 + 1, 180 + 1, BACKGROUND, "corner style 4: one pixel into the corner is outside")
    # Square corners.
    s.pixel(300, 180, BLACK, "corner style 6 (square corners): the corner pixel is outline")
    s.pixel(539, 299, BLACK, "corner style 6: the bottom-right corner pixel is outline")
    s.pixel(301, 181, YELLOW, "corner style 6: the first pixel inside")
    # A small one of 60 x 30 (corners 10, 5, 8, square), and a hollow one with a wide pen.
    for i, style in enumerate((0, 4, 2, 6)):
        left = 580 + (i % 2) * 100
        top = 20 + (i // 2) * 60
        s.add(ob.round_rect(left, top, left + 60, top + 30, 10 + i, pen=solid_pen(BLUE), brush=solid_brush(GREEN),
                            corner_style=style))
        s.pixel(left + 30, top + 15, GREEN, "60 x 30, corner style %d: the centre" % style)
    s.add(ob.round_rect(580, 180, 780, 300, 20, pen=solid_pen(RED, width=5), brush=hollow_brush(), corner_style=0))
    s.pixel(680, 180, RED, "hollow, wide pen: the outline is centred on the top edge")
    s.pixel(680, 240, BACKGROUND, "hollow, wide pen: the inside stays empty")
    # A record of version 300 has no corner style: it keeps style 0.
    s.add(ob.round_rect(20, 340, 260, 460, 30, pen=solid_pen(BLACK), brush=solid_brush(BLUE), version=300,
                        corner_style=6))
    s.pixel(20 + 3, 340 + 3, BACKGROUND, "version 300: corner style 0 (the stored 6 is not read)")
    s.pixel(140, 400, BLUE, "version 300: the centre")
    return s


def ellipse_rules(s, rect, pen_color, fill, what):
    """An ellipse drawn with a one-pixel pen over the box (left, top)-(right + 1, bottom + 1): it touches
    the box's sides at their middles."""
    left, top, right, bottom = rect
    cx, cy = (left + right) // 2, (top + bottom) // 2
    s.pixel(left, cy, pen_color, what + ": the left end")
    s.pixel(right, cy, pen_color, what + ": the right end (the box is one wider)")
    s.pixel(right + 1, cy, BACKGROUND, what + ": nothing right of the right end")
    s.pixel(cx, top, pen_color, what + ": the top")
    s.pixel(cx, bottom, pen_color, what + ": the bottom (the box is one higher)")
    s.pixel(cx, bottom + 1, BACKGROUND, what + ": nothing below the bottom")
    s.pixel(left - 1, cy, BACKGROUND, what + ": nothing left of the left end")
    s.pixel(left, top, BACKGROUND, what + ": the box's corner is outside")
    s.pixel(cx, cy, fill, what + ": the centre")


def scene_ellipses_arcs_pies():
    """Ellipses (both type ids), arcs and pies."""
    s = Scene("ellipses_arcs_pies")
    # Row 1: ellipses. A stored older ellipse is read as the newer one and draws the same pixels.
    s.add(ob.ellipse(20, 20, 120, 80, 1, pen=solid_pen(BLACK), brush=solid_brush(RED), type_id=ob.ELLIPSE_EX))
    ellipse_rules(s, (20, 20, 120, 80), BLACK, RED, "ellipse 10217")
    s.add(ob.ellipse(140, 20, 240, 80, 2, pen=solid_pen(BLACK), brush=solid_brush(RED), type_id=ob.ELLIPSE))
    ellipse_rules(s, (140, 20, 240, 80), BLACK, RED, "ellipse 10014")
    s.add(ob.ellipse(260, 20, 320, 80, 3, pen=solid_pen(BLUE), brush=hollow_brush()))
    ellipse_rules(s, (260, 20, 320, 80), BLUE, BACKGROUND, "hollow circle")
    s.add(ob.ellipse(340, 20, 460, 80, 4, pen=solid_pen(BLACK), brush=solid_brush(GREEN)))
    s.rotate(4, 45)
    ellipse_rules(s, (340, 20, 460, 80), BLACK, GREEN, "ellipse given 45 degrees (drawn unturned)")
    s.add(ob.ellipse(480, 20, 600, 80, 5, pen=solid_pen(ORANGE, width=5), brush=solid_brush(YELLOW)))
    s.pixel(540, 50, YELLOW, "wide pen: the centre")
    s.pixel(540, 20, ORANGE, "wide pen: the top")
    s.pixel(540, 13, BACKGROUND, "wide pen: nothing 7 above the top")
    # Row 2: arcs. Points of the ellipse by angle: exactly 0 is (right, cy); an arc runs counter-clockwise on
    # the screen from the start direction to the end direction, one point per degree.
    s.add(ob.arc(20, 120, 140, 240, (140, 180), (80, 120), 11, pen=solid_pen(BLACK)))
    s.pixel(140, 180, BLACK, "quarter arc: the start, (right, cy)")
    s.pixel(80 + 42, 180 - 42, BLACK, "quarter arc: the point at 45 degrees, (cx + 42, cy - 42)")
    s.pixel(80, 239, BACKGROUND, "quarter arc: the bottom of the ellipse is not drawn")
    s.pixel(21, 180, BACKGROUND, "quarter arc: the left of the ellipse is not drawn")
    s.add(ob.arc(160, 120, 280, 240, (280, 180), (280, 180), 12, pen=solid_pen(BLUE)))
    s.pixel(280, 180, BLUE, "start and end in one direction: the whole ellipse, the start")
    s.pixel(160, 180, BLUE, "whole ellipse: the left end")
    s.pixel(220, 120, BLUE, "whole ellipse: the top")
    s.pixel(220, 240, BLUE, "whole ellipse: the bottom")
    s.pixel(220, 180, BACKGROUND, "an arc fills nothing")
    s.add(ob.arc(300, 120, 480, 240, (300, 180), (480, 180), 13, pen=solid_pen(RED, width=3)))
    # From the left end (angle pi) counter-clockwise to the right end (angle 0): the lower half.
    s.pixel(390, 239, RED, "half arc from the left end to the right end: the bottom (counter-clockwise)")
    s.pixel(390, 121, BACKGROUND, "half arc from the left end to the right end: the top is not drawn")
    # Pies: the arc closed through the centre and filled.
    s.add(ob.arc_fill(520, 120, 640, 240, (640, 180), (580, 120), 21, pen=solid_pen(BLACK), brush=solid_brush(GREEN),
                      version=300))
    s.pixel(610, 150, GREEN, "quarter pie: inside, upper right")
    s.pixel(580, 180, BLACK, "quarter pie: the centre is a corner of the outline")
    s.pixel(640, 180, BLACK, "quarter pie: the start")
    s.pixel(550, 210, BACKGROUND, "quarter pie: the lower left stays empty")
    s.pixel(610, 210, BACKGROUND, "quarter pie: the lower right stays empty")
    s.add(ob.arc_fill(660, 120, 780, 240, (660, 180), (720, 120), 22, pen=solid_pen(BLUE), brush=solid_brush(YELLOW),
                      version=301, angle_mode=0))
    # From the left end counter-clockwise (down, right, up) to the top: three quarters.
    s.pixel(690, 210, YELLOW, "three-quarter pie: lower left")
    s.pixel(750, 210, YELLOW, "three-quarter pie: lower right")
    s.pixel(750, 150, YELLOW, "three-quarter pie: upper right")
    s.pixel(690, 150, BACKGROUND, "three-quarter pie: the upper left stays empty")
    return s


def tick_rules(s, p, q, c, what):
    """A tick from P to Q (a line: Q is left out); P and Q on one axis."""
    (px, py), (qx, qy) = p, q
    s.pixel(px, py, c, what + ": the tick's start on the scale")
    dx, dy = (qx > px) - (qx < px), (qy > py) - (qy < py)
    s.pixel(qx - dx, qy - dy, c, what + ": the pixel before the tick's end")
    s.pixel(qx, qy, BACKGROUND, what + ": the tick's end is left out")


def scale(radius, ticks, cx, cy, style, kind, start_flag=0, sweep=180.0):
    return {"radius": radius, "sweep": sweep, "ticks": ticks, "cx": cx, "cy": cy, "style": style, "kind": kind,
            "start_flag": start_flag}


def scene_tick_scales():
    """Closed arcs of the extended record drawn as tick scales: half and full circles, ticks outwards and
    inwards. A tick at angle a starts at P = (cx - R cos a, cy - R sin a) and runs 5 outwards (style 1) or
    inwards (other styles); half circles from the left end through the top to the right end, full circles
    from the top or the bottom."""
    s = Scene("tick_scales")

    def closed(object_id, rect, sc):
        return ob.arc_fill(*rect, (rect[2], (rect[1] + rect[3]) // 2), (rect[0], (rect[1] + rect[3]) // 2),
                           object_id, pen=solid_pen(BLACK), brush=solid_brush(RED), version=301, angle_mode=-1,
                           scale=sc)

    # Half circle, 5 ticks, R = 50 about (100, 100), outwards.
    s.add(closed(1, (50, 50, 150, 150), scale(50, 5, 100.0, 100.0, 1, 0)))
    tick_rules(s, (50, 100), (45, 100), BLACK, "half circle, outwards: the left tick")
    tick_rules(s, (100, 50), (100, 45), BLACK, "half circle, outwards: the top tick")
    tick_rules(s, (150, 100), (155, 100), BLACK, "half circle, outwards: the right tick")
    s.pixel(65, 65, BLACK, "half circle, outwards: the tick at 45 degrees starts at (65, 65)")
    s.pixel(100, 150, BACKGROUND, "half circle: no tick at the bottom")
    s.pixel(100, 100, BACKGROUND, "a scale draws no pie")
    # Half circle, 3 ticks, R = 40 about (300, 100), inwards.
    s.add(closed(2, (260, 60, 340, 140), scale(40, 3, 300.0, 100.0, 2, 0)))
    tick_rules(s, (260, 100), (265, 100), BLACK, "half circle, inwards: the left tick")
    tick_rules(s, (300, 60), (300, 65), BLACK, "half circle, inwards: the top tick")
    tick_rules(s, (340, 100), (335, 100), BLACK, "half circle, inwards: the right tick")
    # Full circle, 4 ticks from the top, R = 40 about (500, 100), outwards.
    s.add(closed(3, (460, 60, 540, 140), scale(40, 4, 500.0, 100.0, 1, 1, start_flag=1)))
    tick_rules(s, (500, 60), (500, 55), BLACK, "full circle: the top tick")
    tick_rules(s, (540, 100), (545, 100), BLACK, "full circle: the right tick")
    tick_rules(s, (500, 140), (500, 145), BLACK, "full circle: the bottom tick")
    tick_rules(s, (460, 100), (455, 100), BLACK, "full circle: the left tick")
    # Full circle, 3 ticks from the bottom, R = 40 about (700, 100), inwards: bottom, upper left, upper right.
    s.add(closed(4, (660, 60, 740, 140), scale(40, 3, 700.0, 100.0, 2, 1, start_flag=0)))
    tick_rules(s, (700, 140), (700, 135), BLACK, "full circle from the bottom: the first tick")
    s.pixel(665, 80, BLACK, "full circle from the bottom: the tick at 150 degrees")
    s.pixel(735, 80, BLACK, "full circle from the bottom: the tick at 30 degrees")
    s.pixel(700, 60, BACKGROUND, "full circle from the bottom: no tick at the top")
    # One tick on a half circle: only the tick at angle 0.
    s.add(closed(5, (70, 270, 130, 330), scale(30, 1, 100.0, 300.0, 1, 0)))
    tick_rules(s, (70, 300), (65, 300), BLACK, "one tick: the tick at angle 0")
    s.pixel(100, 270, BACKGROUND, "one tick: none at the top")
    s.pixel(130, 300, BACKGROUND, "one tick: none at the right end")
    # A scale kind other than 0 and 1 draws nothing.
    s.add(closed(6, (270, 270, 330, 330), scale(30, 5, 300.0, 300.0, 1, 2)))
    for x, y in ((270, 300), (300, 270), (330, 300), (300, 330), (300, 300)):
        s.pixel(x, y, BACKGROUND, "scale kind 2 draws nothing")
    # A large half-circle scale with 11 ticks, R = 150 about (600, 450), outwards, a red pen.
    big = closed(7, (450, 300, 750, 600), scale(150, 11, 600.0, 450.0, 1, 0))
    big["pen"] = solid_pen(RED)
    s.add(big)
    tick_rules(s, (450, 450), (445, 450), RED, "11 ticks: the left tick")
    tick_rules(s, (600, 300), (600, 295), RED, "11 ticks: the top tick")
    tick_rules(s, (750, 450), (755, 450), RED, "11 ticks: the right tick")
    return s


def scene_polygons_splines():
    """Polygons, polylines and splines."""
    s = Scene("polygons_splines")
    tri = [(20, 20), (140, 20), (80, 120)]
    s.add(ob.poly_shape(tri, 20, 20, 140, 120, 1, pen=solid_pen(BLACK), brush=solid_brush(GREEN)))
    s.pixel(80, 50, GREEN, "polygon: inside")
    for x, y in tri:
        s.pixel(x, y, BLACK, "polygon: the corner (%d, %d) (the outline is closed)" % (x, y))
    s.pixel(30, 110, BACKGROUND, "polygon: outside")
    # A right triangle turned by 90 degrees about the centre (240, 90) of its stored rectangle: its corners
    # (180, 60), (300, 60), (180, 120) go to (270, 30), (270, 150), (210, 30).
    s.add(ob.poly_shape([(180, 60), (300, 60), (180, 120)], 180, 60, 300, 120, 2, pen=solid_pen(BLACK),
                        brush=solid_brush(BLUE)))
    s.rotate(2, 90)
    for x, y in ((270, 30), (270, 150), (210, 30)):
        s.pixel(x, y, BLACK, "polygon turned by 90 degrees: the turned corner (%d, %d)" % (x, y))
    s.pixel(265, 120, BLUE, "polygon turned by 90 degrees: inside the turned triangle")
    s.pixel(200, 70, BACKGROUND, "polygon turned by 90 degrees: inside the stored triangle only")
    # An open polyline: no fill, its last point left out.
    s.add(ob.polyline([(340, 20), (460, 20), (460, 120), (340, 120)], 340, 20, 460, 120, 3, pen=solid_pen(RED)))
    s.pixel(340, 20, RED, "polyline: the first point")
    s.pixel(460, 20, RED, "polyline: the second point")
    s.pixel(460, 120, RED, "polyline: the third point")
    s.pixel(341, 120, RED, "polyline: the pixel before the last point")
    s.pixel(340, 120, BACKGROUND, "polyline: the last point is left out")
    s.pixel(340, 70, BACKGROUND, "polyline: not closed")
    s.pixel(400, 70, BACKGROUND, "polyline: no fill")
    # A polygon with a wide pen and a hollow brush.
    s.add(ob.poly_shape([(520, 20), (620, 120), (520, 120)], 520, 20, 620, 120, 4, pen=solid_pen(ORANGE, width=5),
                        brush=hollow_brush()))
    s.pixel(520, 70, ORANGE, "hollow polygon, wide pen: the left side")
    s.pixel(540, 100, BACKGROUND, "hollow polygon: the inside stays empty")
    # Splines: cubic Bezier spans through every third control point; the curve's points are worked out
    # here as the spline does (integer arithmetic, scale 10000). Every point but the last starts a segment.
    curves = [
        (11, [(20, 300), (20, 180), (200, 180), (200, 300)], 10, BLUE, "spline of one span, 10 segments"),
        (12, [(240, 300), (240, 180), (380, 180), (380, 240), (380, 300), (520, 300), (520, 180)], 30, PURPLE,
         "spline of two spans, 30 segments"),
        (13, [(560, 300), (600, 180), (700, 180), (740, 300), (780, 200)], 1, BLACK,
         "spline of one span, 1 segment (two points), a spare control point"),
    ]
    for object_id, controls, segments, c, what in curves:
        s.add(ob.spline(controls, segments, 0, 0, 0, 0, object_id, pen=solid_pen(c)))
        points = ob.spline_points(controls, segments)
        for i, (x, y) in enumerate(points[:-1]):
            if i % 4 == 0 or i == len(points) - 2:
                s.pixel(x, y, c, what + ": curve point %d" % i)
        s.pixel(controls[1][0], controls[1][1], BACKGROUND, what + ": the second control point is off the curve")
    s.pixel(110, 210, BLUE, "one span, 10 segments: the point at t = 1/2, (110, 210)")
    # Three control points make no span: nothing is drawn.
    s.add(ob.spline([(40, 400), (120, 340), (200, 400)], 30, 0, 0, 0, 0, 14, pen=solid_pen(BLACK)))
    for x, y in ((40, 400), (120, 340), (200, 400), (120, 385)):
        s.pixel(x, y, BACKGROUND, "spline of three control points draws nothing")
    return s


def arial(height, c=BLACK, face="Arial"):
    return ob.font_ex(face, ob.color(*c), height=height)


def framed_text(s, rect, object_id, value, font, **fields):
    """A one-line or boxed text (record 307) whose box is its rectangle, with a grey frame drawn just
    outside the box first."""
    left, top, right, bottom = rect
    s.add(ob.shape(left - 1, top - 1, right + 1, bottom + 1, 0, pen=solid_pen(GREY), brush=hollow_brush(),
                   type_id=ob.RECTANGLE))
    s.add(ob.text(left, top, right, bottom, object_id, version=307, value=value, font=font,
                  box=(right - left, bottom - top), **fields))


CLOCK_TIME = "2026-12-17T15:04:05"
GERMAN = ("GERMAN", "Courier New", 0, [("On", "L\u00e4uft"), ("Stop", "  Halt  ")])


def scene_texts():
    """Texts: the nine alignments of a one-line text, a wrapped text, a vertical text, translated texts (the
    language's font face), clocks and a calendar at a fixed time. Texts are drawn without anti-aliasing, in
    the font's text colour, so their pixels can be compared with those of a plain text that must look the
    same."""
    s = Scene("texts", time=CLOCK_TIME, language=GERMAN)
    # The nine alignments: 3 x 3 boxes of 240 x 60; the text "Motor 1" (about 55 pixels wide, 19 high).
    for alignment in range(9):
        col, row = alignment % 3, alignment // 3
        left, top = 20 + col * 260, 20 + row * 80
        rect = (left, top, left + 240, top + 60)
        framed_text(s, rect, 1 + alignment, "Motor 1", arial(16), alignment=alignment)
        xs = [(left, left + 80), (left + 80, left + 160), (left + 160, left + 240)][col]
        ys = [(top, top + 25), (top + 18, top + 42), (top + 35, top + 60)][row]
        s.ink(rect, (xs[0], ys[0], xs[1], ys[1]), "alignment %d: the text in its part of the box" % alignment,
              BLACK)
    # A boxed text wrapped into two or more lines, centred both ways.
    rect = (20, 270, 180, 350)
    framed_text(s, rect, 20, "Tank level high, pump stopped", arial(14), alignment=4, boxed=1)
    s.ink(rect, rect, "wrapped text: inside its box", BLACK)
    s.ink((20, 270, 180, 310), (20, 270, 180, 310), "wrapped text: a line above the middle", BLACK)
    s.ink((20, 310, 180, 350), (20, 310, 180, 350), "wrapped text: a line below the middle", BLACK)
    # A vertical text: one character per line, from the top.
    rect = (200, 270, 240, 390)
    framed_text(s, rect, 21, "ABC", arial(16, BLUE), alignment=1, boxed=1, vertical=1)
    s.ink(rect, (208, 266, 232, 330), "vertical text: three narrow lines at the top of its box", BLUE)
    s.ink((200, 310, 240, 326), (200, 310, 240, 326), "vertical text: the third line", BLUE)
    # Translated texts: a text of the language table is drawn as its translation (trimmed) in the language's
    # face; a text that is not a key (case counts) stays as it is, in its own face. Below each, a plain text
    # that must look the same.
    samples = [("On", "L\u00e4uft", "Courier New"), ("Stop", "Halt", "Courier New"), ("on", "on", "Arial"),
               ("Off", "Off", "Arial")]
    for i, (source, shown, face) in enumerate(samples):
        left = 260 + i * 135
        framed_text(s, (left, 270, left + 125, 300), 30 + i, source, arial(16))
        framed_text(s, (left, 320, left + 125, 350), 40 + i, shown, arial(16, face=face))
        s.same((left - 1, 269, left + 126, 301), 0, 50,
               "\"%s\" is drawn as \"%s\" in %s" % (source, shown, face))
    # Clocks and a calendar at 15:04:05 on 17 December 2026, and the plain texts they must show.
    clocks = [("00:00:00", 0x2878, "15:04:05", "24-hour clock, three components"),
              ("AM 00:00", 0x1448, "PM 03:04", "12-hour clock with marker, hour after the blank"),
              ("00:00:00", 0x0478, "03:04:00", "12-hour clock, two components"),
              ("00.00.0000", 0x008A, "17.12.2026", "day, month, four-digit year")]
    for i, (template, word, shown, what) in enumerate(clocks):
        left = 20 + i * 190
        framed_text(s, (left, 420, left + 170, 450), 50 + i, template, arial(16, PURPLE), date_time=word)
        framed_text(s, (left, 470, left + 170, 500), 60 + i, shown, arial(16, PURPLE))
        s.same((left - 1, 419, left + 171, 451), 0, 50, "%s: %s" % (what, shown))
    # The same text stored as a byte-counted UTF-16 string and as an ordinary string.
    framed_text(s, (320, 530, 480, 555), 80, "Temp. 20 \u00b0C", arial(16, RED), encoding=1)
    framed_text(s, (320, 565, 480, 590), 81, "Temp. 20 \u00b0C", arial(16, RED), encoding=0)
    s.same((319, 529, 481, 556), 0, 35, "a UTF-16 text draws as the same text stored in 8 bits")
    # A text of record version 300: its box is its rectangle; the shared default font.
    s.add(ob.text(20, 540, 260, 580, 70, version=300, value="Version 300 label"))
    s.ink((10, 530, 300, 590), (20, 540, 260, 580), "record version 300: inside its rectangle")
    return s


def bench_panel(count=BENCH_OBJECTS, seed=24):
    """The repaint benchmark's panel: `count` filled rectangles with one-pixel outlines, of random sizes and
    colours, spread over the picture (fixed seed)."""
    rng = random.Random(seed)
    objects = []
    for i in range(count):
        w, h = rng.randint(8, 120), rng.randint(8, 90)
        x, y = rng.randint(0, WIDTH - w), rng.randint(0, HEIGHT - h)
        line = tuple(rng.randint(0, 255) for _ in range(3))
        fill = tuple(rng.randint(0, 255) for _ in range(3))
        objects.append(ob.shape(x, y, x + w, y + h, 1000 + i, pen=solid_pen(line), brush=solid_brush(fill),
                                type_id=ob.RECTANGLE))
    s = Scene("bench_panel", golden=False)
    s.objects = objects
    return s


def bench_mixed(count=BENCH_OBJECTS, seed=25):
    """A panel of `count` objects of every drawing class as panels mix them (fixed seed): rectangles of both
    records, ellipses, rounded rectangles, lines, triangles and one-line texts."""
    rng = random.Random(seed)

    def colour():
        return tuple(rng.randint(0, 255) for _ in range(3))

    objects = []
    kinds = ["rect"] * 35 + ["rect_ex"] * 5 + ["ellipse"] * 15 + ["round"] * 10 + ["line"] * 15 + \
        ["polygon"] * 10 + ["text"] * 10
    for i in range(count):
        kind = kinds[i % len(kinds)]
        w, h = rng.randint(10, 110), rng.randint(10, 80)
        x, y = rng.randint(0, WIDTH - w), rng.randint(0, HEIGHT - h)
        object_id = 2000 + i
        pen, brush = solid_pen(colour()), solid_brush(colour())
        if kind == "rect":
            objects.append(ob.shape(x, y, x + w, y + h, object_id, pen=pen, brush=brush, type_id=ob.RECTANGLE))
        elif kind == "rect_ex":
            objects.append(ob.rectangle_ex(x, y, x + w, y + h, object_id, pen=pen, brush=brush))
        elif kind == "ellipse":
            objects.append(ob.ellipse(x, y, x + w, y + h, object_id, pen=pen, brush=brush))
        elif kind == "round":
            objects.append(ob.round_rect(x, y, x + w, y + h, object_id, pen=pen, brush=brush,
                                         corner_style=rng.choice((0, 2, 4, 6))))
        elif kind == "line":
            objects.append(ob.line(x, y, x + w, y + h, object_id, pen=solid_pen(colour(), rng.choice((1, 1, 3)))))
        elif kind == "polygon":
            objects.append(ob.poly_shape([(x, y + h), (x + w // 2, y), (x + w, y + h)], x, y, x + w, y + h,
                                         object_id, pen=pen, brush=brush))
        else:
            objects.append(ob.text(x, y, x + 100, y + 20, object_id, version=307, value="Valve %d" % i,
                                   font=arial(12, colour()), box=(100, 20)))
    s = Scene("bench_mixed", golden=False)
    s.objects = objects
    return s


# ---- Pictures and images ---------------------------------------------------------------------------
# Picture files of the image scenes: OUT_DIR/Pictures/<name>.bmp (the scene folder stands for the project
# folder, so the records name them "Pictures\<name>.bmp").
ROP_BANDS = [RED, GREEN, (0x12, 0x34, 0x56), WHITE]   # the source picture's four bands, top to bottom
ROP_UNDER = [(0x33, 0x99, 0xCC), (0xF0, 0x0F, 0x55)]  # the panel under each half of the picture
MAGENTA = (255, 0, 255)
MONO_TABLE = [(10, 20, 30), (200, 210, 220)]
IMAGE_BENCH_FILES = 10


def rop(index, src, dst):
    """A raster operation of the pen's index on one colour, channel by channel."""
    ops = {0: lambda a, b: a, 1: lambda a, b: a, 2: lambda a, b: a & b, 3: lambda a, b: a | b,
           4: lambda a, b: a ^ b, 5: lambda a, b: ~b & 255, 6: lambda a, b: ~(a & b) & 255,
           7: lambda a, b: ~(a | b) & 255, 8: lambda a, b: ~(a ^ b) & 255}
    return tuple(ops[index](a, b) for a, b in zip(src, dst))


def picture_files():
    """name -> BMP bytes of every picture the image scenes and the image benchmark use."""
    files = {}
    files["rop"] = bmp.encode([[ROP_BANDS[y // 16]] * 64 for y in range(64)], 24)
    files["keyed"] = bmp.encode([[BLUE if 30 <= x < 50 and 10 <= y < 30 else MAGENTA for x in range(80)]
                                 for y in range(40)], 24)
    files["mono"] = bmp.encode([[0 if x < 16 else 1 for x in range(32)] for _ in range(16)], 1, MONO_TABLE)
    files["wide"] = bmp.encode([[GREEN if x < 60 else RED for x in range(100)] for _ in range(50)], 24)
    rng = random.Random(36)
    for i in range(IMAGE_BENCH_FILES):
        w, h = rng.randint(24, 64), rng.randint(16, 48)
        c1 = tuple(rng.randint(0, 255) for _ in range(3))
        c2 = tuple(rng.randint(0, 255) for _ in range(3))
        files["bench_%d" % i] = bmp.encode([[c1 if (x // 8 + y // 8) % 2 else c2 for x in range(w)]
                                           for y in range(h)], 24)
    return files


def write_pictures(out_dir):
    folder = os.path.join(out_dir, "Pictures")
    os.makedirs(folder, exist_ok=True)
    for name, data in picture_files().items():
        with open(os.path.join(folder, name + ".bmp"), "wb") as f:
            f.write(data)


def picture_record(left, top, right, bottom, object_id, name, **extra):
    return ob.image(left, top, right, bottom, object_id, "Pictures\\%s.bmp" % name, **extra)


def scene_images():
    """Images: every raster operation of the pen over a two-coloured panel, a transparent colour (as large
    as the picture and stretched to twice its size), a one-bit picture coloured by pen and brush, a picture
    larger than its object (copied unscaled from its top-left pixel), and the placeholder of a missing
    file. The pictures are 24-bit BMP files unless said otherwise; a BMP is copied unscaled with the ROP3
    of the pen's index (0, 1 copy; 2 AND; 3 OR; 4 XOR; 5 NOT destination; 6 NAND; 7 NOR; 8 XNOR)."""
    s = Scene("images")
    # Row 1: raster operations 0-8 (the first object has no pen: the shared default, index 1).
    for i in range(9):
        x0, y0 = 20 + i * 85, 20
        for half in range(2):
            left = x0 + 32 * half
            s.add(ob.shape(left, y0, left + 32, y0 + 64, 100 + 2 * i + half, pen=solid_pen(ROP_UNDER[half]),
                           brush=solid_brush(ROP_UNDER[half]), type_id=ob.RECTANGLE))
        s.add(picture_record(x0, y0, x0 + 64, y0 + 64, 1 + i, "rop", pen=None if i == 1 else ob.pen(rop=i),
                             width=64, height=64))
        for band in range(4):
            for half in range(2):
                x, y = x0 + 8 + 32 * half + 8, y0 + 16 * band + 8
                s.pixel(x, y, rop(i, ROP_BANDS[band], ROP_UNDER[half]),
                        "raster operation %d, band %d over half %d" % (i, band, half))
        s.pixel(x0 + 64, y0 + 8, BACKGROUND, "raster operation %d: nothing right of the picture" % i)
        s.pixel(x0 + 8, y0 + 64, BACKGROUND, "raster operation %d: nothing below the picture" % i)
    # Row 2: a transparent colour (magenta) over yellow, as large as the picture and stretched twice.
    s.add(ob.shape(20, 120, 280, 220, 30, pen=solid_pen(YELLOW), brush=solid_brush(YELLOW), type_id=ob.RECTANGLE))
    magenta = ob.color(*MAGENTA)
    s.add(picture_record(30, 130, 110, 170, 31, "keyed", transparent=magenta, width=80, height=40))
    s.pixel(35, 135, YELLOW, "transparent colour: the panel shows where the picture is magenta")
    s.pixel(70, 150, BLUE, "transparent colour: the picture's other pixels are drawn")
    s.pixel(60, 140, BLUE, "transparent colour: the first pixel of the blue square")
    s.pixel(59, 140, YELLOW, "transparent colour: the pixel left of the blue square")
    s.add(picture_record(120, 130, 280, 210, 32, "keyed", transparent=magenta, width=80, height=40))
    s.pixel(120 + 60, 130 + 20, BLUE, "stretched twice: the blue square starts at twice its place")
    s.pixel(120 + 99, 130 + 59, BLUE, "stretched twice: the last pixel of the blue square")
    s.pixel(120 + 100, 130 + 59, YELLOW, "stretched twice: right of the blue square")
    s.pixel(120 + 59, 130 + 20, YELLOW, "stretched twice: left of the blue square")
    # Row 2, right: a one-bit picture (left half 0 bits, right half 1 bits) coloured by pen and brush.
    s.add(picture_record(320, 130, 352, 146, 40, "mono", pen=solid_pen(RED), brush=solid_brush(BLUE)))
    s.pixel(325, 135, RED, "one bit: the pen's colour paints the 0 pixels")
    s.pixel(345, 135, BLUE, "one bit: the brush's colour paints the 1 pixels")
    s.add(picture_record(320, 160, 352, 176, 41, "mono"))
    s.pixel(325, 165, MONO_TABLE[0], "one bit, default pen and brush: the file's colour of 0")
    s.pixel(345, 165, MONO_TABLE[1], "one bit, default pen and brush: the file's colour of 1")
    s.add(picture_record(320, 190, 352, 206, 42, "mono", pen=solid_pen(GREEN)))
    s.pixel(325, 195, GREEN, "one bit, a pen alone: its colour for 0")
    s.pixel(345, 195, MONO_TABLE[1], "one bit, a pen alone: the file's colour stays for 1")
    # Row 3: a picture of 100 x 50 (left 60 columns green) in an object of 60 x 60 over grey: copied
    # unscaled from its top-left pixel, so only green shows and the ten rows below the picture stay grey.
    s.add(ob.shape(400, 120, 480, 200, 50, pen=solid_pen(GREY), brush=solid_brush(GREY), type_id=ob.RECTANGLE))
    s.add(picture_record(410, 130, 470, 190, 51, "wide"))
    s.pixel(410, 130, GREEN, "larger picture: its top-left pixel at the object's corner")
    s.pixel(469, 179, GREEN, "larger picture: the last pixel of the object's width, the picture's last row")
    s.pixel(469, 180, GREY, "larger picture: below the picture's 50 rows nothing is drawn")
    s.pixel(470, 150, GREY, "larger picture: nothing beyond the object's width")
    # Row 3, right: a missing file over grey: a red rectangle, width 2, filled with the context's brush
    # (white), and its two diagonals.
    s.add(ob.shape(520, 110, 760, 230, 60, pen=solid_pen(GREY), brush=solid_brush(GREY), type_id=ob.RECTANGLE))
    s.add(ob.image(540, 120, 740, 220, 61, "Pictures\\no such picture.bmp", width=10, height=10))
    s.pixel(640, 170, RED, "missing file: the diagonals cross at the centre")
    s.pixel(590, 145, RED, "missing file: the falling diagonal")
    s.pixel(590, 195, RED, "missing file: the rising diagonal")
    s.pixel(640, 120, RED, "missing file: the top edge (a pen of width 2 centres on the outline)")
    s.pixel(540, 170, RED, "missing file: the left edge")
    s.pixel(640, 122, WHITE, "missing file: two pixels below the top edge is the fill")
    s.pixel(640, 140, WHITE, "missing file: filled with the context's brush")
    s.pixel(530, 170, GREY, "missing file: nothing outside the rectangle's pen")
    s.ink((520, 110, 760, 230), (538, 118, 743, 223), "missing file: red only on the placeholder", RED)
    return s


def bench_images(count=BENCH_OBJECTS, seed=26):
    """The image benchmark's panel: `count` images of the ten bench pictures, spread over 800 x 480."""
    rng = random.Random(seed)
    sizes = {}
    for name, data in picture_files().items():
        w, h, _bpp, _rows, _header = bmp.decode(data)
        sizes[name] = (w, h)
    objects = []
    for i in range(count):
        name = "bench_%d" % (i % IMAGE_BENCH_FILES)
        w, h = sizes[name]
        x, y = rng.randint(0, 800 - w), rng.randint(0, 480 - h)
        objects.append(picture_record(x, y, x + w, y + h, 3000 + i, name, width=w, height=h))
    s = Scene("bench_images", golden=False)
    s.objects = objects
    return s
# ---- (end of pictures and images) ------------------------------------------------------------------


# ---- Buttons and the ActiveX placeholder -----------------------------------------------------
def shade(c, lighter):
    """A colour's channels moved by 32 towards white (lighter) or black; the true-colour canvas shows every
    colour as it is, so one step always changes the colour."""
    return tuple(min(v + 32, 255) if lighter and v < 223 else 255 if lighter else (v - 32 if v > 32 else 0)
                 for v in c)


def scene_buttons():
    """Buttons of every style, released (top row) and pressed (bottom row), and the ActiveX placeholder.
    A raised button (style -1) fills its face with its brush inside a black outline and draws its top-left
    bevel 32 lighter and its bottom-right bevel 32 darker than the face (swapped while pressed); style 0 draws
    the two bevels only, in the highlight (top-left) and shadow (bottom-right) colours, swapped while pressed;
    a round button draws its outline and face ellipses, the face in the highlight colour (the shadow colour
    while pressed); style 2 draws nothing. Bevels are w = 6 pixels wide: the top-left one covers the band
    left of x = left + w and above y = top + w."""
    s = Scene("buttons")
    face = (100, 140, 200)
    w = 6
    light, dark = shade(face, True), shade(face, False)
    high, low, ring = (250, 220, 0), (120, 0, 120), (0, 0, 0)
    for row, (y, pressed) in enumerate(((40, False), (200, True))):
        base = 10 * row
        r = (40, y, 200, y + 100)
        s.add(ob.button(*r, object_id=base + 1, pen=solid_pen(BLACK), brush=solid_brush(face), edge=w,
                        font=ob.font_ex("Arial", ob.color(*BLACK), height=16), caption="Start", style=-1))
        top_left, bottom_right = (dark, light) if pressed else (light, dark)
        what = "raised button, %s" % ("pressed" if pressed else "released")
        s.pixel(r[0] + 2, r[1] + 50, top_left, what + ": left bevel")
        s.pixel(r[0] + 80, r[1] + 2, top_left, what + ": top bevel")
        s.pixel(r[2] - 2, r[1] + 50, bottom_right, what + ": right bevel")
        s.pixel(r[0] + 80, r[3] - 2, bottom_right, what + ": bottom bevel")
        s.pixel(r[0] + 20, r[1] + 20, face, what + ": the face")
        s.pixel(r[2] + 2, r[1] + 50, BACKGROUND, what + ": nothing right of it")
        s.ink((r[0] + w, r[1] + w, r[2] - w, r[3] - w), (r[0] + 40, r[1] + 30, r[2] - 40, r[3] - 30),
              what + ": the caption is centred", BLACK)
        r = (240, y, 400, y + 100)
        s.add(ob.button(*r, object_id=base + 2, pen=solid_pen(BLACK), brush=solid_brush(face), edge=w, style=0,
                        shadow=ob_color_ref(low), highlight=ob_color_ref(high)))
        top_left, bottom_right = (low, high) if pressed else (high, low)
        what = "edge button, %s" % ("pressed" if pressed else "released")
        s.pixel(r[0] + 2, r[1] + 50, top_left, what + ": left bevel")
        s.pixel(r[2] - 2, r[1] + 50, bottom_right, what + ": right bevel")
        s.pixel(r[0] + 80, r[1] + 50, BACKGROUND, what + ": no face")
        r = (440, y, 540, y + 100)
        s.add(ob.button(*r, object_id=base + 3, pen=solid_pen(BLACK), brush=solid_brush(face), style=1,
                        shadow=ob_color_ref(low), highlight=ob_color_ref(high), outline=ob_color_ref(ring)))
        what = "round button, %s" % ("pressed" if pressed else "released")
        s.pixel(490, y + 50, low if pressed else high, what + ": the face")
        s.pixel(490, y, ring, what + ": the outline at the top")
        s.pixel(r[0] + 3, r[1] + 3, BACKGROUND, what + ": the box's corner is outside")
        r = (580, y, 640, y + 60)
        s.add(ob.button(*r, object_id=base + 4, pen=solid_pen(BLACK), brush=solid_brush(face), style=2,
                        highlight=ob_color_ref(high)))
        s.pixel(610, y + 30, BACKGROUND, "style 2 draws nothing")
        if pressed:
            s.pressed += [base + 1, base + 2, base + 3, base + 4]
    r = (40, 400, 200, 480)
    s.add(ob.activex(*r, object_id=30, pen=solid_pen(BLUE), brush=solid_brush(YELLOW), control="Calendar",
                     host="{8E27C92B}", file_name="calendar.dat", bordered=1))
    rectangle_rules(s, r, BLUE, YELLOW, "ActiveX placeholder: drawn as a newer rectangle")
    return s


def ob_color_ref(c):
    return c[0] | c[1] << 8 | c[2] << 16


def all_scenes():
    """The scenes in index order. Scenes of classes whose records objects.py does not write yet are left
    out until it does."""
    return [scene_lines_rectangles(), scene_round_rectangles(), scene_ellipses_arcs_pies(), scene_tick_scales(),
            scene_polygons_splines(), scene_texts(), scene_buttons(), bench_panel(), bench_mixed(),
            scene_images(), bench_images()]


# ---- The trend scene --------------------------------------------------------------------------------
TREND_SCENE_PANEL = "Main"
TREND_SCENE_NAME = "TREND1"
# Pens of constant values (the render samples their expressions over no tags), each the object's pen of the
# same number too: (value, colour, markers, level line). They stand at distinct rows of a plot 200 pixels
# high for the range 0 .. 100: 25 -> 50, -5 -> 0 (below the range), 150 -> 200 (above it), 60 -> 120 with
# markers, 80 -> 160 as a level line across the plot.
TREND_SCENE_PENS = ((25, RED, 0, 0), (-5, YELLOW, 0, 0), (150, (0, 255, 255), 0, 0), (60, (255, 0, 255), 1, 0),
                    (80, WHITE, 0, 1))


def ob_rgb(c):
    return c[0] | (c[1] << 8) | (c[2] << 16)


def trend_scene():
    """The trend scene: a trend object of 720 x 270 pixels at (40, 40) on the 800 x 600 picture, with a plain
    blue rectangle below it (drawn by itself), and its store entry "Main@TREND1": periodic (1000 ms), a ring
    of 20 samples, a time label every 5 samples, 4 time divisions, the range 0 .. 100, the pens of
    TREND_SCENE_PENS. The trend: 4 time divisions of 2 and 4 value divisions of 2, 5 pixels a sample (so
    that the plot's height comes to 200 for any label font of 10 to 25 pixels), labels below and left,
    both titles shown; black plot, white window band and frame brush, a black one-pixel frame. Returns
    (objects, store entries)."""
    pens = [ob.trend_pen("%g" % v, rgb=c, markers=m, width=1, level_line=l) for v, c, m, l in TREND_SCENE_PENS]
    trend = ob.trend(40, 40, 760, 310, name=TREND_SCENE_NAME, object_id=1, pens=pens, pen=solid_pen(BLACK),
                     brush=solid_brush(WHITE), back=ob_rgb(WHITE), plot=ob_rgb(BLACK), frame=ob_rgb(BLACK),
                     time_title="Time", value_title="Level", low=0.0, high=100.0, digits=3, decimals=0,
                     sample_period=1000, pixels_per_sample=5, time_divisions=4, time_subdivisions=2,
                     time_grid=ob_rgb((100, 100, 160)), minor_time_grid=ob_rgb((60, 60, 90)),
                     value_divisions=4, value_subdivisions=2, value_grid=ob_rgb((160, 100, 100)),
                     minor_value_grid=ob_rgb((90, 60, 60)), time_label_position=2,
                     time_label_colour=ob_rgb(BLUE), value_label_position=2, value_label_colour=ob_rgb(GREEN))
    box = ob.rectangle_ex(40, 400, 200, 500, object_id=2, pen=solid_pen(BLACK), brush=solid_brush(BLUE))
    import trend_data
    entry = trend_data.entry("%s@%s" % (TREND_SCENE_PANEL, TREND_SCENE_NAME), buffer=20, period=1000,
                             per_label=5, divisions=4, low=0.0, high=100.0,
                             pens=[("%g" % v, 0, 0.0, 0.0) for v, _, _, _ in TREND_SCENE_PENS])
    return [trend, box], [entry]


def cmd_trend_scene(out_dir):
    import trend_data
    os.makedirs(out_dir, exist_ok=True)
    objs, entries = trend_scene()
    items = ob.file_items(objs)
    for form, suffix in ob.FORMS.items():
        with open(os.path.join(out_dir, "trend" + suffix), "wb") as f:
            f.write(ob.encode(items, form))
    trend_data.write_file(out_dir, "txt", entries, 302, False)
    print("the trend scene in %s" % out_dir)
    return 0


# ---- Files -----------------------------------------------------------------------------------------
def write_scene(out_dir, s):
    items = ob.file_items(s.objects)
    for form, suffix in ob.FORMS.items():
        with open(os.path.join(out_dir, s.name + suffix), "wb") as f:
            f.write(ob.encode(items, form))
    if s.language:
        name, face, charset, pairs = s.language
        languages.write_language(out_dir, name, pairs, face=face, charset=charset)
    with open(os.path.join(out_dir, s.name + ".checks"), "w", encoding="utf-8", newline="\n") as f:
        f.write("# Pixel rules of the scene %s (tools/projgen/render_scenes.py)\n" % s.name)
        for rule in s.rules:
            f.write(rule + "\n")


def cmd_scenes(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    scenes = all_scenes()
    write_pictures(out_dir)
    for s in scenes:
        write_scene(out_dir, s)
    with open(os.path.join(out_dir, "scenes.txt"), "w", encoding="utf-8", newline="\n") as f:
        for s in scenes:
            f.write(s.index_line() + "\n")
    print("%d scenes in %s" % (len(scenes), out_dir))
    return 0


# ---- Command line ----------------------------------------------------------------------------------
COMMANDS = ("scenes", "trend-scene")


def add_commands(sub):
    p = sub.add_parser("scenes", help="the render tool's scenes in every form, their pixel rules and scenes.txt")
    p.add_argument("out_dir")
    p = sub.add_parser("trend-scene", help="the render tool's trend scene in every form and its store file")
    p.add_argument("out_dir")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "trend-scene":
        return cmd_trend_scene(args.out_dir)
    return cmd_scenes(args.out_dir)
