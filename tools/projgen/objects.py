"""Screen-object records of panel files: points, rectangles, drawables, shapes, groups, object arrays,
colours, pens, brushes and fonts, in the text and the binary form, with the state each object holds after
it was read.

Written from the record tables of the object streams, not from the C++ readers. Sub-commands of
gen_project.py:

  objects SAMPLE txt|bin|u16 OUT_DIR   one sample file (OUT_DIR/SAMPLE.txt, .bin or -u16.bin) and its dump
  objects-samples OUT_DIR              every sample in every form, the dumps and index.txt
  objects-dump SAMPLE                  the expected state of a sample's objects

Samples "fault_*" hold one object that a reader must refuse (a non-colour where a colour belongs, a file
that ends inside the record); their dump is "objects 1" and "failure KIND TYPE" with KIND wrong-kind or
ends-early and TYPE the class whose record fails.

A panel file holds objects one after the other: the type id (int), then the class's record, with no length
and no terminator. An object inside a record (a pen inside a shape, a child inside a group) is a full object
again. Records, in stream order after the type id ("skipped" values are read and not used; the writer
puts distinct numbers there so that a reader using one is caught):

  10008 point          skipped, x, y
  10023 rectangle      skipped, skipped, point part of the top-left corner, skipped, point part of the
                       bottom-right corner (nine ints; the rotation words are never stored)
  10010 drawable       rectangle part, skipped, object id
  10011 shape          drawable part, skipped, pen flag, [pen], brush flag, [brush]
  10013 rectangle shape  shape part, skipped
  10213 newer rectangle  rectangle shape part, version, [keep-hollow flag when version > 300]
  10012 line           drawable part, version, pen flag, [pen], [reserved when version > 300] (no brush)
  10020 round rectangle  shape part, version, [corner style when version > 300]
  10014 ellipse        shape part, skipped, skipped (read as the newer ellipse, 10217)
  10217 newer ellipse  as 10014
  10015 arc            drawable part, skipped, pen flag, [pen], start point object, end point object
  10016 closed arc     shape part, version, start point object, end point object, [when version > 300:
                       angle mode, and when it is -1: radius, sweep (double, degrees), tick count, and
                       when the count is not 0: centre x (double), centre y (double), tick style, scale
                       kind, start flag]
  10025 group          shape part, skipped, font flag, [font], child count n, n objects
  10029 newer group    shape part, skipped, child count n, n objects
  10223 panel group    group part, skipped
  10035 object list    group part, skipped
  10038 object array   skipped, capacity, growth step, count n, n objects
  10003 point list     skipped, capacity, growth step, count n, n point objects
  10017 point shape    shape part, skipped, point-list object
  10018 polygon        point-shape part, skipped
  10019 polyline       drawable part, skipped, pen flag, [pen], point-list object
  10031 spline         polyline part, skipped, segments, skipped
  10009 text           drawable part, version v, [v >= 307: one byte, the text's encoding: 0 a string, 1 a
                       byte-counted UTF-16 string (int32 byte count, UTF-16LE, no terminator); the text form
                       has no byte and holds a string], the text, font flag, [font], [alignment when v > 301],
                       then when v > 300: boxed, [when boxed and v is 301 or 302: frame, and when frame is
                       set: rounded frame, insets flag, [x1, y1, x2, y2 when the flag is set], brush, pen],
                       [reserved when boxed and v > 302], [date-time word when v > 302], [box width, box
                       height when v > 303], [vertical when v > 304], [a discarded int when v is 306 or 307]
  10100 attribute      skipped
  10004 colour         attribute version, colour version, red, blue, green, palette flags (low 8 bits)
  10005 pen            version v, line colour, [background colour when v > 300], style, width,
                       raster operation, background mode
  10007 brush          version v, fill colour, [background colour when v > 300], style, and for styles
                       20-29 the custom pattern: k, then a resource id when k != 0, else a pattern name (str)
  10006 font           version, style bits, spare word, background mode, height, text colour,
                       background colour, family
  10201 newer font     font part, version, height, width, escapement, orientation, weight, then seven ints
                       whose low bytes are italic, underline, strike-out, character set, output precision,
                       quality, pitch and family, then the face name (str)

Forms: text (tokens separated by blanks and line ends, strings in double quotes with a backslash before
every double quote and backslash, code page 1252), binary (int32 little-endian, strings as an int32
count of characters including the NUL followed by the characters: one byte each in code page 1252 in 8-bit
files, two bytes UTF-16LE in UTF-16 files).

The dump (one line per object, two blanks of indent per level of nesting, "role: " before an object held
by another) is the state the reader keeps, with the effects of reading applied:
  - a pen style 3-6 becomes 1; pen styles outside 0-3, brush styles outside 0-29, font families outside
    0-20 and raster operations outside 0-8 become the class's default (1; family 11 for the newer font);
  - a pen or brush of version 300 keeps the default (white) background colour;
  - a shape copies the style of the pen and brush it reads into its "styles as read" (1 when none read);
  - a group without a font of its own holds the shared default font; a group keeps its stored rectangle;
  - a colour's value is flags << 24 | blue << 16 | green << 8 | red, each channel cut to its low byte,
    while the channel fields keep what was read;
  - an object that is not a colour where a colour is expected fails the whole read (the fault_* samples);
  - a newer font keeps clip precision 1; its face name is cut to 31 characters; the face name
    "SmartScreen" (any case) forces weight 400, character set 255, output precision 6, clip precision 0,
    quality 0, pitch and family 0x21;
  - a brush of style 20-29 sets the custom pattern of its style for every brush ("pattern" lines at the
    end: the name or the resource id (low 16 bits) and the bitmap id it loads: the fill-pattern table's
    id for a name found without regard to case, else 0; the id itself for an id);
  - an object array's capacity is the stored one (0..16380), grown by the growth step while the elements
    are added; its palette block is 768, the count, then red, green, blue, flags per colour.
"""

import math
import os
import struct

import gen_project as gp

# ---- Type ids --------------------------------------------------------------------------------------
POINT, RECT, OBJECT, SHAPE, RECTANGLE, RECTANGLE_EX = 10008, 10023, 10010, 10011, 10013, 10213
GROUP, GROUP_EX, PANEL_GROUP, OBJECT_LIST, OBJECT_ARRAY = 10025, 10029, 10223, 10035, 10038
ATTRIBUTE, COLOR, PEN, BRUSH, FONT, FONT_EX = 10100, 10004, 10005, 10007, 10006, 10201
GROUP_KINDS = (GROUP, GROUP_EX, PANEL_GROUP, OBJECT_LIST)
LINE, ROUND_RECT, ELLIPSE, ELLIPSE_EX = 10012, 10020, 10014, 10217
ARC, ARC_FILL = 10015, 10016

# ---- Tables of the attributes ----------------------------------------------------------------------
PALETTE = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255),
           (255, 0, 255), (255, 255, 0)]
FILL_PATTERNS = [("Vertical", 20223), ("Diagonal", 20224), ("eightyfive", 20225), ("fifteen", 20226),
                 ("fifty", 20227), ("Hatch", 20228), ("horizontal", 20229), ("Pebble", 20230),
                 ("QMARK", 20231), ("seventy", 20232), ("ten", 20233), ("ThinDiag", 20234),
                 ("ThinHatch", 20235), ("thinHorz", 20236), ("ThinPebble", 20237), ("ThinVert", 20238),
                 ("thirty", 20239), ("Brick", 20240), ("StarMark", 20244)]
PEN_STYLES = 4          # 0-3
RASTER_OPS = 9          # 0-8
BRUSH_STYLES = 30       # 0-29
FONT_FAMILIES = 21      # 0-20
CUSTOM_PATTERNS = range(20, 30)
MAX_ARRAY_CAPACITY = 16380
FACE_NAME_CHARS = 31
SMART_SCREEN = {"weight": 400, "charset": 255, "out_precision": 6, "clip_precision": 0, "quality": 0,
                "pitch_family": 0x21}
LOGFONT_FIELDS = ("height", "width", "escapement", "orientation", "weight", "italic", "underline",
                  "strike_out", "charset", "out_precision", "clip_precision", "quality", "pitch_family")


def fill_pattern_id(name):
    for pattern, bitmap in FILL_PATTERNS:
        if pattern.lower() == name.lower():
            return bitmap
    return 0


# ---- Model: the values the writer is given ---------------------------------------------------------
def color(red, green, blue, flags=0, versions=(1, 2)):
    return {"type": COLOR, "red": red, "green": green, "blue": blue, "flags": flags, "versions": versions}


def palette_color(index):
    return color(*PALETTE[index])


def attribute():
    return {"type": ATTRIBUTE}


def pen(line=None, back=None, style=1, width=0, rop=1, bkmode=1, version=301):
    """line/back: colours (or any object where the record has a colour); None writes nothing in a
    version 300 pen's background slot and the default colour otherwise."""
    return {"type": PEN, "version": version, "color": line or palette_color(0), "back": back or palette_color(1),
            "style": style, "width": width, "rop": rop, "bkmode": bkmode}


def brush(fill=None, back=None, style=1, version=301, pattern=None):
    """pattern (styles 20-29 only): ("name", text) or ("id", number)."""
    return {"type": BRUSH, "version": version, "color": fill or palette_color(1), "back": back or palette_color(1),
            "style": style, "pattern": pattern}


def font(text=None, back=None, bits=0, spare=1, bkmode=1, height=0, family=1, version=1):
    return {"type": FONT, "version": version, "color": text or palette_color(0), "back": back or palette_color(1),
            "bits": bits, "spare": spare, "bkmode": bkmode, "height": height, "family": family}


def font_ex(face="Arial", text=None, back=None, bits=0, spare=1, bkmode=1, height=13, family=11, version=1,
            ex_version=1, **logfont):
    f = font(text, back, bits, spare, bkmode, height, family, version)
    f["type"] = FONT_EX
    f["ex_version"] = ex_version
    lf = {"height": -height, "width": 0, "escapement": 0, "orientation": 0, "weight": 400, "italic": 0,
          "underline": 0, "strike_out": 0, "charset": 0, "out_precision": 0, "quality": 0, "pitch_family": 0}
    lf.update(logfont)
    f["logfont"] = lf
    f["face"] = face
    return f


def point(x, y):
    return {"type": POINT, "x": x, "y": y}


def rect(left, top, right, bottom):
    return {"type": RECT, "rect": (left, top, right, bottom)}


def drawable(left, top, right, bottom, object_id=0):
    return {"type": OBJECT, "rect": (left, top, right, bottom), "id": object_id}


def shape(left, top, right, bottom, object_id=0, pen=None, brush=None, type_id=SHAPE, **extra):
    s = {"type": type_id, "rect": (left, top, right, bottom), "id": object_id, "pen": pen, "brush": brush}
    s.update(extra)
    return s


def rectangle_ex(left, top, right, bottom, object_id=0, pen=None, brush=None, version=301, keep_hollow=0):
    return shape(left, top, right, bottom, object_id, pen, brush, RECTANGLE_EX, version=version,
                 keep_hollow=keep_hollow)


def line(x0, y0, x1, y1, object_id=0, pen=None, version=301, reserved=0):
    """A line from (x0, y0) to (x1, y1): the rectangle's two corners in that order."""
    return {"type": LINE, "rect": (x0, y0, x1, y1), "id": object_id, "pen": pen, "brush": None,
            "version": version, "reserved": reserved}


def round_rect(left, top, right, bottom, object_id=0, pen=None, brush=None, version=301, corner_style=0):
    return shape(left, top, right, bottom, object_id, pen, brush, ROUND_RECT, version=version,
                 corner_style=corner_style)


def ellipse(left, top, right, bottom, object_id=0, pen=None, brush=None, type_id=ELLIPSE_EX):
    return shape(left, top, right, bottom, object_id, pen, brush, type_id)


def arc(left, top, right, bottom, start, end, object_id=0, pen=None):
    """start, end: (x, y) of a point on the ray of each end of the arc."""
    return {"type": ARC, "rect": (left, top, right, bottom), "id": object_id, "pen": pen, "brush": None,
            "start": start, "end": end}


def arc_fill(left, top, right, bottom, start, end, object_id=0, pen=None, brush=None, version=301,
             angle_mode=0, scale=None):
    """scale (written when angle_mode is -1): dict radius, sweep (degrees), ticks, and when ticks != 0
    cx, cy (doubles), style, kind, start_flag."""
    a = shape(left, top, right, bottom, object_id, pen, brush, ARC_FILL, version=version, angle_mode=angle_mode,
              scale=scale)
    a.update(start=start, end=end)
    return a


def group(children, left=0, top=0, right=0, bottom=0, object_id=0, pen=None, brush=None, font=None,
          type_id=GROUP):
    g = shape(left, top, right, bottom, object_id, pen, brush, type_id)
    g["font"] = font
    g["children"] = list(children)
    return g


def object_array(elements, capacity, grow_by):
    return {"type": OBJECT_ARRAY, "capacity": capacity, "grow_by": grow_by, "elements": list(elements)}


# ---- Writer: the items of a record -----------------------------------------------------------------
class Writer:
    """Collects the items of a file; skipped values are distinct numbers counting up from 7001."""

    def __init__(self):
        self.items = []
        self.skip_value = 7000

    def int(self, value):
        self.items.append(("int", value))

    def str(self, value):
        self.items.append(("str", value))

    def double(self, value):
        self.items.append(("double", value))

    def byte(self, value):
        """One raw byte of the binary forms; the text form has none."""
        self.items.append(("byte", value))

    def wide_str(self, value):
        """A byte-counted UTF-16 string in the binary forms, a string in the text form."""
        self.items.append(("wstr", value))

    def skip(self):
        self.skip_value += 1
        self.int(self.skip_value)

    def object(self, obj):
        self.int(obj["type"])
        WRITERS[obj["type"]](self, obj)


def write_point_part(w, x, y):
    w.skip()
    w.int(x)
    w.int(y)


def write_rect(w, o):
    left, top, right, bottom = o["rect"]
    w.skip()
    w.skip()
    write_point_part(w, left, top)
    w.skip()
    write_point_part(w, right, bottom)


def write_drawable(w, o):
    write_rect(w, o)
    w.skip()
    w.int(o["id"])


def write_shape(w, o):
    write_drawable(w, o)
    w.skip()
    for key in ("pen", "brush"):
        w.int(1 if o[key] is not None else 0)
        if o[key] is not None:
            w.object(o[key])


def write_rectangle(w, o):
    write_shape(w, o)
    w.skip()


def write_rectangle_ex(w, o):
    write_rectangle(w, o)
    w.int(o["version"])
    if o["version"] > 300:
        w.int(o["keep_hollow"])


def write_line(w, o):
    write_drawable(w, o)
    w.int(o["version"])
    w.int(1 if o["pen"] is not None else 0)
    if o["pen"] is not None:
        w.object(o["pen"])
    if o["version"] > 300:
        w.int(o["reserved"])


def write_round_rect(w, o):
    write_shape(w, o)
    w.int(o["version"])
    if o["version"] > 300:
        w.int(o["corner_style"])


def write_ellipse(w, o):
    write_shape(w, o)
    w.skip()
    w.skip()


def write_end_points(w, o):
    for key in ("start", "end"):
        w.object(point(*o[key]))


def write_arc(w, o):
    write_drawable(w, o)
    w.skip()
    w.int(1 if o["pen"] is not None else 0)
    if o["pen"] is not None:
        w.object(o["pen"])
    write_end_points(w, o)


def write_arc_fill(w, o):
    write_shape(w, o)
    w.int(o["version"])
    write_end_points(w, o)
    if o["version"] <= 300:
        return
    w.int(o["angle_mode"])
    if o["angle_mode"] != -1:
        return
    sc = o["scale"]
    w.int(sc["radius"])
    w.double(sc["sweep"])
    w.int(sc["ticks"])
    if sc["ticks"] != 0:
        w.double(sc["cx"])
        w.double(sc["cy"])
        for key in ("style", "kind", "start_flag"):
            w.int(sc[key])


def write_children(w, o):
    w.int(len(o["children"]))
    for child in o["children"]:
        w.object(child)


def write_group(w, o):
    write_shape(w, o)
    w.skip()
    w.int(1 if o["font"] is not None else 0)
    if o["font"] is not None:
        w.object(o["font"])
    write_children(w, o)


def write_group_ex(w, o):
    write_shape(w, o)
    w.skip()
    write_children(w, o)


def write_group_plus(w, o):
    write_group(w, o)
    w.skip()


def write_object_array(w, o):
    w.skip()
    w.int(o["capacity"])
    w.int(o["grow_by"])
    w.int(len(o["elements"]))
    for element in o["elements"]:
        w.object(element)


def write_attribute(w, o):
    w.skip()


def write_color(w, o):
    w.int(o["versions"][0])
    w.int(o["versions"][1])
    w.int(o["red"])
    w.int(o["blue"])
    w.int(o["green"])
    w.int(o["flags"])


def write_pen(w, o):
    w.int(o["version"])
    w.object(o["color"])
    if o["version"] > 300:
        w.object(o["back"])
    for key in ("style", "width", "rop", "bkmode"):
        w.int(o[key])


def write_brush(w, o):
    w.int(o["version"])
    w.object(o["color"])
    if o["version"] > 300:
        w.object(o["back"])
    w.int(o["style"])
    if o["style"] in CUSTOM_PATTERNS:
        kind, value = o["pattern"] or ("id", 0)
        if kind == "id":
            w.int(1)
            w.int(value)
        else:
            w.int(0)
            w.str(value)


def write_font(w, o):
    w.int(o["version"])
    for key in ("bits", "spare", "bkmode", "height"):
        w.int(o[key])
    w.object(o["color"])
    w.object(o["back"])
    w.int(o["family"])


def write_font_ex(w, o):
    write_font(w, o)
    w.int(o["ex_version"])
    lf = o["logfont"]
    for key in ("height", "width", "escapement", "orientation", "weight", "italic", "underline", "strike_out",
                "charset", "out_precision", "quality", "pitch_family"):
        w.int(lf[key])
    w.str(o["face"])


WRITERS = {
    POINT: lambda w, o: write_point_part(w, o["x"], o["y"]), RECT: write_rect, OBJECT: write_drawable,
    SHAPE: write_shape, RECTANGLE: write_rectangle, RECTANGLE_EX: write_rectangle_ex, GROUP: write_group,
    GROUP_EX: write_group_ex, PANEL_GROUP: write_group_plus, OBJECT_LIST: write_group_plus,
    OBJECT_ARRAY: write_object_array, ATTRIBUTE: write_attribute, COLOR: write_color, PEN: write_pen,
    BRUSH: write_brush, FONT: write_font, FONT_EX: write_font_ex,
    LINE: write_line, ROUND_RECT: write_round_rect, ELLIPSE: write_ellipse, ELLIPSE_EX: write_ellipse,
    ARC: write_arc, ARC_FILL: write_arc_fill,
}


# ---- Point lists, polygons, polylines and splines ----------------------------------------------------
# Records (after the type id):
#   10003 point list     skipped, capacity, growth step, count n, n point objects
#   10017 point shape    shape part, skipped, point-list object
#   10018 polygon        point-shape part, skipped
#   10019 polyline       drawable part, skipped, pen flag, [pen], point-list object (no brush)
#   10031 spline         polyline part, skipped, segments, skipped
# State after reading: a point list holds its points (the stored capacity is not kept, so the dump shows
# none); a point shape, polygon and polyline keep the rectangle of their record; a polyline keeps the
# shared default brush. A spline generates its curve from the control points: spans start at control
# points 0, 3, 6, ... while first < n - 3; in each, t runs 0, step, 2 step, ... while t < step + 10000 with
# step = 10000 // segments (segments below 1 count as 1), and the point is the cubic Bezier basis evaluated
# in integer arithmetic with divisions truncating towards zero. The spline's rectangle is the box of the
# generated points, or 0,0,0,0 when there are none (fewer than 4 control points).
POINT_ARRAY, POLY_SHAPE, POLYGON, POLYLINE, SPLINE = 10003, 10017, 10018, 10019, 10031
POLY_KINDS = (POLY_SHAPE, POLYGON, POLYLINE, SPLINE)
CURVE_SCALE = 10000
BEZIER_BASIS = ((-10000, 30000, -30000, 10000), (30000, -60000, 30000, 0), (-30000, 30000, 0, 0),
                (10000, 0, 0, 0))


def point_array(xys, capacity=10, grow_by=10, count=None, elements=None):
    """xys: (x, y) pairs; elements (instead) any objects; count overrides the stored count."""
    return {"type": POINT_ARRAY, "capacity": capacity, "grow_by": grow_by, "count": count,
            "elements": list(elements) if elements is not None else [point(x, y) for x, y in xys]}


def poly_shape(xys, left=0, top=0, right=0, bottom=0, object_id=0, pen=None, brush=None, type_id=POLYGON,
               points=None):
    s = shape(left, top, right, bottom, object_id, pen, brush, type_id)
    s["points"] = points if points is not None else point_array(xys)
    return s


def polyline(xys, left=0, top=0, right=0, bottom=0, object_id=0, pen=None, points=None):
    return {"type": POLYLINE, "rect": (left, top, right, bottom), "id": object_id, "pen": pen, "brush": None,
            "points": points if points is not None else point_array(xys)}


def spline(xys, segments=30, left=0, top=0, right=0, bottom=0, object_id=0, pen=None):
    s = polyline(xys, left, top, right, bottom, object_id, pen)
    s["type"] = SPLINE
    s["segments"] = segments
    return s


def write_point_array(w, o):
    w.skip()
    w.int(o["capacity"])
    w.int(o["grow_by"])
    w.int(len(o["elements"]) if o["count"] is None else o["count"])
    for element in o["elements"]:
        w.object(element)


def write_poly_shape(w, o):
    write_shape(w, o)
    w.skip()
    w.object(o["points"])


def write_polygon(w, o):
    write_poly_shape(w, o)
    w.skip()


def write_polyline(w, o):
    write_drawable(w, o)
    w.skip()
    w.int(1 if o["pen"] is not None else 0)
    if o["pen"] is not None:
        w.object(o["pen"])
    w.object(o["points"])


def write_spline(w, o):
    write_polyline(w, o)
    w.skip()
    w.int(o["segments"])
    w.skip()


WRITERS.update({POINT_ARRAY: write_point_array, POLY_SHAPE: write_poly_shape, POLYGON: write_polygon,
                POLYLINE: write_polyline, SPLINE: write_spline})


# ---- Text objects -----------------------------------------------------------------------------------
# Record: see 10009 above. State after reading: the text with a buffer of its length + 11 characters; the
# shared default font without a font of its own (a newer font's logical font becomes the base font record);
# alignment 0 unless stored; for boxed records 301-302 with a frame the frame insets are (x1 - left,
# y1 - top + 1, right - x2, bottom - y2) when given (else 0), for boxed records 301-302 without a frame and
# for boxed records above 302 they are the rectangle (left, top, right, bottom); frame pen and brush are
# none unless a frame was read; the anchor is the rectangle's top-left corner; a vertical text keeps a
# second form with a carriage return after every character but the last.
TEXT = 10009


def text(left, top, right, bottom, object_id=0, version=307, value="", encoding=0, font=None, alignment=0,
         boxed=0, frame=0, rounded=0, insets=None, frame_brush=None, frame_pen=None, reserved=0, date_time=0,
         box=(0, 0), vertical=0, discarded=0):
    return {"type": TEXT, "rect": (left, top, right, bottom), "id": object_id, "version": version,
            "text": value, "encoding": encoding, "font": font, "alignment": alignment, "boxed": boxed,
            "frame": frame, "rounded": rounded, "insets": insets,
            "frame_brush": frame_brush or brush(), "frame_pen": frame_pen or pen(), "reserved": reserved,
            "date_time": date_time, "box": box, "vertical": vertical, "discarded": discarded,
            "pen": None, "brush": None}


def write_text(w, o):
    v = o["version"]
    write_drawable(w, o)
    w.int(v)
    if v >= 307:
        w.byte(o["encoding"])
    if v >= 307 and o["encoding"] == 1:
        w.wide_str(o["text"])
    else:
        w.str(o["text"])
    w.int(1 if o["font"] is not None else 0)
    if o["font"] is not None:
        w.object(o["font"])
    if v > 301:
        w.int(o["alignment"])
    if v <= 300:
        return
    w.int(o["boxed"])
    if o["boxed"] and v in (301, 302):
        w.int(o["frame"])
        if o["frame"]:
            w.int(o["rounded"])
            w.int(1 if o["insets"] is not None else 0)
            if o["insets"] is not None:
                for value in o["insets"]:
                    w.int(value)
            w.object(o["frame_brush"])
            w.object(o["frame_pen"])
    if o["boxed"] and v > 302:
        w.int(o["reserved"])
    if v > 302:
        w.int(o["date_time"])
    if v > 303:
        w.int(o["box"][0])
        w.int(o["box"][1])
    if v > 304:
        w.int(o["vertical"])
    if v in (306, 307):
        w.int(o["discarded"])


WRITERS[TEXT] = write_text


def text_after_read(o):
    """The text object's own fields as a reader keeps them."""
    v = o["version"]
    left, top, right, bottom = o["rect"]
    r = {"alignment": o["alignment"] if v > 301 else 0, "boxed": 0, "reserved": 0, "date_time": 0,
         "box": (0, 0), "vertical": 0, "frame": 0, "rounded": 0, "given": 0, "insets": (0, 0, 0, 0),
         "frame_pen": None, "frame_brush": None}
    if v > 300:
        r["boxed"] = o["boxed"]
        if o["boxed"] and v in (301, 302):
            r["frame"] = o["frame"]
            if o["frame"]:
                r["rounded"] = o["rounded"]
                r["given"] = 1 if o["insets"] is not None else 0
                if o["insets"] is not None:
                    x1, y1, x2, y2 = o["insets"]
                    r["insets"] = (x1 - left, y1 - top + 1, right - x2, bottom - y2)
                r["frame_brush"] = o["frame_brush"]
                r["frame_pen"] = o["frame_pen"]
            else:
                r["insets"] = (left, top, right, bottom)
        if o["boxed"] and v > 302:
            r["insets"] = (left, top, right, bottom)
            r["reserved"] = o["reserved"]
        if v > 302:
            r["date_time"] = o["date_time"]
        if v > 303:
            r["box"] = tuple(o["box"])
        if v > 304:
            r["vertical"] = o["vertical"]
    return r


def dump_text(s, depth, role, o):
    r = text_after_read(o)
    vertical_text = "|".join(o["text"]) if r["vertical"] else ""
    extra = (" version=%d align=%d boxed=%d reserved=%d dateTime=%d box=%d,%d vertical=%d frame=%d,%d,%d"
             " insets=%d,%d,%d,%d capacity=%d anchor=%d,%d text=%s vtext=%s") % (
        o["version"], r["alignment"], r["boxed"], r["reserved"], r["date_time"], r["box"][0], r["box"][1],
        r["vertical"], r["frame"], r["rounded"], r["given"], r["insets"][0], r["insets"][1], r["insets"][2],
        r["insets"][3], len(o["text"]) + 11, o["rect"][0], o["rect"][1], gp.encode_text_string(o["text"]),
        gp.encode_text_string(vertical_text))
    dump_shape_like(s, depth, role, o, extra)
    for key, role_name, dumper in (("frame_brush", "frameBrush", dump_brush), ("frame_pen", "framePen", dump_pen)):
        if r[key] is None:
            s.line(depth + 1, role_name, "none")
        else:
            dumper(s, depth + 1, role_name, r[key])


def text_samples():
    """Every version step of the text record, both text encodings, fonts of both kinds and the old frame."""
    return [
        text(10, 20, 110, 40, 1, version=300, value="Label", font=font(height=12)),
        text(10, 20, 110, 60, 2, version=301, value="Old frame", font=font_ex("Tahoma", height=14),
             alignment=5, boxed=1, frame=1, rounded=1, insets=(12, 25, 100, 55),
             frame_brush=brush(color(0, 255, 0), style=1), frame_pen=red_pen(width=3)),
        text(0, 0, 50, 30, 3, version=301, value="No insets", boxed=1, frame=1, rounded=0,
             frame_brush=brush(color(1, 2, 3), style=2), frame_pen=pen(color(4, 5, 6), width=1)),
        text(5, 6, 70, 80, 4, version=302, value="Frame off", alignment=7, boxed=1, frame=0),
        text(5, 6, 70, 80, 5, version=302, value="One line", alignment=2, boxed=0),
        text(1, 2, 300, 40, 6, version=303, value="00:00:00", alignment=4, boxed=1, reserved=77,
             date_time=0x2878),
        text(1, 2, 300, 40, 7, version=304, value="AM 00:00", alignment=8, date_time=0x1448, box=(90, 30),
             font=font_ex("Courier New", height=11)),
        text(0, 0, 20, 200, 8, version=305, value="ABC", boxed=1, vertical=1, box=(20, 200)),
        text(0, 0, 20, 20, 9, version=306, value="", discarded=999),
        text(3, 4, 93, 24, 10, version=307, value='Caf\u00e9 "quoted" \\ end', alignment=3, discarded=-1),
        text(3, 4, 93, 24, 11, version=307, value="\u00c4rger \u20ac 5", encoding=1, font=font(height=9)),
        text(3, 4, 93, 24, 12, version=308, value="Newer", encoding=0, alignment=6, box=(1, 2), vertical=0),
    ]


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


# ---- Coordinate mappings (10032) -------------------------------------------------------------------
MAPPING = 10032
INT32_MAX, INT32_MIN = 2147483647, -2147483648


def mapping(template, value, extent, window, stretch, scale, spare=None, version=1):
    """A coordinate mapping record: version, template index, value, extent and window rectangles, stretch
    flag, scale point (zoom in percent) and one further object that the reader discards."""
    return {"type": MAPPING, "version": version, "template": template, "value": value, "extent": extent,
            "window": window, "stretch": stretch, "scale": scale, "spare": spare or point(0, 0)}


def write_mapping(w, o):
    w.int(o["version"])
    w.int(o["template"])
    w.int(o["value"])
    w.object(rect(*o["extent"]))
    w.object(rect(*o["window"]))
    w.int(o["stretch"])
    w.object(point(*o["scale"]))
    w.object(o["spare"])


WRITERS[MAPPING] = write_mapping


def clamp32(v):
    return max(INT32_MIN, min(INT32_MAX, v))


def mapping_after_read(o):
    """The zoom and the output rectangle a mapping recomputes after reading, for the pixel template (5),
    whose unit conversion multiplies a size by the mapping's value alone: sizes are absolute, the window's
    size is limited to int32 before the conversion, the aspect is fitted (unless stretched) with the
    window's full sizes, halves rounding up, and each zoom other than 100 scales its side with (v * z + 50) /
    100 truncated toward zero."""
    assert o["template"] == 5, "only pixel-template mappings have a display-independent output"
    left, top, right, bottom = o["window"]
    ww, wh = abs(right - left), abs(bottom - top)
    zx, zy = o["scale"]
    if not o["stretch"]:
        zy = zx
    w = clamp32(min(ww, INT32_MAX) * o["value"])
    h = clamp32(min(wh, INT32_MAX) * o["value"])
    w, h = abs(w), abs(h)
    if not o["stretch"]:
        if h > w:
            if ww:
                h = (wh * w * 10 // ww + 5) // 10
        elif wh:
            w = (ww * h * 10 // wh + 5) // 10
    out_right, out_bottom = clamp32(w), clamp32(h)
    if zx != 100:
        out_right = clamp32(trunc_div(out_right * zx + 50, 100))
    if zy != 100:
        out_bottom = clamp32(trunc_div(out_bottom * zy + 50, 100))
    return (zx, zy), (0, 0, out_right, out_bottom)


def dump_mapping(s, depth, role, o):
    (zx, zy), output = mapping_after_read(o)
    s.line(depth, role, "%d template=%d value=%d stretch=%d scale=%d,%d output=%d,%d,%d,%d" % (
        (MAPPING, o["template"], o["value"], o["stretch"], zx, zy) + output))
    s.line(depth + 1, "extent", "%d %s" % (RECT, rect_fields({"rect": o["extent"]})))
    s.line(depth + 1, "window", "%d %s" % (RECT, rect_fields({"rect": o["window"]})))


def mapping_samples():
    return [
        mapping(5, 1, (0, 0, 640, 480), (0, 0, 320, 240), 0, (200, 50), point(1, 1)),
        mapping(5, 1, (0, 480, 640, 0), (10, 20, 330, 260), 1, (50, 150), color(1, 2, 3)),
        mapping(5, 2, (0, 0, 100, 100), (0, 0, 200, 100), 0, (100, 7), rect(1, 2, 3, 4)),
        mapping(5, 1, (0, 0, 0, 0), (5, 5, 5, 5), 0, (100, 100)),
        mapping(5, 1, (0, 0, 100, 10), (0, 0, 100, 0), 0, (100, 100)),
        mapping(5, 1, (-2000000000, 0, 2000000000, 10), (-2000000000, 0, 2000000000, 10), 0, (100, 100)),
        mapping(5, 3, (0, 0, 10, 10), (0, 0, 10, 10), 1, (-50, 1000), version=0),
    ]


# ---- Pictures and images (10034, 10033) ------------------------------------------------------------
IMAGE, PICTURE = 10033, 10034


def picture_mapping():
    """The mapping a panel's pictures hold: the pixel template, value 1, 100 %."""
    return mapping(5, 1, (0, 0, 800, 600), (0, 0, 800, 600), 1, (100, 100))


def image(left, top, right, bottom, object_id=0, file="", pen=None, brush=None, transparent=None, width=0,
          height=0, colour=1, clip=None, map_=None, version=300, type_id=IMAGE):
    """An image record: the picture part (drawable part, version, width, height, colour, clip flag
    [rectangle], mapping, pen flag [pen], brush flag [brush]), then for an image an int that is not used,
    the file name relative to the project folder and the transparent flag [colour]."""
    return {"type": type_id, "rect": (left, top, right, bottom), "id": object_id, "pen": pen, "brush": brush,
            "version": version, "width": width, "height": height, "colour": colour, "clip": clip,
            "mapping": map_ or picture_mapping(), "file": file, "transparent": transparent}


def write_picture(w, o):
    write_drawable(w, o)
    w.int(o["version"])
    w.int(o["width"])
    w.int(o["height"])
    w.int(o["colour"])
    w.int(1 if o["clip"] else 0)
    if o["clip"]:
        w.object(o["clip"])
    w.object(o["mapping"])
    for key in ("pen", "brush"):
        w.int(1 if o[key] else 0)
        if o[key]:
            w.object(o[key])


def write_image(w, o):
    write_picture(w, o)
    w.skip()
    w.str(o["file"])
    w.int(1 if o["transparent"] else 0)
    if o["transparent"]:
        w.object(o["transparent"])


WRITERS[PICTURE] = write_picture
WRITERS[IMAGE] = write_image


def dump_image(s, depth, role, o, loaded=None):
    """An image keeps its stored size and colour while its file is missing (no sample has its file); a
    loaded file (loaded = (width, height, bpp)) gives the picture's. The styles as read stay 1."""
    width, height, bpp = loaded or (o["width"], o["height"], 1)
    colour = (1 if bpp > 1 else 0) if loaded else o["colour"]
    extra = " picture=%d,%d colour=%d" % (width, height, colour)
    if o["type"] == IMAGE:
        extra += " bpp=%d missing=%d file=%s" % (bpp, 0 if loaded else 1, gp.encode_text_string(o["file"]))
    s.line(depth, role, "%d %s id=%d hidden=0 penStyle=1 brushStyle=1%s" % (o["type"], rect_fields(o), o["id"],
                                                                           extra))
    for key, dumper in (("pen", dump_pen), ("brush", dump_brush)):
        if o.get(key) is not None:
            dumper(s, depth + 1, key, o[key])
        else:
            s.line(depth + 1, key, "default")
    s.line(depth + 1, "font", "default")
    if o["clip"]:
        s.line(depth + 1, "clip", "%d %s" % (RECT, rect_fields(o["clip"])))
    else:
        s.line(depth + 1, "clip", "none")
    dump_mapping(s, depth + 1, "mapping", o["mapping"])
    if o["type"] == IMAGE:
        if o["transparent"]:
            dump_color(s, depth + 1, "transparent", o["transparent"])
        else:
            s.line(depth + 1, "transparent", "none")


def image_samples():
    return [
        image(10, 20, 110, 70, 1, "Pictures\\valve.bmp", width=100, height=50, colour=1),
        image(0, 0, 60, 60, 2, "logo.JPG", pen=red_pen(width=1), brush=brush(color(0, 0, 255), style=0),
              transparent=color(255, 0, 255), width=-7, height=9, colour=0, clip=rect(5, 5, 50, 40)),
        image(70, 40, 10, 10, 3, "", version=301, map_=mapping(5, 2, (0, 0, 100, 100), (0, 0, 50, 50), 0,
                                                                (100, 100))),
        image(1, 2, 3, 4, 4, "Caf\u00e9 \"quoted\".bmp", transparent=color(1, 2, 3, 1)),
        image(5, 5, 25, 25, 5, width=20, height=20, colour=0, pen=pen(rop=7), clip=rect(0, 0, 10, 10),
              type_id=PICTURE),
    ]
# ---- (end of pictures and images) ------------------------------------------------------------------


def bezier_point(controls, first, t):
    t3 = trunc_div(t * trunc_div(t * t, CURVE_SCALE), CURVE_SCALE)
    powers = (t3, trunc_div(t * t, CURVE_SCALE), t, CURVE_SCALE)
    x = y = 0
    for k in range(4):
        c = sum(trunc_div(powers[j] * BEZIER_BASIS[k][j], CURVE_SCALE) for j in range(4))
        x += c * controls[first + k][0]
        y += c * controls[first + k][1]
    return trunc_div(x, CURVE_SCALE), trunc_div(y, CURVE_SCALE)


def spline_points(controls, segments):
    step = CURVE_SCALE // max(segments, 1)
    out = []
    first = 0
    while first < len(controls) - 3:
        t = 0
        while t < step + CURVE_SCALE:
            out.append(bezier_point(controls, first, t))
            t += step
        first += 3
    return out


def dump_point_array(s, depth, role, o):
    s.line(depth, role, "%d count=%d growBy=%d" % (POINT_ARRAY, len(o["elements"]), o["grow_by"]))
    for element in o["elements"]:
        dump_object(s, depth + 1, "point", element)


def dump_poly(s, depth, role, o):
    extra = ""
    shown = dict(o)
    if o["type"] == SPLINE:
        controls = [(p["x"], p["y"]) for p in o["points"]["elements"]]
        generated = spline_points(controls, o["segments"])
        if generated:
            xs = [x for x, _ in generated]
            ys = [y for _, y in generated]
            shown["rect"] = (min(xs), min(ys), max(xs), max(ys))
        else:
            shown["rect"] = (0, 0, 0, 0)
        extra = " segments=%d" % max(o["segments"], 1)
    dump_shape_like(s, depth, role, shown, extra)
    dump_point_array(s, depth + 1, "points", o["points"])
    if o["type"] == SPLINE:
        s.line(depth + 1, "curve", "count=%d points=%s" % (
            len(generated), ";".join("%d,%d" % p for p in generated)))


def file_items(objects):
    w = Writer()
    for obj in objects:
        w.object(obj)
    return w.items


# ---- Forms -----------------------------------------------------------------------------------------
def encode_text(items):
    """Text form: the items blank-separated, twelve to a line (records may span lines and share them)."""
    tokens = [gp.encode_text_string(value) if kind in ("str", "wstr") else "%.17g" % value if kind == "double"
              else "%d" % value for kind, value in items if kind != "byte"]
    lines = [" ".join(tokens[i:i + 12]) for i in range(0, len(tokens), 12)]
    return ("\r\n".join(lines) + "\r\n").encode(gp.CODEPAGE)


def encode_binary(items, utf16=False):
    out = bytearray()
    for kind, value in items:
        if kind == "int":
            out += struct.pack("<i", value)
        elif kind == "double":
            out += struct.pack("<d", value)
        elif kind == "byte":
            out += struct.pack("<B", value)
        elif kind == "wstr":
            data = value.encode("utf-16-le")
            out += struct.pack("<i", len(data)) + data
        elif utf16:
            out += struct.pack("<i", len(value) + 1) + (value + "\0").encode("utf-16-le")
        else:
            out += gp.encode_binary_string(value)
    return bytes(out)


FORMS = {"txt": ".txt", "bin": ".bin", "u16": "-u16.bin"}


def encode(items, form):
    if form == "txt":
        return encode_text(items)
    return encode_binary(items, utf16=(form == "u16"))


# ---- Expected state after reading ------------------------------------------------------------------
class State:
    """What a reader keeps of the objects of one file, and the custom fill patterns they set."""

    def __init__(self):
        self.lines = []
        self.patterns = {}

    def line(self, depth, role, body):
        self.lines.append("  " * depth + (role + ": " if role else "") + body)


def color_value(c):
    return ((c["flags"] & 0xFF) << 24 | (c["blue"] & 0xFF) << 16 | (c["green"] & 0xFF) << 8
            | (c["red"] & 0xFF))


def read_color(obj, current):
    """The colour a colour slot holds after reading obj into it (samples that read without a failure hold
    colours there)."""
    return obj if obj is not None and obj["type"] == COLOR else current


def dump_color(s, depth, role, c):
    s.line(depth, role, "%d rgb=%d,%d,%d flags=%d value=0x%08X" % (COLOR, c["red"], c["green"], c["blue"],
                                                                  c["flags"] & 0xFF, color_value(c)))


def in_table(value, size, default):
    return value if 0 <= value < size else default


def pen_style(style):
    style = 1 if style in (3, 4, 5, 6) else style
    return in_table(style, PEN_STYLES, 1)


def read_pen(o):
    back = read_color(o["back"], palette_color(1)) if o["version"] > 300 else palette_color(1)
    return {"color": read_color(o["color"], palette_color(0)), "back": back, "style": pen_style(o["style"]),
            "width": o["width"], "rop": in_table(o["rop"], RASTER_OPS, 1), "bkmode": o["bkmode"]}


def read_brush(s, o):
    back = read_color(o["back"], palette_color(1)) if o["version"] > 300 else palette_color(1)
    if o["style"] in CUSTOM_PATTERNS:
        kind, value = o["pattern"] or ("id", 0)
        if kind == "id":
            s.patterns[o["style"]] = ("id", value & 0xFFFF)
        else:
            s.patterns[o["style"]] = ("name", value)
    return {"color": read_color(o["color"], palette_color(1)), "back": back,
            "style": in_table(o["style"], BRUSH_STYLES, 1)}


def dump_pen(s, depth, role, o):
    p = read_pen(o)
    s.line(depth, role, "%d style=%d width=%d rop=%d bkmode=%d" % (PEN, p["style"], p["width"], p["rop"],
                                                                   p["bkmode"]))
    dump_color(s, depth + 1, "color", p["color"])
    dump_color(s, depth + 1, "back", p["back"])


def dump_brush(s, depth, role, o):
    b = read_brush(s, o)
    s.line(depth, role, "%d style=%d" % (BRUSH, b["style"]))
    dump_color(s, depth + 1, "color", b["color"])
    dump_color(s, depth + 1, "back", b["back"])


def logfont_after_read(o):
    lf = {"clip_precision": 1}
    for key in ("height", "width", "escapement", "orientation", "weight"):
        lf[key] = o["logfont"][key]
    for key in ("italic", "underline", "strike_out", "charset", "out_precision", "quality", "pitch_family"):
        lf[key] = o["logfont"][key] & 0xFF
    face = o["face"][:FACE_NAME_CHARS]
    if face.lower() == "smartscreen":
        lf.update(SMART_SCREEN)
    return lf, face


def dump_font(s, depth, role, o):
    default_family = 11 if o["type"] == FONT_EX else 1
    body = "%d bits=%d spare=%d bkmode=%d height=%d family=%d" % (
        o["type"], o["bits"], o["spare"], o["bkmode"], o["height"],
        in_table(o["family"], FONT_FAMILIES, default_family))
    if o["type"] == FONT_EX:
        lf, face = logfont_after_read(o)
        body += " logfont=%s face=%s" % (",".join("%d" % lf[k] for k in LOGFONT_FIELDS),
                                         gp.encode_text_string(face))
    s.line(depth, role, body)
    dump_color(s, depth + 1, "color", read_color(o["color"], palette_color(0)))
    dump_color(s, depth + 1, "back", read_color(o["back"], palette_color(1)))


def rect_fields(o):
    return "rect=%d,%d,%d,%d rot=0,0,0" % tuple(o["rect"])


def dump_shape_like(s, depth, role, o, extra=""):
    """Drawables, shapes and groups: the rectangle, id, styles as read, then pen, brush and font."""
    pen_style_read = pen_style(o["pen"]["style"]) if o.get("pen") else 1
    brush_style_read = in_table(o["brush"]["style"], BRUSH_STYLES, 1) if o.get("brush") else 1
    s.line(depth, role, "%d %s id=%d hidden=0 penStyle=%d brushStyle=%d%s" % (
        o["type"], rect_fields(o), o["id"], pen_style_read, brush_style_read, extra))
    for key, dumper in (("pen", dump_pen), ("brush", dump_brush), ("font", dump_font)):
        if o.get(key) is not None:
            dumper(s, depth + 1, key, o[key])
        else:
            s.line(depth + 1, key, "default")


def dump_object(s, depth, role, o):
    t = o["type"]
    if t == POINT:
        s.line(depth, role, "%d x=%d y=%d" % (t, o["x"], o["y"]))
    elif t == RECT:
        s.line(depth, role, "%d %s" % (t, rect_fields(o)))
    elif t in (OBJECT, SHAPE, RECTANGLE):
        dump_shape_like(s, depth, role, o)
    elif t == RECTANGLE_EX:
        dump_shape_like(s, depth, role, o, " keepHollow=%d" % (o["keep_hollow"] if o["version"] > 300 else 0))
    elif t == LINE:
        dump_shape_like(s, depth, role, o, " reserved=%d" % (o["reserved"] if o["version"] > 300 else 0))
    elif t == ROUND_RECT:
        dump_shape_like(s, depth, role, o, " cornerStyle=%d" % (o["corner_style"] if o["version"] > 300 else 0))
    elif t in (ELLIPSE, ELLIPSE_EX):
        dump_shape_like(s, depth, role, dict(o, type=ELLIPSE_EX))  # both are read as the newer ellipse
    elif t in (ARC, ARC_FILL):
        dump_arc(s, depth, role, o)
    elif t in GROUP_KINDS:
        g = dict(o)
        if t == GROUP_EX:
            g["font"] = None  # the newer group has no font in its record
        dump_shape_like(s, depth, role, g, " children=%d" % len(o["children"]))
        for child in o["children"]:
            dump_object(s, depth + 1, "child", child)
    elif t == OBJECT_ARRAY:
        dump_array(s, depth, role, o)
    elif t == POINT_ARRAY:
        dump_point_array(s, depth, role, o)
    elif t in POLY_KINDS:
        dump_poly(s, depth, role, o)
    elif t == TEXT:
        dump_text(s, depth, role, o)
    elif t == MAPPING:
        dump_mapping(s, depth, role, o)
    elif t in (IMAGE, PICTURE):
        dump_image(s, depth, role, o)
    elif t == ATTRIBUTE:
        s.line(depth, role, "%d" % t)
    elif t == COLOR:
        dump_color(s, depth, role, o)
    elif t == PEN:
        dump_pen(s, depth, role, o)
    elif t == BRUSH:
        dump_brush(s, depth, role, o)
    elif t in (FONT, FONT_EX):
        dump_font(s, depth, role, o)
    elif t in CLASS_DUMPS:
        CLASS_DUMPS[t](s, depth, role, o)
    elif t in CHART_KINDS:
        dump_chart(s, depth, role, o)
    else:
        raise ValueError("no dump for type %d" % t)


SWEEP_PI = 3.1415926535  # the constant a stored sweep is turned into radians with


def arc_after_read(o):
    """The rectangle, angles and scale an arc keeps after reading."""
    left, top, right, bottom = o["rect"]
    cx, cy = left + abs(right - left) // 2, top + abs(bottom - top) // 2
    angles = [math.atan2(o[k][1] - cy, o[k][0] - cx) for k in ("start", "end")]
    mode = o.get("angle_mode", 0) if o["type"] == ARC_FILL and o["version"] > 300 else 0
    scale = {"cx": 0.0, "cy": 0.0, "radius": 0, "kind": 0, "ticks": 0, "style": -1, "start_flag": 0}
    rect = (left, top, right, bottom)
    if mode == -1:
        sc = o["scale"]
        angles = [0.0, sc["sweep"] / 180 * SWEEP_PI]
        scale["radius"] = sc["radius"]
        scale["ticks"] = sc["ticks"]
        if sc["ticks"] != 0:
            for key in ("cx", "cy", "style", "kind", "start_flag"):
                scale[key] = sc[key]
        else:
            rect = (left, bottom, right, top)
    return rect, angles, mode, scale


def dump_arc(s, depth, role, o):
    rect, angles, mode, scale = arc_after_read(o)
    extra = " start=%d,%d end=%d,%d angles=%.6f,%.6f angleMode=%d" % (
        o["start"][0], o["start"][1], o["end"][0], o["end"][1], angles[0], angles[1], mode)
    if o["type"] == ARC_FILL:
        extra += " scale=%.6f,%.6f,%d kind=%d ticks=%d style=%d startFlag=%d" % (
            scale["cx"], scale["cy"], scale["radius"], scale["kind"], scale["ticks"], scale["style"],
            scale["start_flag"])
    dump_shape_like(s, depth, role, dict(o, rect=rect), extra)


def array_capacity(o):
    capacity = min(max(o["capacity"], 0), MAX_ARRAY_CAPACITY)
    for count in range(len(o["elements"])):
        if count == capacity:
            capacity = min(count + o["grow_by"], MAX_ARRAY_CAPACITY)
    return capacity


def dump_array(s, depth, role, o):
    colors = o["elements"]
    palette = [768, len(colors)]
    for c in colors:
        palette += [c["red"] & 0xFF, c["green"] & 0xFF, c["blue"] & 0xFF, c["flags"] & 0xFF]
    s.line(depth, role, "%d count=%d capacity=%d growBy=%d palette=%s" % (
        OBJECT_ARRAY, len(colors), array_capacity(o), o["grow_by"], ",".join("%d" % v for v in palette)))
    for element in colors:
        dump_object(s, depth + 1, "element", element)


def expected_dump(objects):
    s = State()
    s.line(0, None, "objects %d" % len(objects))
    for obj in objects:
        dump_object(s, 0, None, obj)
    for style in sorted(s.patterns):
        kind, value = s.patterns[style]
        if kind == "id":
            s.line(0, None, "pattern %d id=%d bitmap=%d" % (style, value, value))
        else:
            s.line(0, None, "pattern %d name=%s bitmap=%d" % (style, gp.encode_text_string(value),
                                                             fill_pattern_id(value)))
    return "\n".join(s.lines) + "\n"


# ---- Buttons, ActiveX placeholders and table-lookup objects --------------------------------
# Records (after the type id):
#   10235 button         newer-rectangle part, version v, edge width, font flag, [font], [v >= 303: one byte,
#                        the caption's encoding: 0 a string, 1 a byte-counted UTF-16 string; the text form has
#                        no byte and holds a string], the caption, then when v > 300: style, press code,
#                        shadow colour, highlight colour, outline colour (unsigned), black-edges flag,
#                        momentary flag, show-only-pressed flag, the momentary tag's name (string); v 302 and
#                        303 end with one unused int
#   10241 ActiveX        newer-rectangle part, version v, control name, host text, file name (strings),
#                        [bordered when v > 300]
#   10039 table lookup   shape part, version (not used), option word
# State after reading: a button is built with a pen and a brush of its own (the samples always store both);
# a button without a font in its record holds the shared default font; its style is -1,
# its colours 0 and its alignment 1 unless read; the tag name is cut to 259 characters. The ActiveX
# placeholder's data path is the project folder followed by the file name (the dump shows the file name
# part, "folder+" standing for the folder), cut to 259 characters; bordered is 1 unless read. A table-lookup
# object keeps its option word (1 unless read) and shows nothing.
BUTTON, ACTIVEX, TABLE_LOOKUP = 10235, 10241, 10039
CLASS_DUMPS = {}
CONTROL_TEXT_CHARS = 259


def u32(v):
    return v & 0xFFFFFFFF


def button(left, top, right, bottom, object_id=0, pen=None, brush=None, version=304, rect_version=301,
           keep_hollow=0, edge=3, font=None, encoding=0, caption="", style=-1, press_code=0, shadow=0,
           highlight=0, outline=0, black_edges=0, momentary=0, show_only_pressed=0, tag="", spare=0):
    b = rectangle_ex(left, top, right, bottom, object_id, pen, brush, version=rect_version, keep_hollow=keep_hollow)
    b.update(type=BUTTON, button_version=version, edge=edge, font=font, encoding=encoding, caption=caption,
             style=style, press_code=press_code, shadow=shadow, highlight=highlight, outline=outline,
             black_edges=black_edges, momentary=momentary, show_only_pressed=show_only_pressed, tag=tag,
             spare=spare)
    return b


def activex(left, top, right, bottom, object_id=0, pen=None, brush=None, version=301, control="", host="",
            file_name="", bordered=0):
    a = rectangle_ex(left, top, right, bottom, object_id, pen, brush)
    a.update(type=ACTIVEX, activex_version=version, control=control, host=host, file_name=file_name,
             bordered=bordered)
    return a


def table_lookup(left, top, right, bottom, object_id=0, pen=None, brush=None, version=1, option=1):
    t = shape(left, top, right, bottom, object_id, pen, brush, TABLE_LOOKUP)
    t.update(lookup_version=version, option=option)
    return t


def write_button(w, o):
    v = o["button_version"]
    write_rectangle_ex(w, o)
    w.int(v)
    w.int(o["edge"])
    w.int(1 if o["font"] is not None else 0)
    if o["font"] is not None:
        w.object(o["font"])
    if v >= 303:
        w.byte(o["encoding"])
    if v >= 303 and o["encoding"] == 1:
        w.wide_str(o["caption"])
    else:
        w.str(o["caption"])
    if v > 300:
        for key in ("style", "press_code"):
            w.int(o[key])
        for key in ("shadow", "highlight", "outline"):
            w.int(u32(o[key]) - (1 << 32) if u32(o[key]) >= 1 << 31 else u32(o[key]))
        for key in ("black_edges", "momentary", "show_only_pressed"):
            w.int(o[key])
        w.str(o["tag"])
    if v in (302, 303):
        w.int(o["spare"])


def write_activex(w, o):
    write_rectangle_ex(w, o)
    w.int(o["activex_version"])
    w.str(o["control"])
    w.str(o["host"])
    w.str(o["file_name"])
    if o["activex_version"] > 300:
        w.int(o["bordered"])


def write_table_lookup(w, o):
    write_shape(w, o)
    w.int(o["lookup_version"])
    w.int(o["option"])


def dump_button(s, depth, role, o):
    v = o["button_version"]
    late = v > 300
    keep = o["keep_hollow"] if o["version"] > 300 else 0
    extra = " keepHollow=%d caption=%s edge=%d style=%d pressCode=%d colours=%d,%d,%d flags=%d,%d,%d tag=%s" % (
        keep, gp.encode_text_string(o["caption"]), o["edge"], o["style"] if late else -1,
        o["press_code"] if late else 0, u32(o["shadow"]) if late else 0, u32(o["highlight"]) if late else 0,
        u32(o["outline"]) if late else 0, o["black_edges"] if late else 0, o["momentary"] if late else 0,
        o["show_only_pressed"] if late else 0,
        gp.encode_text_string(o["tag"][:CONTROL_TEXT_CHARS]) if late else "(null)")
    dump_shape_like(s, depth, role, o, extra)


def dump_activex(s, depth, role, o):
    keep = o["keep_hollow"] if o["version"] > 300 else 0
    extra = " keepHollow=%d control=%s host=%s data=%s bordered=%d" % (
        keep, gp.encode_text_string(o["control"]), gp.encode_text_string(o["host"]),
        gp.encode_text_string("folder+" + o["file_name"]), o["bordered"] if o["activex_version"] > 300 else 1)
    dump_shape_like(s, depth, role, o, extra)


def dump_table_lookup(s, depth, role, o):
    dump_shape_like(s, depth, role, o, " option=%d shown=none" % o["option"])


WRITERS.update({BUTTON: write_button, ACTIVEX: write_activex, TABLE_LOOKUP: write_table_lookup})
CLASS_DUMPS.update({BUTTON: dump_button, ACTIVEX: dump_activex, TABLE_LOOKUP: dump_table_lookup})


def control_samples():
    grey = brush(color(192, 192, 192))
    return {
        "controls": [
            button(10, 10, 110, 40, 1, pen=pen(width=1), brush=grey, version=304, edge=4,
                   font=font_ex("Arial", color(0, 0, 255), height=12), caption="Start \"Pump\"", style=0,
                   press_code=77, shadow=0x808080, highlight=0xFFFFFF, outline=0x80000000, black_edges=1,
                   momentary=1, show_only_pressed=0, tag="Pump_Run"),
            button(10, 50, 110, 80, 2, pen=pen(), brush=grey, version=300, caption="Old"),
            button(10, 90, 110, 120, 3, pen=pen(), brush=grey, version=302, caption="Spare", style=1, spare=99,
                   tag="T" * 300),
            button(10, 130, 110, 160, 4, pen=pen(), brush=grey, version=303, encoding=1,
                   caption="\u00e9\u20ac", style=2, font=font(height=10)),
            activex(200, 10, 300, 60, 5, version=301, control="Calendar", host="{host}", file_name="cal.dat",
                    bordered=0),
            activex(200, 70, 300, 120, 6, version=300, control="", host="", file_name=""),
            table_lookup(300, 200, 360, 240, 7, pen=pen(width=1), brush=grey, option=5),
            table_lookup(0, 0, 1, 1, 8, version=0, option=0),
        ],
    }


# ---- Charts over tag arrays (10242-10245) ------------------------------------------------------------
# Record (after the type id): the newer rectangle's record (10213), then
#   version (not used), bar mode, bar label kind, value label kind, gap, series count n,
#   when n > 0: n series records, then one label record, then one font object (type id and record).
# A series record (and the label record): reference (str), label (str), colour 1, colour 2 (0x00BBGGRR,
# written as ints), fill style. State after reading: the settings as read, the series (none for n <= 0),
# the label record, and a copy of the font (a font object is always there).
PIE_CHART, ARRAY_CHART, BAR_GRAPH, ARRAY_LINE_CHART = 10242, 10243, 10244, 10245
CHART_KINDS = (PIE_CHART, ARRAY_CHART, BAR_GRAPH, ARRAY_LINE_CHART)


def series(reference, label="", color1=0x000000, color2=0xFFFFFF, style=1):
    return {"reference": reference, "label": label, "color1": color1, "color2": color2, "style": style}


def chart(type_id, left, top, right, bottom, series_list=(), object_id=0, pen=None, brush=None, version=301,
          keep_hollow=0, chart_version=1, bar_mode=0, bar_label=0, value_label=0, gap=0, label=None, font=None,
          count=None):
    """A chart record; `count` overrides the stored series count; `font` defaults to a newer Arial font."""
    c = rectangle_ex(left, top, right, bottom, object_id, pen, brush, version, keep_hollow)
    c.update(type=type_id, chart_version=chart_version, bar_mode=bar_mode, bar_label=bar_label,
             value_label=value_label, gap=gap, series=list(series_list), count=count,
             label=label or series(""), font=font or font_ex("Arial", height=12))
    return c


def write_series(w, r):
    w.str(r["reference"])
    w.str(r["label"])
    w.int(r["color1"])
    w.int(r["color2"])
    w.int(r["style"])


def write_chart(w, o):
    write_rectangle_ex(w, o)
    w.int(o["chart_version"])
    for key in ("bar_mode", "bar_label", "value_label", "gap"):
        w.int(o[key])
    n = len(o["series"]) if o["count"] is None else o["count"]
    w.int(n)
    if n > 0:
        for r in o["series"]:
            write_series(w, r)
    write_series(w, o["label"])
    w.object(o["font"])


for _chart_type in CHART_KINDS:
    WRITERS[_chart_type] = write_chart


def dump_series(s, depth, role, r):
    s.line(depth, role, "ref=%s label=%s colors=0x%08X,0x%08X style=%d" % (
        gp.encode_text_string(r["reference"]), gp.encode_text_string(r["label"]), r["color1"] & 0xFFFFFFFF,
        r["color2"] & 0xFFFFFFFF, r["style"]))


def dump_chart(s, depth, role, o):
    kept = o["series"] if (len(o["series"]) if o["count"] is None else o["count"]) > 0 else []
    extra = " keepHollow=%d barMode=%d barLabel=%d valueLabel=%d gap=%d series=%d" % (
        o["keep_hollow"] if o["version"] > 300 else 0, o["bar_mode"], o["bar_label"], o["value_label"], o["gap"],
        len(kept))
    dump_shape_like(s, depth, role, o, extra)
    for r in kept:
        dump_series(s, depth + 1, "series", r)
    dump_series(s, depth + 1, "labelRef", o["label"])


def chart_samples():
    return {"charts": [
        chart(PIE_CHART, 10, 10, 110, 110, [series("P[0]", "First", 0x0000FF), series("Q[0]", "Second", 0x00FF00),
                                            series("R[0]", "Third", 0xFF0000, 0x123456, 5)], 1,
              pen=pen(color(0, 0, 0), width=1), bar_label=2, value_label=0x10003),
        chart(BAR_GRAPH, 0, 0, 200, 100, [], 2, version=300, keep_hollow=1, chart_version=7, bar_mode=1, gap=4,
              label=series("Names[*]", "Category", 0x010203, 0x040506, 2), font=font(height=10)),
        chart(ARRAY_CHART, 5, 6, 305, 206, [series("Pct%d%s[0-3]", 'Quote " and \\ back', 0x00FFFF, 0, 22),
                                           series("Level[*]", "Caf\u00e9", 0xFFFFFF, 0xFF00FF, 0)], 3,
              brush=brush(color(200, 200, 200)), bar_mode=3, gap=-2, keep_hollow=1,
              font=font_ex("Tahoma", height=14, weight=700)),
        chart(ARRAY_LINE_CHART, 0, 0, 50, 50, [series("X[0-1]")], 4, count=-3),
    ]}


def chart_fault_samples():
    cut = chart(BAR_GRAPH, 0, 0, 10, 10, [series("A[*]", "cut")], 5)
    font_items = Writer()
    font_items.object(cut["font"])
    return {
        "fault_chart_series_count": ([chart(BAR_GRAPH, 0, 0, 10, 10, [series("A[*]")], 6, count=1000)], 0,
                                     ("count-too-large", BAR_GRAPH)),
        # Cut inside the series record (its second colour): the label record and the font are missing too.
        "fault_chart_cut": ([cut], len(font_items.items) + 5 + 2, ("ends-early", BAR_GRAPH)),
        "fault_chart_font_kind": ([chart(PIE_CHART, 0, 0, 10, 10, [series("A")], 7, font=pen())], 0,
                                  ("wrong-kind", PIE_CHART)),
    }
# ---- end of the charts


# ---- List and combo boxes ------------------------------------------------------------------------------
# Records (after the type id):
#   10238 list box     newer-rectangle part, version v, name (str), [v > 300: a font object], tag name (str),
#                      sort flag, tab-substitute character, tab-stop count n, n tab stops (pixels),
#                      equal-spacing flag, item count m, m times the item's text (str) and data (unsigned
#                      int), the selected index
#   10240 combo box    the list box's record, then one int that is not used
# State after reading: a selected index outside 0 .. m - 1 is -1 (none); a sorted box (flag not 0) with a
# selection holds the selected item (text and data) in the last place and the last item in its place, the
# selected index unchanged. The box's font is the record's (v > 300) or the shared default; it has a window
# font only when the record held a font. A tab-stop or item count below 0, or larger than the rest of the
# file can hold, fails the read (out-of-range, count-too-large).
LIST_BOX, COMBO_BOX = 10238, 10240
LIST_KINDS = (LIST_BOX, COMBO_BOX)


def list_box(left, top, right, bottom, items=(), object_id=0, pen=None, brush=None, version=301, name="",
             font=None, tag="", sort=0, separator=126, tab_stops=(), equal=0, selected=0, combo=False, unused=0,
             tab_count=None, item_count=None):
    """items: [(text, data)]; tab_count and item_count override the stored counts; a record of version > 300
    holds a font (a newer Arial font unless given)."""
    if version > 300 and font is None:
        font = font_ex("Arial", height=12)
    b = rectangle_ex(left, top, right, bottom, object_id, pen, brush)
    b.update(type=COMBO_BOX if combo else LIST_BOX, box_version=version, name=name, box_font=font, tag=tag,
             sort=sort, separator=separator, tab_stops=list(tab_stops), equal=equal, items=list(items),
             selected=selected, unused=unused, tab_count=tab_count, item_count=item_count,
             font=font if version > 300 else None)
    return b


def combo_box(left, top, right, bottom, items=(), object_id=0, **kw):
    return list_box(left, top, right, bottom, items, object_id, combo=True, **kw)


def write_list_box(w, o):
    write_rectangle_ex(w, o)
    w.int(o["box_version"])
    w.str(o["name"])
    if o["box_version"] > 300:
        w.object(o["box_font"])
    w.str(o["tag"])
    w.int(o["sort"])
    w.int(o["separator"])
    w.int(len(o["tab_stops"]) if o["tab_count"] is None else o["tab_count"])
    for stop in o["tab_stops"]:
        w.int(stop)
    w.int(o["equal"])
    w.int(len(o["items"]) if o["item_count"] is None else o["item_count"])
    for text, data in o["items"]:
        w.str(text)
        w.int(u32(data) - (1 << 32) if u32(data) >= 1 << 31 else u32(data))
    w.int(o["selected"])
    if o["type"] == COMBO_BOX:
        w.int(o["unused"])


def list_box_after_read(o):
    """(items, selected index) as the reader keeps them."""
    items = [(text, u32(data)) for text, data in o["items"]]
    selected = o["selected"] if 0 <= o["selected"] < len(items) else -1
    if selected >= 0 and o["sort"] != 0:
        items[selected], items[-1] = items[-1], items[selected]
    return items, selected


def dump_list_box(s, depth, role, o):
    items, selected = list_box_after_read(o)
    extra = " keepHollow=%d name=%s tag=%s sort=%d separator=%d equal=%d tabStops=%d:%s items=%d:%s" \
            " selected=%d windowFont=%d" % (
                o["keep_hollow"] if o["version"] > 300 else 0, gp.encode_text_string(o["name"]),
                gp.encode_text_string(o["tag"]), o["sort"], o["separator"], o["equal"], len(o["tab_stops"]),
                ",".join("%d" % t for t in o["tab_stops"]), len(items),
                ",".join("%s/%d" % (gp.encode_text_string(t), d) for t, d in items), selected,
                1 if o["box_version"] > 300 else 0)
    dump_shape_like(s, depth, role, o, extra)


for _list_type in LIST_KINDS:
    WRITERS[_list_type] = write_list_box
    CLASS_DUMPS[_list_type] = dump_list_box


def list_box_samples():
    grey = brush(color(255, 255, 255))
    return {"list_boxes": [
        # Sorted, stored C, A, B with C selected: read as B, A, C.
        list_box(10, 10, 110, 90, [("C", 3), ("A", 1), ("B", 2)], 1, pen=pen(width=1), brush=grey, name="Fruit",
                 font=font_ex("Arial", height=13), tag="Choice", sort=1, selected=0),
        # Tab stops with equal spacing, a separator of its own, data with the top bit, quotes in texts.
        list_box(10, 100, 210, 180, [("a|b", 0xFFFFFFFF), ('say "hi" \\ <&>', 7), ("", 0)], 2, name="Cols",
                 font=font(height=12), separator=ord("|"), tab_stops=[40, 80], equal=1, selected=2),
        # An old record: no font; a selection beyond the items reads as none.
        list_box(0, 0, 50, 50, [("x", 1)], 3, version=300, name="", selected=5),
        # A sorted box without a selection keeps its order; a negative index other than -1 is none too.
        list_box(0, 60, 50, 110, [("z", 26), ("y", 25)], 4, name="NoSel", sort=1, selected=-7),
        combo_box(220, 10, 320, 30, [("Low", 10), ("High", 30), ("Mid", 20)], 5, name="Level",
                  font=font_ex("Tahoma", height=12), tag="LevelChoice", sort=1, selected=1, unused=4242,
                  tab_stops=[16]),
        combo_box(220, 40, 320, 60, [], 6, version=300, name="Empty", selected=0),
    ]}


def list_box_fault_samples():
    return {
        "fault_list_item_count": ([list_box(0, 0, 9, 9, [("a", 1)], item_count=100000)], 0,
                                  ("count-too-large", LIST_BOX)),
        "fault_list_tab_count": ([list_box(0, 0, 9, 9, [("a", 1)], tab_stops=[8], tab_count=1 << 30)], 0,
                                 ("count-too-large", LIST_BOX)),
        "fault_list_negative_count": ([list_box(0, 0, 9, 9, [], item_count=-1)], 0, ("out-of-range", LIST_BOX)),
        "fault_list_font_kind": ([list_box(0, 0, 9, 9, [], font=pen())], 0, ("wrong-kind", LIST_BOX)),
        "fault_list_item_cut": ([list_box(0, 0, 9, 9, [("a", 1), ("b", 2)])], 2, ("ends-early", LIST_BOX)),
        "fault_combo_cut": ([combo_box(0, 0, 9, 9, [("a", 1)])], 1, ("ends-early", COMBO_BOX)),
    }
# ---- end of the list and combo boxes


# ---- Samples ---------------------------------------------------------------------------------------
def red_pen(style=2, width=5, version=301):
    return pen(color(255, 0, 0), color(0, 0, 128), style=style, width=width, rop=4, bkmode=2, version=version)


def sample_objects():
    """name -> list of objects. Every class of the object streams, the version gates, the effects of
    reading and the custom fill patterns."""
    s = {}
    s["points"] = [point(3, -4), point(0, 0), point(-2147483648, 2147483647), rect(50, 40, 10, 5),
                   rect(-7, 8, 9, -10)]
    s["drawables"] = [drawable(10, 20, 110, 70, 12), drawable(5, 5, 1, 1, -3),
                      shape(0, 0, 100, 50, 7),
                      shape(1, 2, 3, 4, 8, pen=red_pen(), brush=brush(color(0, 128, 0), color(1, 2, 3), 15)),
                      shape(9, 9, 19, 19, 9, pen=pen(style=0, width=1)),
                      shape(9, 9, 19, 19, 10, brush=brush(style=2))]
    s["colors"] = [palette_color(i) for i in range(8)] + [
        color(12, 34, 56, 1), color(1, 2, 3, 0x1FF), color(300, -1, 256, 0, versions=(0, 0)), attribute(),
        color(0x7F, 0x80, 0x81, 0x80, versions=(300, 301))]
    s["pens"] = [pen(style=st, width=st, rop=st, bkmode=st % 3) for st in range(7)] + [
        pen(color(10, 20, 30), version=300), red_pen(version=300), red_pen(style=3, width=2),
        pen(rop=8, width=-1), pen(color(1, 1, 1, 1), color(2, 2, 2, 1), version=302)]
    s["brushes"] = [brush(style=st) for st in (0, 1, 2, 3, 19)] + [
        brush(color(10, 20, 30), color(40, 50, 60), style=15, version=300),
        brush(color(1, 2, 3), color(4, 5, 6), style=16, version=301),
        brush(style=22, pattern=("name", "Brick")),
        brush(style=23, pattern=("name", "THINHORZ")),
        brush(style=24, pattern=("id", 20231)),
        brush(style=25, pattern=("id", 0x12345 + 0x10000 * 7)),
        brush(style=29, pattern=("name", "No such pattern")),
        brush(style=20, pattern=("name", "")),
        brush(style=21, pattern=("name", "Vertical")),
        brush(style=21, pattern=("name", "qmark")),  # replaces the pattern of style 21 again
    ]
    s["fonts"] = [font(), font(bits=0x0B, spare=7, bkmode=2, height=14, family=4),
                  font(color(255, 0, 0), color(0, 0, 255), bits=0x0F, spare=-5, bkmode=0, height=-20, family=0)
                  ] + [font(family=f, height=f) for f in (2, 10, 11, 12, 20)]
    s["fonts_ex"] = [
        font_ex(),
        font_ex("Tahoma", color(0, 0, 255), bits=1, height=18, family=3, weight=700, italic=1, underline=1,
                strike_out=1, charset=0x1EE, out_precision=3, quality=2, pitch_family=0x22, escapement=900,
                orientation=450, width=7),
        font_ex("smartscreen", weight=900, charset=1, out_precision=1, quality=5, pitch_family=0x12),
        font_ex("SMARTSCREEN", family=5),
        font_ex("A face name of forty characters, cut...", height=20),
        font_ex("Caf\u00e9 \"Quoted\" \\ Sans", height=9),
        font_ex("", family=0),
    ]
    s["groups"] = [
        group([], 5, 6, 7, 8, 1),
        group([shape(0, 0, 10, 10, 2), drawable(1, 1, 2, 2, 5), shape(5, 5, 50, 50, 3, pen=red_pen())], 0, 0, 60, 60, 4,
              pen=pen(width=3), brush=brush(style=5), font=font(height=12, family=8)),
        group([group([group([shape(1, 1, 2, 2, 30, brush=brush(style=7))], 1, 1, 2, 2, 31)], 0, 0, 9, 9, 32,
                     font=font(family=6), type_id=GROUP_EX),
               drawable(3, 3, 4, 4, 33)], 0, 0, 100, 100, 34, type_id=GROUP_EX),
        group([shape(10, 10, 20, 20, 40), group([], 0, 0, 0, 0, 41, type_id=PANEL_GROUP)], 10, 10, 20, 20, 42,
              pen=red_pen(), brush=brush(color(96, 96, 96)), font=font_ex("Courier New", height=11),
              type_id=PANEL_GROUP),
    ]
    s["arrays"] = [
        object_array([color(1, 2, 3), color(4, 5, 6, 1), color(7, 8, 9, 0x101)], 2, 1),
        object_array([], 0, 0),
        object_array([palette_color(i) for i in range(8)], 10, 10),
        object_array([color(255, 255, 255)], 50000, 1),
    ]
    s["out_of_range"] = [
        pen(style=9, rop=12), pen(style=-2, rop=-1), pen(style=7, rop=9),
        brush(style=31), brush(style=-3), brush(style=30),
        font(family=25), font(family=-1), font(family=21),
        font_ex("Arial", family=30), font_ex("Arial", family=-4),
        shape(0, 0, 1, 1, 5, pen=pen(style=8), brush=brush(style=40)),
    ]
    s["panel"] = [
        group([
            shape(0, 0, 640, 480, 1, brush=brush(color(200, 200, 200), style=1)),
            group([shape(10, 10, 110, 40, 2, pen=red_pen(), brush=brush(style=23, pattern=("name", "Pebble"))),
                   group([shape(20, 20, 30, 30, 3), drawable(21, 21, 29, 29, 4)], 20, 20, 30, 30, 5,
                         type_id=GROUP_EX)],
                  10, 10, 110, 40, 6, font=font_ex("Arial", height=16, weight=700)),
            group([shape(200, 200, 300, 250, 7, pen=pen(style=2))], 200, 200, 300, 250, 8,
                  brush=brush(style=26, pattern=("id", 20244)), type_id=PANEL_GROUP),
        ], 0, 0, 640, 480, 0, font=font(height=13)),
        object_array([color(10, 20, 30), color(40, 50, 60)], 10, 10),
    ]
    s["rectangles"] = [
        shape(0, 0, 10, 10, 4, pen=red_pen(), type_id=RECTANGLE),
        rectangle_ex(0, 0, 10, 10, 1, version=300, keep_hollow=1),
        rectangle_ex(0, 0, 10, 10, 2, pen=red_pen(), brush=brush(style=2), version=301, keep_hollow=1),
        rectangle_ex(5, 5, 1, 1, 3, version=302, keep_hollow=0),
    ]
    s["lines"] = [
        line(100, 50, 20, 10, 1, pen=red_pen(width=1)),
        line(0, 0, 10, 10, 2, version=300),
        line(-5, 7, 7, -5, 3, pen=pen(style=3, width=2), version=302, reserved=77),
        line(1, 1, 1, 1, 4),
    ]
    s["round_rects"] = [round_rect(0, 0, 60, 30, 1, corner_style=st) for st in (0, 2, 4, 6, 3)] + [
        round_rect(10, 10, 70, 40, 6, pen=red_pen(), brush=brush(style=5), version=300, corner_style=4),
        round_rect(70, 40, 10, 10, 7, version=302, corner_style=2),
    ]
    s["ellipses"] = [
        ellipse(0, 0, 40, 20, 1, type_id=ELLIPSE),
        ellipse(0, 0, 40, 20, 1, type_id=ELLIPSE_EX),
        ellipse(5, 5, 25, 45, 2, pen=pen(width=1), brush=brush(color(0, 0, 255), style=0), type_id=ELLIPSE),
        ellipse(30, 30, 10, 10, 3, pen=red_pen(), type_id=ELLIPSE_EX),
    ]
    s["arcs"] = [
        arc(0, 0, 200, 100, (200, 50), (100, 0), 1, pen=red_pen(width=3)),
        arc(10, 10, 50, 50, (0, 0), (60, 70), 2),
        arc(0, 0, 0, 0, (5, 5), (5, 5), 3),
        arc_fill(0, 0, 100, 100, (100, 50), (50, 0), 4, pen=pen(width=1), brush=brush(color(0, 0, 255), style=0)),
        arc_fill(0, 0, 100, 100, (100, 50), (50, 0), 5, version=300),
        arc_fill(0, 0, 100, 100, (0, 50), (100, 50), 6, version=301, angle_mode=1),
        arc_fill(50, 50, 150, 150, (150, 100), (50, 100), 7, angle_mode=-1,
                 scale={"radius": 50, "sweep": 180.0, "ticks": 5, "cx": 100.0, "cy": 100.0, "style": 1,
                        "kind": 0, "start_flag": 0}),
        arc_fill(0, 0, 80, 80, (80, 40), (40, 0), 8, angle_mode=-1,
                 scale={"radius": 30, "sweep": 360.0, "ticks": 12, "cx": 40.5, "cy": -39.25, "style": 2,
                        "kind": 1, "start_flag": 1}),
        arc_fill(0, 90, 60, 30, (60, 60), (30, 30), 9, angle_mode=-1,
                 scale={"radius": 7, "sweep": 90.0, "ticks": 0}),
    ]
    s["object_list"] = [group([shape(0, 0, 5, 5, 1)], 0, 0, 5, 5, 2, font=font(), type_id=OBJECT_LIST)]
    s["polygons"] = [
        poly_shape([(10, 10), (60, 20), (30, 70)], 5, 6, 70, 80, 1, pen=red_pen(), brush=brush(style=5)),
        poly_shape([], 1, 2, 3, 4, 2),
        poly_shape([(0, 0), (-5, 9)], 9, 9, 0, 0, 3, type_id=POLY_SHAPE),
        polyline([(0, 0), (10, 0), (10, 10), (-20, 5)], 100, 100, 90, 90, 4, pen=pen(style=2, width=3)),
        polyline([(7, 7)], object_id=5),
        point_array([(1, 2), (3, 4), (-2147483648, 2147483647)], capacity=50000, grow_by=0),
        point_array([], capacity=-3, grow_by=-1),
    ]
    s["splines"] = [
        spline([(0, 0), (0, 100), (100, 100), (100, 0)], 30, 1, 2, 3, 4, 1),
        spline([(0, 0), (30, 90), (60, -40), (90, 0), (120, 50), (150, 150), (180, 0)], 10, object_id=2,
               pen=red_pen(width=3)),
        spline([(5, 5), (6, 6), (7, 7)], 0, 10, 20, 30, 40, 3),
        spline([(-100, -50), (40, 300), (900, -700), (20, 20), (1, 1)], 1, object_id=4),
        spline([(0, 0), (1000, 2000), (-3000, 500), (7000, 7000)], 3, object_id=5),
        spline([(100000000, -100000000), (-100000000, 100000000), (5, 5), (100000000, 100000000)], 7,
               object_id=6),
    ]
    s["texts"] = text_samples()
    s["mappings"] = mapping_samples()
    s["images"] = image_samples()
    s.update(control_samples())  # buttons, ActiveX placeholders and table-lookup objects
    s.update(chart_samples())
    s.update(list_box_samples())
    return s


# ---- Alarm displays --------------------------------------------------------------------------------------
# Record (after the type id):
#   10237 alarm display  newer-rectangle part, object version (read, not used), then the configuration:
#                        version v, the panel header (int version, left, top, height, width, title bar,
#                        system menu, border, resizable frame, title option A, title option B, start-up,
#                        str name, open blocked, window kind, access level), str group name, background
#                        colour, priority limit, filter access, clear-all access, clear access, acknowledge
#                        access, alarm-list mode, show titles, ask comment, 12 x (column word, column order);
#                        v > 300: browser on touch, font flag [non-zero: a font object], date format, time
#                        format, row lines, 4 x (text colour, text blinks, back colour, back blinks),
#                        horizontal scroll; v > 301: browser area left, top, right, bottom
# A configuration that a record does not reach keeps its defaults: red on yellow, blue on yellow, green on
# cyan, yellow on white; one row line; scrolling and browser on touch on; an empty browser area.
ALARM_DISPLAY = 10237
ALARM_DEFAULT_WIDTHS = (0x8009, 0x8009, 6, 5, 10, 4, 20, 0x800F, 5, 0x8008, 8, 5)
ALARM_DEFAULT_COLOURS = ((0x0000FF, 0, 0x00FFFF, 0), (0xFF0000, 0, 0x00FFFF, 0), (0x00FF00, 0, 0xFFFF00, 0),
                         (0x00FFFF, 0, 0xFFFFFF, 0))
ALARM_HEADER_FIELDS = ("version", "left", "top", "height", "width", "title_bar", "system_menu", "border",
                       "resizable", "option_a", "option_b", "startup")


def alarm_display(left, top, right, bottom, config_version=302, name="Alarms", group="", object_id=0,
                  pen=None, brush=None, back=0x808080, priority=0, filter_access=0, clear_all_access=0,
                  clear_access=0, ack_access=0, list_mode=0, show_titles=1, ask_comment=1, widths=None,
                  order=None, browser_on_touch=1, font=None, date_format=0, time_format=0, row_lines=1,
                  colours=None, horizontal_scroll=1, browser_area=(0, 0, 0, 0), object_version=300):
    """A display; widths, order: 12 column words and order keys; colours: 4 x (text, text blinks, back,
    back blinks); font: a font object written after the font flag (None: flag 0)."""
    d = rectangle_ex(left, top, right, bottom, object_id, pen, brush)
    header = {"version": 1, "left": 3, "top": 4, "height": 5, "width": 6, "title_bar": 0, "system_menu": 0,
              "border": 0, "resizable": 0, "option_a": 0, "option_b": 0, "startup": 0}
    d.update(type=ALARM_DISPLAY, object_version=object_version, config_version=config_version, header=header,
             name=name, group=group, back=back, priority=priority, filter_access=filter_access,
             clear_all_access=clear_all_access, clear_access=clear_access, ack_access=ack_access,
             list_mode=list_mode, show_titles=show_titles, ask_comment=ask_comment,
             widths=list(widths or ALARM_DEFAULT_WIDTHS), order=list(order or range(1, 13)),
             browser_on_touch=browser_on_touch, display_font=font, date_format=date_format,
             time_format=time_format, row_lines=row_lines, colours=[tuple(c) for c in (colours or ALARM_DEFAULT_COLOURS)],
             horizontal_scroll=horizontal_scroll, browser_area=tuple(browser_area))
    return d


def write_alarm_display(w, o):
    write_rectangle_ex(w, o)
    w.int(o["object_version"])
    v = o["config_version"]
    w.int(v)
    for field in ALARM_HEADER_FIELDS:
        w.int(o["header"][field])
    w.str(o["name"])
    w.int(0)  # open blocked
    w.int(0)  # window kind
    w.int(0)  # access level
    w.str(o["group"])
    w.int(o["back"])
    for key in ("priority", "filter_access", "clear_all_access", "clear_access", "ack_access", "list_mode",
                "show_titles", "ask_comment"):
        w.int(o[key])
    for width, order in zip(o["widths"], o["order"]):
        w.int(width)
        w.int(order)
    if v <= 300:
        return
    w.int(o["browser_on_touch"])
    w.int(1 if o["display_font"] is not None else 0)
    if o["display_font"] is not None:
        w.object(o["display_font"])
    w.int(o["date_format"])
    w.int(o["time_format"])
    w.int(o["row_lines"])
    for text, text_blinks, back, back_blinks in o["colours"]:
        w.int(text)
        w.int(text_blinks)
        w.int(back)
        w.int(back_blinks)
    w.int(o["horizontal_scroll"])
    if v > 301:
        for value in o["browser_area"]:
            w.int(value)


def alarm_display_fields(o):
    """The configuration as the reader keeps it, one "key=value" line each."""
    v = o["config_version"]
    later = v > 300
    colours = o["colours"] if later else ALARM_DEFAULT_COLOURS
    lines = [
        "name=%s" % o["name"], "group=%s" % o["group"], "back=%d" % o["back"], "priority=%d" % o["priority"],
        "access=%d,%d,%d,%d" % (o["filter_access"], o["clear_all_access"], o["clear_access"], o["ack_access"]),
        "listMode=%d" % o["list_mode"], "showTitles=%d" % o["show_titles"],
        "askComment=%d" % (1 if o["ask_comment"] else 0),
        "widths=%s" % ",".join("%d" % x for x in o["widths"]), "order=%s" % ",".join("%d" % x for x in o["order"]),
        "browserOnTouch=%d" % ((1 if o["browser_on_touch"] else 0) if later else 1),
        "fontRead=%d" % (1 if later and o["display_font"] is not None else 0),
        "formats=%d,%d" % ((o["date_format"], o["time_format"]) if later else (0, 0)),
        "rowLines=%d" % (o["row_lines"] if later else 1),
        "colours=%s" % ";".join("%d,%d,%d,%d" % tuple(c) for c in colours),
        "horizontalScroll=%d" % ((1 if o["horizontal_scroll"] else 0) if later else 1),
        "browserArea=%s" % ",".join("%d" % x for x in (o["browser_area"] if v > 301 else (0, 0, 0, 0))),
    ]
    return "\n".join(lines) + "\n"


WRITERS[ALARM_DISPLAY] = write_alarm_display


def alarm_display_samples():
    """name -> one display. The column words test bit 15 and width 0, bits 12-14 and the 4095 limit."""
    words = [0x8009, 0x8000, 7, 0xFFFF, 0x8FFF, 4, 0x8014, 0x800F, 5, 0x8008, 8, 0x8005]
    order = [3, 1, 2, 4, 4, 6, 7, 8, 9, 10, 11, 12]
    blinking = ((0x0000FF, 1, 0x00FFFF, 1), (0x112233, 0, 0x445566, 0), (0x00FF00, 1, 0xFFFF00, 0),
                (0x778899, 0, 0xAABBCC, 1))
    return {
        "alarm_display_300": alarm_display(10, 20, 310, 220, 300, name="Plant", group="Area", back=0x00C0C0,
                                           priority=5, filter_access=1, clear_all_access=2, clear_access=3,
                                           ack_access=4, list_mode=1, show_titles=0, ask_comment=0,
                                           widths=words, order=order),
        "alarm_display_301_nofont": alarm_display(0, 0, 200, 100, 301, name="NoFont", group="Tanks",
                                                  browser_on_touch=0, date_format=3, time_format=2,
                                                  row_lines=3, colours=blinking, horizontal_scroll=0),
        "alarm_display_302": alarm_display(5, 6, 405, 206, 302, name="Main \"A\" & <B>", group="Tanks.Zone",
                                           font=font_ex("Arial", height=14), date_format=1, time_format=1,
                                           row_lines=2, colours=blinking, browser_area=(100, 200, 300, 400)),
    }


def cmd_alarm_display_samples(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, o in alarm_display_samples().items():
        for form in FORMS:
            with open(os.path.join(out_dir, name + FORMS[form]), "wb") as f:
                f.write(encode(file_items([o]), form))
        with open(os.path.join(out_dir, name + ".fields"), "w", encoding="utf-8", newline="\n") as f:
            f.write(alarm_display_fields(o))
    print("Alarm display samples in %s" % out_dir)
    return 0


# ---- Trend objects -------------------------------------------------------------------------------------
# Record (after the type id):
#   10239 trend, 10246 historical trend   newer-rectangle part, trend version (read, not used), the settings
#                        block, font present [non-zero: a font object]. The settings block: block version V,
#                        the panel header (as the alarm display's: its name is the trend's), background,
#                        plot and frame colour, sample period, pixels per sample, resume flag, time
#                        divisions, time-grid colour, time subdivisions, minor time-grid colour, time-label
#                        position, colour and form, value divisions, value-grid colour, value subdivisions,
#                        minor value-grid colour, value-label position and colour, double low, double high,
#                        integer digits, decimals; V < 301: 4 pen records, the end. V > 301: one raw byte,
#                        the titles' form (0 strings, 1 byte-counted UTF-16; binary forms only); time title,
#                        show time title, value title, show value title; 10 pen records.
#   pen record           attribute word, markers, colour (red in the third byte), width, level line,
#                        str expression, V > 300: style
# Colours other than the pens' are stored as COLORREF (red in the low byte); the reader swaps the pens' only.
TREND = 10239
HISTORICAL_TREND = 10246
TREND_SETTINGS = ("sample_period", "pixels_per_sample", "resume", "time_divisions", "time_grid",
                  "time_subdivisions", "minor_time_grid", "time_label_position", "time_label_colour",
                  "time_label_format", "value_divisions", "value_grid", "value_subdivisions", "minor_value_grid",
                  "value_label_position", "value_label_colour")
TREND_DEFAULT_PEN_COLOURS = ((255, 255, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)) + ((0, 0, 0),) * 6


def colorref(red, green, blue):
    return red | (green << 8) | (blue << 16)


def trend_pen(expression="", rgb=(0, 0, 0), attribute_word=0, markers=0, width=0, level_line=0, style=0):
    """One pen; rgb is written with red in the third byte, as pen records store it."""
    return {"attribute": attribute_word, "markers": markers, "rgb": tuple(rgb), "width": width,
            "level_line": level_line, "expression": expression, "style": style}


def trend(left, top, right, bottom, block_version=302, name="Trend1", title_form=0, pens=None,
          historical=False, font=None, time_title="Time", value_title="Value", show_time_title=1,
          show_value_title=1, back=0x808080, plot=0x000000, frame=0xFFFFFF, low=0.0, high=100.0, digits=3,
          decimals=0, object_version=300, pen=None, brush=None, object_id=0, **settings):
    """A trend object; pens: up to 10 trend_pen (the rest written as defaults where the version has them);
    settings: the TREND_SETTINGS (defaults as a new object's)."""
    d = rectangle_ex(left, top, right, bottom, object_id, pen, brush)
    values = {"sample_period": 1000, "pixels_per_sample": 5, "resume": 0, "time_divisions": 3,
              "time_grid": 0x808080, "time_subdivisions": 2, "minor_time_grid": 0xC0C0C0,
              "time_label_position": 2, "time_label_colour": 0, "time_label_format": 0, "value_divisions": 3,
              "value_grid": 0x808080, "value_subdivisions": 2, "minor_value_grid": 0xC0C0C0,
              "value_label_position": 2, "value_label_colour": 0}
    unknown = set(settings) - set(values)
    if unknown:
        raise ValueError("unknown trend settings %s" % sorted(unknown))
    values.update(settings)
    pens = list(pens or [])
    pens += [trend_pen(rgb=TREND_DEFAULT_PEN_COLOURS[i]) for i in range(len(pens), 10)]
    d.update(type=HISTORICAL_TREND if historical else TREND, object_version=object_version,
             block_version=block_version, name=name, title_form=title_form, pens=pens, trend_font=font,
             time_title=time_title, value_title=value_title, show_time_title=show_time_title,
             show_value_title=show_value_title, back=back, plot=plot, frame=frame, low=low, high=high,
             digits=digits, decimals=decimals, settings=values)
    return d


def write_trend_pen(w, p, block_version):
    red, green, blue = p["rgb"]
    w.int(p["attribute"])
    w.int(p["markers"])
    w.int((red << 16) | (green << 8) | blue)
    w.int(p["width"])
    w.int(p["level_line"])
    w.str(p["expression"])
    if block_version > 300:
        w.int(p["style"])


def write_trend(w, o):
    write_rectangle_ex(w, o)
    w.int(o["object_version"])
    v = o["block_version"]
    w.int(v)
    w.int(1)  # the header's version
    for value in (o["rect"][0], o["rect"][1], 0, 0, 0, 0, 0, 0, 0, 0, 0):  # left, top, height, width, flags
        w.int(value)
    w.str(o["name"])
    for value in (0, 0, 0):  # open blocked, window kind, access level
        w.int(value)
    w.int(o["back"])
    w.int(o["plot"])
    w.int(o["frame"])
    for key in TREND_SETTINGS:
        w.int(o["settings"][key])
    w.double(o["low"])
    w.double(o["high"])
    w.int(o["digits"])
    w.int(o["decimals"])
    if v < 301:
        for p in o["pens"][:4]:
            write_trend_pen(w, p, v)
    else:
        if v > 301:
            w.byte(o["title_form"])
        title = w.wide_str if v > 301 and o["title_form"] == 1 else w.str
        title(o["time_title"])
        w.int(o["show_time_title"])
        title(o["value_title"])
        w.int(o["show_value_title"])
        for p in o["pens"]:
            write_trend_pen(w, p, v)
    w.int(1 if o["trend_font"] is not None else 0)
    if isinstance(o["trend_font"], int):
        w.int(o["trend_font"])  # a bare type id: a font record that nothing builds
    elif o["trend_font"] is not None:
        w.object(o["trend_font"])


WRITERS[TREND] = write_trend
WRITERS[HISTORICAL_TREND] = write_trend


def trend_fields(o):
    """The settings as the reader keeps them, one "key=value" line each (colours as COLORREF numbers)."""
    v = o["block_version"]
    s = o["settings"]
    lines = ["type=%d" % o["type"], "name=%s" % o["name"], "background=%d" % o["back"], "plot=%d" % o["plot"],
             "frame=%d" % o["frame"]]
    lines += ["%s=%d" % (key, s[key]) for key in TREND_SETTINGS]
    lines += ["low=%.17g" % o["low"], "high=%.17g" % o["high"], "digits=%d" % o["digits"],
              "decimals=%d" % o["decimals"]]
    later = v >= 301
    lines += ["time_title=%s" % (o["time_title"] if later else ""),
              "show_time_title=%d" % (o["show_time_title"] if later else 1),
              "value_title=%s" % (o["value_title"] if later else ""),
              "show_value_title=%d" % (o["show_value_title"] if later else 1)]
    for i, p in enumerate(o["pens"]):
        if later or i < 4:
            colour, style = colorref(*p["rgb"]), p["style"] if v > 300 else 0
            values = (p["attribute"], p["markers"], colour, p["width"], p["level_line"], style, p["expression"])
        else:
            values = (0, 0, colorref(*TREND_DEFAULT_PEN_COLOURS[i]), 0, 0, 0, "")
        lines.append("pen%d=%d,%d,%d,%d,%d,%d,%s" % ((i + 1,) + values))
    lines.append("font=%s" % ("read" if o["trend_font"] is not None else "own"))
    return "\n".join(lines) + "\n"


def trend_samples():
    """name -> one trend object: every block version, both title forms, pens with their colour bytes."""
    pens = [trend_pen("Tank_Level", (0x11, 0x22, 0x33), attribute_word=7, markers=1, width=2, style=1),
            trend_pen("Flow * 2", (255, 0, 0), level_line=1, style=2),
            trend_pen("[Area1].Temp", (0, 128, 255), width=1),
            trend_pen("", (1, 2, 3), markers=1)]
    ten = pens + [trend_pen("P%d" % i, (i, 2 * i, 3 * i), width=i % 3, style=i % 5) for i in range(5, 11)]
    odd = dict(back=0x112233, plot=0x102030, frame=0x0A0B0C, low=-100.5, high=250.25, digits=4, decimals=2,
               sample_period=250, pixels_per_sample=3, resume=1, time_divisions=4, time_grid=0x404040,
               time_subdivisions=5, minor_time_grid=0x505050, time_label_position=1,
               time_label_colour=0x00FF00, time_label_format=1, value_divisions=6, value_grid=0x606060,
               value_subdivisions=3, minor_value_grid=0x707070, value_label_position=1,
               value_label_colour=0x0000FF)
    return {
        "trend_300": trend(10, 20, 410, 220, 300, name="Old", pens=pens, **odd),
        "trend_301": trend(0, 0, 300, 200, 301, name="Mid", pens=ten, time_title="Zeit", value_title="Wert",
                           show_value_title=0),
        "trend_302_strings": trend(5, 5, 405, 305, 302, name="TREND1", title_form=0, pens=ten, **odd),
        "trend_302_wide": trend(5, 5, 405, 305, 302, name="Wide", title_form=1, pens=ten[:3],
                                time_title="Temps \u00e9coul\u00e9", value_title="\u00b0C",
                                font=font_ex("Arial", height=14)),
        "historical_302": trend(0, 0, 400, 200, 302, name="Hist", historical=True, pens=ten,
                                font=font_ex("Arial", height=12)),
        "historical_300": trend(0, 0, 400, 200, 300, name="HistOld", historical=True, pens=pens[:2]),
    }


def trend_fault_samples():
    """name -> one trend object that the reader must refuse (binary forms; the text form has no form byte):
    a title form byte of 2, and a font record of a type that nothing builds."""
    return {
        "trend_fault_title_form": trend(0, 0, 100, 100, 302, title_form=2),
        "trend_fault_font": trend(0, 0, 100, 100, 302, font=4242),
    }



def cmd_trend_samples(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, o in trend_samples().items():
        for form in FORMS:
            with open(os.path.join(out_dir, name + FORMS[form]), "wb") as f:
                f.write(encode(file_items([o]), form))
        with open(os.path.join(out_dir, name + ".fields"), "w", encoding="utf-8", newline="\n") as f:
            f.write(trend_fields(o))
    for name, o in trend_fault_samples().items():
        for form in ("bin", "u16"):
            with open(os.path.join(out_dir, name + FORMS[form]), "wb") as f:
                f.write(encode(file_items([o]), form))
    print("Trend object samples in %s" % out_dir)
    return 0


def fault_samples():
    """name -> (objects, items dropped from the end of the file, (failure kind, type id of the record that
    fails)). Each file holds one object that the reader must refuse; the whole read fails."""
    return {
        "fault_pen_color": ([pen(attribute(), point(1, 2))], 0, ("wrong-kind", PEN)),
        "fault_brush_color": ([brush(point(1, 2), style=4)], 0, ("wrong-kind", BRUSH)),
        "fault_font_color": ([font(color(1, 2, 3), rect(1, 2, 3, 4))], 0, ("wrong-kind", FONT)),
        "fault_font_ex_cut": ([font_ex("Arial")], 1, ("ends-early", FONT_EX)),
        "fault_brush_cut": ([brush(style=21, pattern=("name", "Brick"))], 1, ("ends-early", BRUSH)),
        "fault_pen_cut": ([pen()], 2, ("ends-early", PEN)),
        "fault_polygon_list_kind": ([poly_shape([], points=pen())], 0, ("wrong-kind", POLYGON)),
        "fault_point_list_element": ([point_array([], elements=[point(1, 2), rect(1, 2, 3, 4)])], 0,
                                     ("wrong-kind", POINT_ARRAY)),
        "fault_point_list_count": ([point_array([(1, 2)], count=1000)], 0, ("count-too-large", POINT_ARRAY)),
        "fault_spline_cut": ([spline([(0, 0), (1, 1), (2, 2), (3, 3)])], 2, ("ends-early", SPLINE)),
        "fault_image_mapping": ([image(0, 0, 1, 1, map_=rect(0, 0, 1, 1))], 0, ("wrong-kind", IMAGE)),
        "fault_image_clip": ([image(0, 0, 1, 1, clip=point(1, 1))], 0, ("wrong-kind", IMAGE)),
        "fault_image_transparent": ([image(0, 0, 1, 1, transparent=pen())], 0, ("wrong-kind", IMAGE)),
        "fault_image_cut": ([image(0, 0, 1, 1, file="a.bmp")], 1, ("ends-early", IMAGE)),
        # buttons
        "fault_button_font_kind": ([button(0, 0, 9, 9, font=pen())], 0, ("wrong-kind", BUTTON)),
        "fault_button_cut": ([button(0, 0, 9, 9, caption="abc")], 2, ("ends-early", BUTTON)),
        **chart_fault_samples(),
        **list_box_fault_samples(),
    }


def write_files(out_dir, name, form, objects, drop=0, dump=None):
    os.makedirs(out_dir, exist_ok=True)
    items = file_items(objects)
    path = os.path.join(out_dir, name + FORMS[form])
    with open(path, "wb") as f:
        f.write(encode(items[:len(items) - drop], form))
    with open(os.path.join(out_dir, name + ".dump"), "w", encoding="utf-8", newline="\n") as f:
        f.write(dump if dump is not None else expected_dump(objects))
    return path


def fault_dump(objects, failure):
    return "objects %d\nfailure %s %d\n" % (len(objects), failure[0], failure[1])


def write_sample(out_dir, name, form):
    """Writes one sample in one form and its dump; returns the path of the sample file."""
    faults = fault_samples()
    if name in faults:
        objects, drop, failure = faults[name]
        return write_files(out_dir, name, form, objects, drop, fault_dump(objects, failure))
    return write_files(out_dir, name, form, sample_objects()[name])


def cmd_samples(out_dir):
    """Every sample in every form, with its dump, and index.txt: one line per sample, its name and the type
    ids its file holds."""
    samples = dict((name, objects) for name, objects in sample_objects().items())
    for name, (objects, _drop, _failure) in fault_samples().items():
        samples[name] = objects
    for name in samples:
        for form in FORMS:
            write_sample(out_dir, name, form)
    with open(os.path.join(out_dir, "index.txt"), "w", encoding="utf-8", newline="\n") as f:
        for name, objects in samples.items():
            f.write("%s %s\n" % (name, " ".join("%d" % t for t in sorted(type_ids(objects)))))
    print("Object samples in %s" % out_dir)
    return 0


def type_ids(objects):
    """Every type id a list of objects holds, nested ones included."""
    ids = set()
    for o in objects:
        ids.add(o["type"])
        for key in ("color", "back", "pen", "brush", "font", "points", "mapping", "clip", "transparent"):
            if isinstance(o.get(key), dict):
                ids |= type_ids([o[key]])
        ids |= type_ids(o.get("children", []) + o.get("elements", []))
    return ids


# ---- Command line ----------------------------------------------------------------------------------
COMMANDS = ("objects", "objects-samples", "objects-dump", "alarm-display-samples", "trend-object-samples")


def add_commands(sub):
    names = sorted(list(sample_objects()) + list(fault_samples()))
    p = sub.add_parser("objects", help="one sample of screen objects: objects SAMPLE txt|bin|u16 OUT_DIR")
    p.add_argument("sample", choices=names)
    p.add_argument("form", choices=sorted(FORMS))
    p.add_argument("out_dir")
    p = sub.add_parser("objects-samples", help="every object sample in every form, dumps and index.txt")
    p.add_argument("out_dir")
    p = sub.add_parser("alarm-display-samples", help="alarm display records (10237) and their fields")
    p.add_argument("out_dir")
    p = sub.add_parser("trend-object-samples", help="trend object records (10239, 10246) and their fields")
    p.add_argument("out_dir")
    p = sub.add_parser("objects-dump", help="the state a reader keeps of a sample's objects")
    p.add_argument("sample", choices=names)


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "objects":
        print(write_sample(args.out_dir, args.sample, args.form))
        return 0
    if args.command == "objects-samples":
        return cmd_samples(args.out_dir)
    if args.command == "alarm-display-samples":
        return cmd_alarm_display_samples(args.out_dir)
    if args.command == "trend-object-samples":
        return cmd_trend_samples(args.out_dir)
    faults = fault_samples()
    if args.sample in faults:
        objects, _drop, failure = faults[args.sample]
        print(fault_dump(objects, failure), end="")
    else:
        print(expected_dump(sample_objects()[args.sample]), end="")
    return 0
