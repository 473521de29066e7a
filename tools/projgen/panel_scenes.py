"""The harness panel: a small project with one panel whose objects are animated by tags, and the shots that
the panel-shot tool (qzpanelshot) takes of it, with the pixel rules each shot must obey. The rules are
worked out here from the animation formulas, the coordinate rule of the panel window and the drawing rules
of the device context, not from the C++ code.

Sub-commands of gen_project.py:

  harness-project PANEL_ROOT [--form txt|bin] [--project '\\Flash Storage\\HarnessProject\\']
        the skeleton project below PANEL_ROOT with
          Tags.txt     the analog memory tags Move, Level and Angle (initial values 0, 50 and 0), the chart
                       panel's array tags and the lookup panel's Pick0-Pick9 and Pos0-Pos9
          Window.txt   the panel entries Harness.txt, TagCharts.txt, TagLookups.txt, TagPickLists.txt and
                       TagPickCombos.txt (.bin with --form bin)
          Harness.txt  the harness panel (Harness.bin in the binary form); TagCharts, TagLookups, TagPickLists
                       and TagPickCombos (below)
          Shapes.iid   the value-object list of the lookup panel
          App.txt      kiosk mode on (the main window covers the screen from its origin)
        and Project.txt in the program folder; prints the project's host folder
  harness-shots OUT_DIR
        OUT_DIR/shots.txt and OUT_DIR/SHOT.checks for every shot

The panel "Harness" (320 x 240, no title bar, no border, a plain child panel), background light blue:
  id 1  rectangle (20, 20)-(80, 60), red, black outline; vertical move by tag Move: distance 100 over
        0..100, so the top is 20 + trunc(Move)
  id 2  bar (120, 20)-(160, 180), blue, black outline; vertical fill by tag Level: anchor bottom, 0..100
        percent over 0..100, so the top is 180 - trunc(1.6 * Level)
  id 3  square (200, 20)-(260, 80), green, black outline; rotation by tag Angle: 0..360 degrees over
        0..100 about the centre, so the angle is trunc(3.6 * Angle)
  id 4  text "Harness" in the box (20, 196)-(140, 228), not animated
  id 5  ellipse (200, 120)-(280, 200), yellow, black outline, not animated
Each animated object's link entry lists the object itself, so an update marks it for redrawing.

shots.txt: one shot per line, blank-separated:
  NAME zoom=Z pan=DX,DY offset=OX,OY set=TAG:VALUE,... golden=0|1
  - zoom: the zoom factor given to the window (qzpanelshot --zoom); the zoom centre is (0, 0);
  - pan: the pan step applied after the zoomed image was drawn once (qzpanelshot --pan);
  - offset: the scroll offset the window must have after the zoom and the pan (worked out here);
  - set: tag values set before the panel opens (qzpanelshot --set TAG=VALUE); empty: the initial values;
  - golden: 1 when the picture is kept in hmi/app/testdata/golden/NAME.png.

SHOT.checks: one rule per line, "#" starts a comment; colours are RRGGBB in hexadecimal:
  pixel X Y RRGGBB         the window pixel (X, Y) has that colour
  ink L T R B  l t r b     inside the window area (L, T)-(R, B) (right and bottom excluded) every pixel that
                           differs from the background lies inside the box (l, t)-(r, b), and at least one does
  count RRGGBB L T R B low high
                           between low and high pixels of that colour inside the window area (L, T)-(R, B)
  rect ID L T R B          the rectangle (left, top, right, bottom) of object ID after its animations ran
  tag NAME VALUE           the tag's value after the panel opened (what its objects wrote to it)

How a panel point becomes a window pixel: the window draws the panel 1:1 into an off-screen image and
copies it, when zoomed, stretched by s = 1 + z to (offX, offY), each window pixel averaging the part of the
image it covers. The panel point (x, y) lies at X = trunc(x + x * z + offX), Y = trunc(y + y * z + offY).
With z = 0.5 and x even, x * 1.5 is whole, so the window pixel X covers [x, x + 2/3) of the image: it shows
the image pixel x alone. The rules of zoomed shots therefore use even panel coordinates only.

Drawing rules relied on: nothing is anti-aliased; a rectangle with a one-pixel pen has its outline on its
outermost pixels (left and top edge included, right and bottom edge left out); a rotated rectangle turns
clockwise on the screen about the centre of its rectangle; an ellipse fills the inside of its box.
"""

import argparse
import math
import os

import alarm_groups as ag
import objects as ob
import panels as pn
import project_data as pd
import skeleton
import tags as tg

COMMANDS = ("harness-project", "harness-shots")

PANEL_NAME = "Harness"
DEFAULT_PROJECT = "\\Flash Storage\\HarnessProject\\"
WIDTH, HEIGHT = 320, 240

BACKGROUND = (200, 220, 240)
BLACK, RED, BLUE, GREEN, YELLOW = (0, 0, 0), (255, 0, 0), (0, 0, 255), (0, 160, 0), (255, 255, 0)

MOVER, BAR, TURNER, LABEL, ROUND = 1, 2, 3, 4, 5
MOVER_RECT = (20, 20, 80, 60)
BAR_RECT = (120, 20, 160, 180)
TURNER_RECT = (200, 20, 260, 80)
LABEL_RECT = (20, 196, 140, 228)
ROUND_RECT = (200, 120, 280, 200)

# Animation parameters (the records below use the same numbers).
MOVE_DISTANCE, MOVE_MIN, MOVE_MAX = 100, 0.0, 100.0
FILL_ANCHOR, FILL_PERCENT, FILL_MIN, FILL_MAX = 2, (0, 100), 0.0, 100.0
TURN_ANGLES, TURN_MIN, TURN_MAX = (0.0, 360.0), 0.0, 100.0

INITIAL_VALUES = {"Move": 0.0, "Level": 50.0, "Angle": 0.0}


# ---- The panel and its project ---------------------------------------------------------------------------
def solid(c):
    return ob.brush(ob.color(*c), style=1)


def outline():
    return ob.pen(ob.color(*BLACK), width=1, style=1)


def harness_objects():
    return [
        ob.rectangle_ex(*MOVER_RECT, object_id=MOVER, pen=outline(), brush=solid(RED)),
        ob.rectangle_ex(*BAR_RECT, object_id=BAR, pen=outline(), brush=solid(BLUE)),
        ob.rectangle_ex(*TURNER_RECT, object_id=TURNER, pen=outline(), brush=solid(GREEN)),
        ob.text(*LABEL_RECT, object_id=LABEL, version=307, value=PANEL_NAME,
                font=ob.font_ex("Arial", ob.color(*BLACK), height=16),
                box=(LABEL_RECT[2] - LABEL_RECT[0], LABEL_RECT[3] - LABEL_RECT[1])),
        ob.ellipse(*ROUND_RECT, object_id=ROUND, pen=outline(), brush=solid(YELLOW)),
    ]


def harness_records():
    import animations as anim

    move = pn.record(MOVER)
    anim.set_kind(move, 1, "Move", distance=MOVE_DISTANCE, minimum=MOVE_MIN, maximum=MOVE_MAX)
    fill = pn.record(BAR)
    anim.set_kind(fill, 4, "Level", anchor=FILL_ANCHOR, percent_min=FILL_PERCENT[0], percent_max=FILL_PERCENT[1],
                  minimum=FILL_MIN, maximum=FILL_MAX)
    turn = pn.record(TURNER)
    anim.set_kind(turn, 3, "Angle", centre_x=0, centre_y=0, angle_min=TURN_ANGLES[0], angle_max=TURN_ANGLES[1],
                  minimum=TURN_MIN, maximum=TURN_MAX)
    return [move, fill, turn]


def harness_panel():
    objs = harness_objects()
    # The objects' indexes in the root group: each animated object is linked to itself.
    links = [(i, [i]) for i in range(3)]
    return pn.panel(PANEL_NAME, objs, records=harness_records(), links=links, height=HEIGHT, width=WIDTH,
                    title_bar=0, border=0, kind=0,
                    mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1, (100, 100)),
                    background=solid(BACKGROUND))


def harness_tags():
    return [tg.make_tag(name, data_type=1, kind=0, value=value) for name, value in INITIAL_VALUES.items()] + \
        chart_tags() + lookup_tags() + pick_tags() + alarm_tags()


def panel_file_name(form):
    return PANEL_NAME + (".txt" if form == "txt" else ".bin")


def write_harness_project(panel_root, form="txt", project=DEFAULT_PROJECT):
    """The skeleton project with the harness tags, the window list naming the panel, and the panel file.
    Returns the project's host folder."""
    # Kiosk mode: the main window covers the screen from its origin, without a caption, so the panel window
    # lies at the screen's origin.
    folder = skeleton.write_skeleton(panel_root, project=project, project_id="Harness Project",
                                     app_settings=["kiosk=1"],
                                     panels=[(panel_file_name(form), PANEL_NAME), (chart_file_name(form), CHART_PANEL),
                                             (lookup_file_name(form), LOOKUP_PANEL),
                                             (box_file_name(LIST_PANEL, form), LIST_PANEL),
                                             (box_file_name(COMBO_PANEL, form), COMBO_PANEL),
                                             (alarm_file_name(form), ALARM_PANEL)])
    tg.write_tags_file(folder, "txt", tg.file_items(300, 0, harness_tags(), form="txt"))
    with open(os.path.join(folder, panel_file_name(form)), "wb") as f:
        f.write(pn.encode(harness_panel(), form))
    with open(os.path.join(folder, chart_file_name(form)), "wb") as f:
        f.write(pn.encode(chart_panel(), form))
    with open(os.path.join(folder, lookup_file_name(form)), "wb") as f:
        f.write(pn.encode(lookup_panel(), form))
    for name, objects in ((LIST_PANEL, list_objects()), (COMBO_PANEL, combo_objects())):
        with open(os.path.join(folder, box_file_name(name, form)), "wb") as f:
            f.write(pn.encode(box_panel(name, objects), form))
    with open(os.path.join(folder, alarm_file_name(form)), "wb") as f:
        f.write(pn.encode(alarm_panel(), form))
    ag.write_set(folder, "demo")
    pd.write_project(folder, {SHAPES_LIST: shapes_list()})
    return folder


# ---- What the animations make of the objects -------------------------------------------------------------
def trunc(v):
    return int(math.trunc(v))


def clamp(v, low, high):
    return low if v < low else high if v > high else v


def mover_rect(move):
    left, top, right, bottom = MOVER_RECT
    v = clamp(move, MOVE_MIN, MOVE_MAX)
    y = top + trunc(MOVE_DISTANCE * (v - MOVE_MIN) / (MOVE_MAX - MOVE_MIN))
    return (left, y, right, y + bottom - top)


def bar_rect(level):
    left, top, right, bottom = BAR_RECT
    base = (bottom - top) * 0.01
    v = clamp(level, FILL_MIN, FILL_MAX)
    percent = FILL_PERCENT[0] + (FILL_PERCENT[1] - FILL_PERCENT[0]) * (v - FILL_MIN) / (FILL_MAX - FILL_MIN)
    h = max(base * percent, 0.0)
    return (left, bottom - trunc(h), right, bottom)


def turner_angle(angle):
    v = clamp(angle, TURN_MIN, TURN_MAX)
    return trunc((v - TURN_MIN) * (TURN_ANGLES[1] - TURN_ANGLES[0]) / (TURN_MAX - TURN_MIN) + TURN_ANGLES[0])


def inside_turned(rect, angle, x, y, margin):
    """True when the pixel centre (x + 0.5, y + 0.5) lies at least `margin` inside the rectangle turned
    clockwise by `angle` degrees about its centre; False when it lies at least `margin` outside; None in
    between (no rule there)."""
    left, top, right, bottom = rect
    cx, cy = (left + right) / 2.0, (top + bottom) / 2.0
    a = math.radians(angle)
    # Turn the point back (counter-clockwise on the screen) into the unturned rectangle's frame.
    dx, dy = x + 0.5 - cx, y + 0.5 - cy
    ux = dx * math.cos(a) + dy * math.sin(a)
    uy = -dx * math.sin(a) + dy * math.cos(a)
    hw, hh = (right - left) / 2.0, (bottom - top) / 2.0
    depth = min(hw - abs(ux), hh - abs(uy))
    if depth >= margin:
        return True
    if depth <= -margin:
        return False
    return None


# ---- Shots -------------------------------------------------------------------------------------------------
class Shot:
    def __init__(self, name, zoom=0.0, pan=(0, 0), values=None, golden=True, panel=None, script=None, rows=None):
        self.name, self.zoom, self.pan, self.golden, self.panel = name, zoom, pan, golden, panel
        # An input script played with the alarm manager on (its lines), and the rows lines it must print.
        self.script, self.expected_rows = script, rows
        self.set = dict(values or {})
        self.values = dict(INITIAL_VALUES)
        self.values.update(self.set)
        self.offset = window_offset(zoom, pan)
        self.rules = []

    def window_point(self, x, y):
        """The coordinate rule of the panel window."""
        z = self.zoom
        return trunc(x + x * z + self.offset[0]), trunc(y + y * z + self.offset[1])

    def visible(self, wx, wy):
        return 0 <= wx < WIDTH and 0 <= wy < HEIGHT

    def pixel(self, x, y, c, why):
        """A rule for the panel pixel (x, y) (even coordinates when zoomed); dropped when outside the window."""
        if self.zoom:
            assert self.zoom == 0.5 and x % 2 == 0 and y % 2 == 0, "zoomed rules need even panel points"
        wx, wy = self.window_point(x, y)
        if self.visible(wx, wy):
            self.rules.append("pixel %d %d %s  # %s (panel %d,%d)" % (wx, wy, rgb_hex(c), why, x, y))

    def ink(self, area, box, why):
        wl, wt = self.window_point(area[0], area[1])
        wr, wb = self.window_point(area[2], area[3])
        bl, bt = self.window_point(box[0], box[1])
        br, bb = self.window_point(box[2], box[3])
        if 0 <= wl and 0 <= wt and wr <= WIDTH and wb <= HEIGHT:
            self.rules.append("ink %d %d %d %d  %d %d %d %d  # %s" % (wl, wt, wr, wb, bl, bt, br, bb, why))

    def count(self, c, area, low, high, why):
        """Between `low` and `high` pixels of colour c inside the area (unzoomed shots)."""
        self.rules.append("count %s %d %d %d %d %d %d  # %s" % ((rgb_hex(c),) + tuple(area) + (low, high, why)))

    def tag(self, name, value, why):
        """The tag's value after the panel opened."""
        self.rules.append("tag %s %s  # %s" % (name, fmt_value(value), why))

    def rect(self, object_id, r, why):
        self.rules.append("rect %d %d %d %d %d  # %s" % ((object_id,) + tuple(r) + (why,)))

    def index_line(self):
        values = ",".join("%s:%s" % (k, fmt_value(v)) for k, v in self.set.items())
        return "%s zoom=%s pan=%d,%d offset=%d,%d set=%s golden=%d%s%s" % (
            self.name, fmt_value(self.zoom), self.pan[0], self.pan[1], self.offset[0], self.offset[1], values,
            1 if self.golden else 0, " panel=%s" % self.panel if self.panel else "",
            " input=%s.input alarms=1" % self.name if self.script is not None else "")


def fmt_value(v):
    return ("%d" % v) if float(v).is_integer() else repr(float(v))


def rgb_hex(c):
    return "%02X%02X%02X" % c


def window_offset(zoom, pan):
    """The scroll offset after SetZoom (centre (0, 0): offset 0), one drawing of the zoomed image (which
    makes the zoomed image width trunc(W + W * z)) and Pan (dx, dy) with its limits (client rectangle at the
    origin, right = W, bottom = H)."""
    z = max(0.0, min(1.0, zoom))
    off = [0, 0]
    images = (trunc(WIDTH + WIDTH * z), trunc(HEIGHT + HEIGHT * z)) if z > 0 else (WIDTH, HEIGHT)
    for axis, (d, edge) in enumerate(zip(pan, (WIDTH, HEIGHT))):
        if d == 0:
            continue
        n = off[axis] + d
        if d >= 0:
            off[axis] = 0 if n > 0 else n
        else:
            off[axis] = -trunc(edge * z) if abs(n) + edge > images[axis] else n
    return tuple(off)


def even(v):
    return v - (v % 2)


def add_rules(shot):
    v = shot.values
    # The mover: corner, fill and the place it left.
    mr = mover_rect(v["Move"])
    shot.rect(MOVER, mr, "vertical move by %s" % fmt_value(v["Move"]))
    left, top, right, bottom = mr
    shot.pixel(left, top, BLACK, "mover: its top-left corner is outline")
    shot.pixel(left - 2, top - 2, BACKGROUND, "mover: outside its top-left corner")
    shot.pixel(left + 2, top + 2, RED, "mover: just inside its top-left corner")
    shot.pixel(even((left + right) // 2), even((top + bottom) // 2), RED, "mover: its centre")
    if top - MOVER_RECT[1] >= 10:
        shot.pixel(even((left + right) // 2), even(MOVER_RECT[1] + 4), BACKGROUND, "mover: the place it left")
    # The bar: filled part, empty part above it.
    br = bar_rect(v["Level"])
    shot.rect(BAR, br, "vertical fill by %s" % fmt_value(v["Level"]))
    left, top, right, bottom = br
    shot.pixel(left, top, BLACK, "bar: the top-left corner of the filled part is outline")
    shot.pixel(even((left + right) // 2), even(bottom - 4), BLUE, "bar: inside the filled part near the bottom")
    shot.pixel(even((left + right) // 2), even(top + 2), BLUE, "bar: just below the filled part's top")
    if top - BAR_RECT[1] >= 6:
        shot.pixel(even((left + right) // 2), even(top - 4), BACKGROUND, "bar: above the filled part")
    # The turned square: its rectangle stays; which pixels it covers follows the angle.
    angle = turner_angle(v["Angle"])
    shot.rect(TURNER, TURNER_RECT, "rotation by %s: %d degrees, the rectangle stays" % (fmt_value(v["Angle"]), angle))
    left, top, right, bottom = TURNER_RECT
    shot.pixel(even((left + right) // 2), even((top + bottom) // 2), GREEN, "turned square: its centre")
    for x, y, what in ((left + 4, top + 4, "near the stored top-left corner"),
                       (right - 6, bottom - 6, "near the stored bottom-right corner"),
                       (even((left + right) // 2), top + 4, "below the stored top edge's middle"),
                       (left + 4, even((top + bottom) // 2), "right of the stored left edge's middle")):
        inside = inside_turned(TURNER_RECT, angle, x, y, 2.0)
        if inside is not None:
            shot.pixel(x, y, GREEN if inside else BACKGROUND, "square turned by %d degrees: %s" % (angle, what))
    # The ellipse and the text (not animated).
    left, top, right, bottom = ROUND_RECT
    shot.pixel((left + right) // 2, (top + bottom) // 2, YELLOW, "ellipse: its centre")
    shot.pixel(left + 4, top + 4, BACKGROUND, "ellipse: its box's corner is outside")
    shot.ink((0, 188, 180, HEIGHT), (LABEL_RECT[0] - 2, LABEL_RECT[1] - 2, LABEL_RECT[2] + 2, LABEL_RECT[3] + 2),
             "text: its ink lies in its box")
    # Background at points outside every object.
    for x, y in ((100, 10), (100, 100), (180, 100), (300, 10), (300, 230), (180, 226)):
        shot.pixel(x, y, BACKGROUND, "background outside every object")


def shots():
    out = [
        Shot("unzoomed"),
        Shot("zoom50", zoom=0.5),
        Shot("zoom50_pan", zoom=0.5, pan=(-60, -40)),
        Shot("animated", values={"Move": 50, "Level": 75, "Angle": 12.5}),
    ]
    for shot in out:
        add_rules(shot)
    return out + chart_shots() + lookup_shots() + box_shots() + alarm_shots()


# ---- The chart panel -----------------------------------------------------------------------------------------
# A second panel of the harness project, "TagCharts" (320 x 240, the same background), over the array tags below
# (all 0 at first), each chart's link entry listing itself and its animation record set to redraw always:
#   id 11 bar graph (10, 10)-(150, 110), series G1[*] red and G2[*] blue side by side, gap 4
#   id 12 bar graph (170, 10)-(310, 110), the same series stacked (bar mode 1), gap 4
#   id 13 pie (10, 125)-(100, 230) of P[0] red, P[1] green, P[2] blue
#   id 14 array bar chart (110, 125)-(210, 230), series A[*] (4 elements) green, gap 2
#   id 15 array line chart (220, 125)-(310, 230), series L[*] (5 elements) in a red pen, gap 2
# Shots: "charts" with values set, "charts_zero" with every value 0 (axes only, no bar and no slice).
#
# The layouts depend on two measures of fonts that are not known here: the label line height th of the
# charts' font and the width of the scale's numbers on the window's device context. The rules therefore hold
# for every th from 6 to 20 and every digit width from 3 to 12 pixels: a bar's rule point lies inside that bar
# (one pixel inside its outline) under every such measure. The pie's layout needs neither.
CHART_PANEL = "TagCharts"  # sorts after "Harness": the harness panel stays the first of the list
CHART_RED, CHART_GREEN, CHART_BLUE = (255, 0, 0), (0, 160, 0), (0, 0, 255)
CHART_TAGS = {"G1": 2, "G2": 2, "P": 3, "A": 4, "L": 5}
CHART_VALUES = {"G1[0]": 30, "G1[1]": 60, "G2[0]": 50, "G2[1]": 20, "P[0]": 1, "P[1]": 1, "P[2]": 2,
                "A[0]": 10, "A[1]": 40, "A[2]": -20, "A[3]": 30, "L[0]": 0, "L[1]": 50, "L[2]": 20, "L[3]": 80,
                "L[4]": 40}
GROUPED, STACKED, PIE, ARRAY_BARS, ARRAY_LINE = 11, 12, 13, 14, 15
CHART_RECTS = {GROUPED: (10, 10, 150, 110), STACKED: (170, 10, 310, 110), PIE: (10, 125, 100, 230),
               ARRAY_BARS: (110, 125, 210, 230), ARRAY_LINE: (220, 125, 310, 230)}
CHART_GAPS = {GROUPED: 4, STACKED: 4, PIE: 0, ARRAY_BARS: 2, ARRAY_LINE: 2}


def ref_color(c):
    return c[0] | c[1] << 8 | c[2] << 16


def chart_tags():
    return [tg.make_tag("%s[%d]" % (name, i), data_type=1, kind=0, value=0.0)
            for name, count in CHART_TAGS.items() for i in range(count)]


def chart_series():
    """id -> [(reference, colour)]."""
    return {GROUPED: [("G1[*]", CHART_RED), ("G2[*]", CHART_BLUE)],
            STACKED: [("G1[*]", CHART_RED), ("G2[*]", CHART_BLUE)],
            PIE: [("P[0]", CHART_RED), ("P[1]", CHART_GREEN), ("P[2]", CHART_BLUE)],
            ARRAY_BARS: [("A[0-3]", CHART_GREEN)], ARRAY_LINE: [("L[*]", CHART_RED)]}


def chart_objects():
    kinds = {GROUPED: ob.BAR_GRAPH, STACKED: ob.BAR_GRAPH, PIE: ob.PIE_CHART, ARRAY_BARS: ob.ARRAY_CHART,
             ARRAY_LINE: ob.ARRAY_LINE_CHART}
    out = []
    for object_id, kind in kinds.items():
        series = [ob.series(ref, ref, ref_color(c), ref_color(BACKGROUND), 1) for ref, c in chart_series()[object_id]]
        out.append(ob.chart(kind, *CHART_RECTS[object_id], series, object_id, pen=outline(),
                            bar_mode=1 if object_id == STACKED else 0, gap=CHART_GAPS[object_id],
                            font=ob.font_ex("Arial", ob.color(*BLACK), height=12)))
    return out


def chart_panel():
    import animations as anim

    records = [anim.record(object_id, always_redraw=1) for object_id in CHART_RECTS]
    return pn.panel(CHART_PANEL, chart_objects(), records=records, links=[(i, [i]) for i in range(len(CHART_RECTS))],
                    height=HEIGHT, width=WIDTH, title_bar=0, border=0, kind=0,
                    mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1, (100, 100)),
                    background=solid(BACKGROUND))


def chart_file_name(form):
    return CHART_PANEL + (".txt" if form == "txt" else ".bin")


# -- The layouts, from the charts' layout rules
def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def round_scale(v, up):
    if (v <= 0) if up else (v >= 0):
        return 0.0
    step = 10.0
    while (math.floor(v / step) > 10) if up else (math.floor(v / step) < -10):
        step *= 10
    r = math.floor(v / step) * step
    if math.fmod(v, step) != 0:
        r += step if up else -step
    return r


def chart_values(values, object_id):
    """[[element values] per series], integers as the charts take them."""
    out = []
    for ref, _c in chart_series()[object_id]:
        name, inside = ref[:ref.index("[")], ref[ref.index("[") + 1:ref.index("]")]
        if inside == "*":
            indexes = range(CHART_TAGS[name])
        elif "-" in inside:
            a, b = sorted(int(v) for v in inside.split("-"))
            indexes = range(a, b + 1)
        else:
            indexes = [int(inside)]
        out.append([trunc(values.get("%s[%d]" % (name, i), 0.0)) for i in indexes])
    return out


def scale_bounds(series, stacked):
    n = len(series[0])
    top = max([0] + ([sum(s[j] for s in series) for j in range(n)] if stacked else [v for s in series for v in s]))
    low = min([0] + [v for s in series for v in s])
    return round_scale(top, True), round_scale(low, False)


def number_width(v, cw):
    return cw * len("%g" % v)


def bar_graph_bars(object_id, values, th, cw):
    """{(series, element): (l, t, r, b)} of the bar graph, or None without a scale."""
    left, top, right, bottom = CHART_RECTS[object_id]
    W, H, gap = right - left, bottom - top, CHART_GAPS[object_id]
    series = chart_values(values, object_id)
    stacked = object_id == STACKED
    maxv, minv = scale_bounds(series, stacked)
    if maxv == minv:
        return None
    n = len(series[0])
    axis_x = left + max(tdiv(number_width(minv, cw), 2), 5)
    zero_base = axis_x + (5 if minv < 0 else 0)
    max_x = left + W - tdiv(number_width(maxv, cw), 2)
    axis_y = top + H - th - 10
    slot = tdiv(axis_y - top - n * gap, n)
    scale = (max_x - zero_base) / (maxv - minv)
    zero_x = zero_base + trunc(-minv * scale)
    bars = {}
    for i, s in enumerate(series):
        y = axis_y - tdiv(gap, 2) - slot
        for j, v in enumerate(s):
            length = trunc(abs(v * scale))
            if not stacked:
                h = tdiv(slot, len(series))
                x = zero_x if v >= 0 else zero_x - length
                bars[(i, j)] = (x, y + i * h, x + length, y + i * h + h)
            elif v >= 0:
                x = zero_x + sum(trunc(series[k][j] * scale) for k in range(i) if series[k][j] >= 0)
                bars[(i, j)] = (x, y, x + length, y + slot)
            y = y - slot - gap
    return bars


def array_chart_bars(object_id, values, th, cw):
    left, top, right, bottom = CHART_RECTS[object_id]
    W, H, gap = right - left, bottom - top, CHART_GAPS[object_id]
    series = chart_values(values, object_id)
    maxv, minv = scale_bounds(series, False)
    if maxv == minv:
        return None
    n = len(series[0])
    axis_y = top + H - max(tdiv(th, 2), 5)
    zero_base = axis_y
    axis_top = top + tdiv(th, 2)
    max_y = axis_top
    axis_x = left + number_width(maxv, cw) + 10
    slot = tdiv(left + W - axis_x - n * gap, n)
    scale = (max_y - zero_base) / (maxv - minv)
    zero_y = zero_base + trunc(-minv * scale)
    bars = {}
    for i, s in enumerate(series):
        x = axis_x + tdiv(gap, 2)
        for j, v in enumerate(s):
            length = trunc(abs(v * scale))
            w = tdiv(slot, len(series))
            y1 = zero_y - length if v >= 0 else zero_y
            bars[(i, j)] = (x + i * w, y1, x + i * w + w, y1 + length)
            x = x + slot + gap
    return bars


CHART_METRICS = [(th, cw) for th in range(6, 21) for cw in range(3, 13)]


def common_inside(layouts):
    """For each bar, the box of pixels inside its outline under every layout; None where there is none."""
    common = {}
    for key in layouts[0]:
        l, t, r, b = -10 ** 9, -10 ** 9, 10 ** 9, 10 ** 9
        for bars in layouts:
            if key not in bars:
                l = r = 0
                break
            bl, bt, br, bb = bars[key]
            l, t, r, b = max(l, bl + 1), max(t, bt + 1), min(r, br - 1), min(b, bb - 1)
        common[key] = (l, t, r, b) if l < r and t < b else None
    return common


def add_chart_rules(shot, values):
    colours = chart_series()
    for object_id, r in CHART_RECTS.items():
        shot.rect(object_id, r, "chart %d keeps its rectangle" % object_id)
        if object_id == PIE and not any(s[0] for s in chart_values(values, PIE)):
            continue  # no slice: no ink at all
        shot.ink((r[0] - 4, r[1] - 4, r[2] + 4, r[3] + 4), (r[0], r[1], r[2] + 1, r[3] + 1),
                 "chart %d draws inside its rectangle" % object_id)
    for object_id, layout in ((GROUPED, bar_graph_bars), (STACKED, bar_graph_bars), (ARRAY_BARS, array_chart_bars)):
        layouts = [layout(object_id, values, th, cw) for th, cw in CHART_METRICS]
        nominal = layout(object_id, CHART_VALUES, 12, 7)
        if layouts[0] is None:
            # No scale: no bar where the set values would have put them.
            for (i, j), (l, t, rr, b) in sorted(nominal.items()):
                if rr - l > 4 and b - t > 4:
                    shot.pixel((l + rr) // 2, (t + b) // 2, BACKGROUND,
                               "chart %d without a scale: no bar of series %d, element %d" % (object_id, i, j))
            continue
        for (i, j), box in sorted(common_inside(layouts).items()):
            if box is not None:
                shot.pixel((box[0] + box[2] - 1) // 2, (box[1] + box[3] - 1) // 2, colours[object_id][i][1],
                           "chart %d: inside the bar of series %d, element %d" % (object_id, i, j))
    # The pie: the square d = min(W, H - 10) centred in the rectangle; slices from the last series
    # counter-clockwise from the top, each sweeping its share of 360 degrees.
    left, top, right, bottom = CHART_RECTS[PIE]
    W, H = right - left, bottom - top
    d = min(W, H - 10)
    cx, cy = left + (W - d) // 2 + d // 2, top + (H - d) // 2 + d // 2
    firsts = [s[0] for s in chart_values(values, PIE)]
    total = sum(firsts)
    start = 90.0
    for i in reversed(range(len(firsts))):
        sweep = firsts[i] / total * 360.0 if total else 0.0
        if sweep > 0:
            mid = math.radians(start + sweep / 2)
            x, y = cx + d / 4 * math.cos(mid), cy - d / 4 * math.sin(mid)
            shot.pixel(int(x), int(y), colours[PIE][i][1], "pie: the middle of slice %d" % i)
        start += sweep
    if total == 0:
        shot.pixel(cx, cy + d // 4, BACKGROUND, "pie without a total: no slice")
    shot.pixel(left + 2, top + 2, BACKGROUND, "pie: the corner of its box lies outside the circle")
    # The line chart: its segments in the series' pen colour, somewhere inside its rectangle, or none at all.
    l, t, r, b = CHART_RECTS[ARRAY_LINE]
    line_values = chart_values(values, ARRAY_LINE)[0]
    if any(line_values):
        shot.count(CHART_RED, (l, t, r + 1, b + 1), 20, 100000, "line chart: its segments in the series' pen")
    else:
        shot.count(CHART_RED, (l, t, r + 1, b + 1), 0, 0, "line chart without a scale: no segment")
    for x, y in ((160, 60), (105, 180), (215, 180), (105, 240 - 4), (215, 128)):
        shot.pixel(x, y, BACKGROUND, "background outside every object, between the charts")


def chart_shots():
    out = [Shot("charts", values=CHART_VALUES, panel=CHART_PANEL),
           Shot("charts_zero", panel=CHART_PANEL)]
    for shot in out:
        add_chart_rules(shot, shot.set)
    return out
# ---- end of the chart panel


# ---- The lookup panel --------------------------------------------------------------------------------------
# A third panel of the harness project, "TagLookups" (320 x 240, the same background), with ten table-lookup
# objects (ids 21-30, box k at column k % 5, row k // 5, each 52 x 60) over the value-object list "Shapes.iid"
# of the project folder. Lookup k shows the entry whose key equals ABS Pick<k> and writes the entry's position
# to Pos<k>; the even ones name the list "Shapes.iid", the odd ones "SHAPES.IID" (names are found in any
# case). A grey frame (ids 31-40) lies three pixels outside each box, drawn before the lookups. Pick<k> starts
# at 100 (no entry) and Pos<k> at 99, so that every lookup writes -1 when the panel opens.
#
# The list (header: clear when no match 1, report position 0, no first-entry mark, so the result is the
# entry's position in key order), stored in this file order:
#   keys 9 ... 0   alignment = key, a 20 x 14 rectangle: red for alignments 0-2, green 3-5, blue 6-8,
#                  yellow 9
#   key 0.5        alignment 4, a 30 x 30 cyan ellipse
#   key 10         alignment 8, a 54 x 20 purple rectangle, wider than the box
#   key 12.5       alignment 7, a 16 x 62 orange rectangle, taller than the box
# Sorted by key, the positions are 0 for key 0, 1 for 0.5, k + 1 for keys 1-9, 11 for 10 and 12 for 12.5.
#
# Placing an entry's copy: with (w, h) the box's size and (we, he) the copy's, dx = max(w - we, 0) and
# dy = max(h - he, 0); the alignment gives the offset from the box's top-left corner (integer division):
#   0 (0, 0)   1 (dx/2, 0)      2 (dx, 0)
#   3 (0, dy/2)   4 (dx/2, dy/2)   5 (dx, dy/2)
#   6 (0, dy-1)   7 (dx/2, dy-1)   8 (dx-1, dy-1)     9 and any other (0, 0)
# so a copy wider than the box at alignment 8 starts one pixel left of the box, a taller one at 7 one pixel
# above it.
LOOKUP_PANEL = "TagLookups"  # sorts after "TagCharts"
SHAPES_LIST = "Shapes.iid"
LOOKUP_COUNT = 10
LOOKUP_IDS = [21 + k for k in range(LOOKUP_COUNT)]
FRAME_IDS = [31 + k for k in range(LOOKUP_COUNT)]
BOX_W, BOX_H = 52, 60
PICK_START, POS_START = 100.0, 99.0
GREY, CYAN, PURPLE, ORANGE = (128, 128, 128), (0, 200, 200), (160, 0, 160), (255, 128, 0)


def box_rect(k):
    left, top = 12 + 62 * (k % 5), 24 + 106 * (k // 5)
    return (left, top, left + BOX_W, top + BOX_H)


def frame_rect(k):
    l, t, r, b = box_rect(k)
    return (l - 3, t - 3, r + 3, b + 3)


def small_colour(alignment):
    return (RED, RED, RED, GREEN, GREEN, GREEN, BLUE, BLUE, BLUE, YELLOW)[alignment]


def shape_entries():
    """[(key text, alignment, shape "rect"|"ellipse", (width, height), colour)] in file order."""
    out = [("%d" % k, k, "rect", (20, 14), small_colour(k)) for k in reversed(range(10))]
    out += [("0.5", 4, "ellipse", (30, 30), CYAN), ("10", 8, "rect", (54, 20), PURPLE),
            ("12.5", 7, "rect", (16, 62), ORANGE)]
    return out


def shapes_list():
    items = []
    for i, (key, alignment, kind, (w, h), colour) in enumerate(shape_entries()):
        # Stored somewhere else than where it is shown: the lookup moves its copy.
        x, y = 150 + 3 * i, 100 + 2 * i
        make = ob.rectangle_ex if kind == "rect" else ob.ellipse
        items.append(pd.object_item(key, alignment, make(x, y, x + w, y + h, 50 + i, pen=outline(),
                                                         brush=solid(colour))))
    return pd.data_list(2, items, version=2, header=(1, 0, 0))


def lookup_tags():
    return [tg.make_tag("Pick%d" % k, data_type=1, kind=0, value=PICK_START) for k in range(LOOKUP_COUNT)] + \
        [tg.make_tag("Pos%d" % k, data_type=1, kind=0, value=POS_START) for k in range(LOOKUP_COUNT)]


def lookup_objects():
    frames = [ob.rectangle_ex(*frame_rect(k), object_id=FRAME_IDS[k], pen=ob.pen(ob.color(*GREY), width=1, style=1),
                              brush=ob.brush(style=2)) for k in range(LOOKUP_COUNT)]
    lookups = [ob.table_lookup(*box_rect(k), object_id=LOOKUP_IDS[k], pen=outline(), brush=ob.brush(style=2))
               for k in range(LOOKUP_COUNT)]
    return frames + lookups


def lookup_panel():
    import animations as anim

    records = []
    for k in range(LOOKUP_COUNT):
        rec = anim.record(LOOKUP_IDS[k])
        anim.set_kind(rec, 17, "ABS Pick%d" % k, source=1, table_name=SHAPES_LIST if k % 2 == 0 else SHAPES_LIST.upper(),
                      table_tag="Pos%d" % k)
        records.append(rec)
    links = [(LOOKUP_COUNT + k, [LOOKUP_COUNT + k]) for k in range(LOOKUP_COUNT)]
    return pn.panel(LOOKUP_PANEL, lookup_objects(), records=records, links=links, height=HEIGHT, width=WIDTH,
                    title_bar=0, border=0, kind=0,
                    mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1, (100, 100)),
                    background=solid(BACKGROUND))


def lookup_file_name(form):
    return LOOKUP_PANEL + (".txt" if form == "txt" else ".bin")


# -- What a lookup shows and writes, from the list and the placing rule
def alignment_offset(alignment, dx, dy):
    table = {0: (0, 0), 1: (dx // 2, 0), 2: (dx, 0), 3: (0, dy // 2), 4: (dx // 2, dy // 2), 5: (dx, dy // 2),
             6: (0, dy - 1), 7: (dx // 2, dy - 1), 8: (dx - 1, dy - 1)}
    return table.get(alignment, (0, 0))


def sorted_entries():
    """The entries in key order (the keys are distinct): [(key, alignment, kind, size, colour)]."""
    return sorted(((pd.atof(key),) + tuple(rest) for key, *rest in shape_entries()), key=lambda e: e[0])


def lookup_result(value):
    """(position, entry) of the entry whose key equals the value, or (-1, None)."""
    for position, entry in enumerate(sorted_entries()):
        if entry[0] == value:
            return position, entry
    return -1, None


def placed_rect(k, entry):
    l, t, r, b = box_rect(k)
    _key, alignment, _kind, (w, h), _colour = entry
    ox, oy = alignment_offset(alignment, max(BOX_W - w, 0), max(BOX_H - h, 0))
    return (l + ox, t + oy, l + ox + w, t + oy + h)


def lookup_value(values, k):
    return abs(float(values.get("Pick%d" % k, PICK_START)))


def add_lookup_rules(shot, values):
    for k in range(LOOKUP_COUNT):
        box = box_rect(k)
        l, t, r, b = box
        inside_frame = (l - 2, t - 2, r + 2, b + 2)
        value = lookup_value(values, k)
        position, entry = lookup_result(value)
        shot.rect(LOOKUP_IDS[k], box, "lookup %d keeps its box" % k)
        shot.tag("Pos%d" % k, position, "lookup %d: ABS Pick%d = %s %s" % (
            k, k, fmt_value(value), "is at position %d" % position if entry else "is no key: -1"))
        # The frame three pixels outside the box.
        fl, ft, _fr, _fb = frame_rect(k)
        shot.pixel(fl, ft, GREY, "frame %d: its top-left corner" % k)
        if entry is None:
            area = (inside_frame[2] - inside_frame[0]) * (inside_frame[3] - inside_frame[1])
            shot.count(BACKGROUND, inside_frame, area, area, "lookup %d shows nothing: its box is background" % k)
            continue
        pl, pt, pr, pb = placed_rect(k, entry)
        what = "lookup %d, key %s at alignment %d" % (k, fmt_value(entry[0]), entry[1])
        colour = entry[4]
        shot.pixel((pl + pr) // 2, (pt + pb) // 2, colour, what + ": its centre")
        if entry[2] == "ellipse":
            shot.pixel(pl + 1, pt + 1, BACKGROUND, what + ": the corner of the ellipse's box lies outside it")
            shot.pixel(pl - 1, (pt + pb) // 2, BACKGROUND, what + ": left of the ellipse")
            shot.ink(inside_frame, (pl, pt, pr + 1, pb + 1), what + ": its ink lies in its placed box")
            continue
        shot.pixel(pl, pt, BLACK, what + ": its top-left corner is outline")
        shot.pixel(pr - 1, pb - 1, BLACK, what + ": its bottom-right corner is outline")
        shot.pixel(pl + 2, pt + 2, colour, what + ": just inside its top-left corner")
        shot.pixel(pl - 1, pt + 2, BACKGROUND, what + ": left of its left edge")
        shot.pixel(pl + 2, pt - 1, BACKGROUND, what + ": above its top edge")
        shot.pixel(pr, pb - 2, BACKGROUND, what + ": right of its right edge")
        shot.pixel(pr - 2, pb, BACKGROUND, what + ": below its bottom edge")
        shot.ink(inside_frame, (pl, pt, pr, pb), what + ": its ink lies in its placed rectangle")
    for x, y in ((68, 50), (254, 160), (160, 108), (10, 230), (310, 230), (160, 215)):
        shot.pixel(x, y, BACKGROUND, "background outside every object, between the lookups")


LOOKUP_VALUES = {"Pick%d" % k: k for k in range(LOOKUP_COUNT)}
LOOKUP_MORE = {"Pick0": 10, "Pick1": 12.5, "Pick2": 0.5, "Pick3": -4, "Pick4": 2.5}


def lookup_shots():
    out = [Shot("lookups", values=LOOKUP_VALUES, panel=LOOKUP_PANEL),
           Shot("lookups_more", values=LOOKUP_MORE, panel=LOOKUP_PANEL)]
    for shot in out:
        add_lookup_rules(shot, shot.set)
    return out
# ---- end of the lookup panel


# ---- The list and combo panels ---------------------------------------------------------------------------
# Two more panels of the harness project (320 x 240, the same background), whose objects are all in the
# panel's control list, so that each shows as a run-time window holding a list box or a combo box control:
#   "TagPickLists":
#     id 41 list box (20, 20)-(150, 110), sorted, stored C, A, B with C selected: shown A, B, C, C selected
#     id 42 list box (170, 20)-(300, 110), Pump 1, Pump 2, Valve, Motor, no selection
#     id 43 list box (20, 130)-(300, 220), tab stops 80 and 140 (pixels): three rows "name TAB value TAB
#           unit", no selection, tab substitute '|'
#   "TagPickCombos":
#     id 51 combo box (20, 20)-(150, 40), sorted, stored Low, High, Mid with High selected: shows High
#     id 52 combo box (170, 20)-(300, 40), items but no selection: an empty field
# Each box writes its selection to a tag (ListPick, ComboPick, start 5); opening writes nothing.
#
# What the controls show (the platform's standard controls, system colours window 255,255,255, highlight
# 10,36,106, button face 212,208,200, window frame and window text black): a list box has a one-pixel black
# frame on the window's outermost pixels; inside it rows of item height h (the font's height plus 2; not
# known here, the rules hold for every h from 6 to 20) from the top, each text two pixels right of the
# frame's inside; the selected row is filled with the highlight colour. A tab stop of p pixels reaches the
# control in dialog units (p x 4 / cx, cut) and back (x cx / 4, cut): for an average character width cx from
# 3 to 16 a stop of 80 lands at 76..80, so the second column starts at left + 3 + 76 at least, and a first
# column of at most five characters ends before left + 3 + 50. A combo box shows its selected text in a
# white field from its left edge, its arrow button at the right; its window is as high as the control (the
# field of a row of the font and a frame, less than 40 pixels for these fonts).
LIST_PANEL, COMBO_PANEL = "TagPickLists", "TagPickCombos"  # sort after "TagLookups"
WHITE, HIGHLIGHT, BUTTON_FACE = (255, 255, 255), (10, 36, 106), (212, 208, 200)
FRUIT, PUMPS, COLUMNS = 41, 42, 43
LEVEL_COMBO, EMPTY_COMBO = 51, 52
LIST_RECTS = {FRUIT: (20, 20, 150, 110), PUMPS: (170, 20, 300, 110), COLUMNS: (20, 130, 300, 220)}
COMBO_RECTS = {LEVEL_COMBO: (20, 20, 150, 40), EMPTY_COMBO: (170, 20, 300, 40)}
COLUMN_STOPS = (80, 140)
COLUMN_ROWS = [("Tank", "50", "l"), ("Pump", "75", "kW"), ("Fan", "20", "%")]
ROW_HEIGHTS = range(6, 21)
PICK_TAGS = {"ListPick": 5.0, "ComboPick": 5.0}


def box_font():
    return ob.font_ex("Arial", ob.color(*BLACK), height=13)


def list_objects():
    return [
        ob.list_box(*LIST_RECTS[FRUIT], [("C", 3), ("A", 1), ("B", 2)], FRUIT, name="Fruit", font=box_font(),
                    tag="ListPick", sort=1, selected=0),
        ob.list_box(*LIST_RECTS[PUMPS], [("Pump 1", 1), ("Pump 2", 2), ("Valve", 3), ("Motor", 4)], PUMPS,
                    name="Pumps", font=box_font(), tag="ListPick", selected=-1),
        ob.list_box(*LIST_RECTS[COLUMNS], [("\t".join(row), i) for i, row in enumerate(COLUMN_ROWS)], COLUMNS,
                    name="Columns", font=box_font(), separator=ord("|"), tab_stops=COLUMN_STOPS, selected=-1),
    ]


def combo_objects():
    return [
        ob.combo_box(*COMBO_RECTS[LEVEL_COMBO], [("Low", 10), ("High", 30), ("Mid", 20)], LEVEL_COMBO, name="Level",
                     font=box_font(), tag="ComboPick", sort=1, selected=1),
        ob.combo_box(*COMBO_RECTS[EMPTY_COMBO], [("One", 1), ("Two", 2)], EMPTY_COMBO, name="Empty",
                     font=box_font(), tag="ComboPick", selected=-1),
    ]


def box_panel(name, objects):
    # Every object goes to the control list (list 2); an index counts the objects that earlier ones left.
    return pn.panel(name, objects, lists=[[], [], [0] * len(objects)], height=HEIGHT, width=WIDTH,
                    title_bar=0, border=0, kind=0,
                    mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1, (100, 100)),
                    background=solid(BACKGROUND))


def box_file_name(name, form):
    return name + (".txt" if form == "txt" else ".bin")


def pick_tags():
    return [tg.make_tag(name, data_type=1, kind=0, value=value) for name, value in PICK_TAGS.items()]


def shown_items(o):
    """The items as the control shows them, and the shown index of the selection. The control adds the
    items in the order read; a sorted box finds its selection as the last one added (reading put it last)."""
    items, selected = ob.list_box_after_read(o)
    texts = [t for t, _d in items]
    if o["sort"]:
        chosen = texts[-1] if selected >= 0 else None
        texts = sorted(texts, key=lambda t: t.lower())
        selected = texts.index(chosen) if chosen is not None else -1
    return texts, selected


def add_list_rules(shot):
    boxes = dict((o["id"], o) for o in list_objects())
    for object_id, (l, t, r, b) in LIST_RECTS.items():
        texts, selected = shown_items(boxes[object_id])
        what = "list %d" % object_id
        for x, y in ((l, t), (r - 1, t), (l, b - 1), (r - 1, b - 1)):
            shot.pixel(x, y, BLACK, what + ": its frame's corner")
        shot.pixel(l - 1, t - 1, BACKGROUND, what + ": outside its frame")
        shot.pixel(r, b, BACKGROUND, what + ": outside its frame")
        # Row 0 from y = t + 1: the pixel left of its text is the row's background.
        shot.pixel(l + 2, t + 2, HIGHLIGHT if selected == 0 else WHITE, what + ": left of the first row's text")
        # Below the last row (the rows fit for every h): the list's own background.
        shot.pixel(l + 2, b - 3, WHITE, what + ": below the last row")
        column = (l + 2, t + 1, l + 3, b - 1)
        if selected < 0:
            shot.count(HIGHLIGHT, (l + 1, t + 1, r - 1, b - 1), 0, 0, what + ": no row is selected")
        else:
            shot.count(HIGHLIGHT, column, min(ROW_HEIGHTS), max(ROW_HEIGHTS), what + ": one row is selected")
            # Rows before the selected one are at least 6 pixels each.
            shot.count(HIGHLIGHT, (l + 2, t + 1, l + 3, t + 1 + selected * min(ROW_HEIGHTS)), 0, 0,
                       what + ": the rows above the selected one are not")
    # The columns: a first column ends before left + 3 + 50, the second starts at left + 3 + 76 or later.
    l, t, r, b = LIST_RECTS[COLUMNS]
    assert all(len(row[0]) <= 5 for row in COLUMN_ROWS)
    shot.count(BLACK, (l + 3 + 50, t + 1, l + 3 + 76, b - 1), 0, 0, "columns: the gap before the first tab stop")
    shot.count(BLACK, (l + 3 + 76, t + 1, l + 3 + 130, b - 1), 10, 100000, "columns: the second column's texts")
    shot.ink((0, 0, WIDTH, HEIGHT), (20, 20, 300, 220), "only the list windows show")
    for x, y in ((160, 60), (80, 120), (10, 230), (310, 10)):
        shot.pixel(x, y, BACKGROUND, "background outside every object, between the lists")
    for name, value in PICK_TAGS.items():
        shot.tag(name, value, "opening writes no selection")


def add_combo_rules(shot):
    boxes = dict((o["id"], o) for o in combo_objects())
    for object_id, (l, t, r, _b) in COMBO_RECTS.items():
        texts, selected = shown_items(boxes[object_id])
        what = "combo %d" % object_id
        shot.pixel(l - 1, t - 1, BACKGROUND, what + ": outside its window")
        shot.pixel(r, t + 5, BACKGROUND, what + ": right of its window")
        shot.pixel(l + 5, t + 4 * max(ROW_HEIGHTS) // 2, BACKGROUND, what + ": below its window")
        shot.pixel(l + 5, t + 4, WHITE, what + ": its field, near its top-left corner")
        shot.count(WHITE, (l + 4, t + 4, l + 60, t + 14), 300, 560, what + ": the field is white around its text")
        shot.count(BUTTON_FACE, (r - 20, t, r, t + 20), 10, 400, what + ": its arrow button at the right")
        # The field's text from its left edge: ink of the selected text only.
        field = (l + 4, t + 4, l + 60, t + 14)
        if selected < 0:
            shot.count(BLACK, field, 0, 0, what + ": no selection, an empty field")
        else:
            shot.count(BLACK, field, 5, 100000, what + ": the selected text " + texts[selected])
    shot.ink((0, 0, WIDTH, HEIGHT), (20, 20, 300, 70), "only the combo windows show")
    for x, y in ((160, 30), (160, 150), (10, 230)):
        shot.pixel(x, y, BACKGROUND, "background outside every object, beside the combo boxes")
    for name, value in PICK_TAGS.items():
        shot.tag(name, value, "opening writes no selection")


def box_shots():
    lists = Shot("lists", panel=LIST_PANEL)
    add_list_rules(lists)
    combos = Shot("combos", panel=COMBO_PANEL)
    add_combo_rules(combos)
    return [lists, combos]
# ---- end of the list and combo panels


# ---- The alarm display panel ----------------------------------------------------------------------------------
# A panel of the harness project, "TagShowAlarms" (320 x 240, the same background), with two alarm displays of the
# group "Tank" (the demo's alarm groups: the root and "Tank" below it), both over white, their titles shown, the
# columns state (6 characters), priority (4), point (8), value (6) and limit (6) shown in that order, priority
# limit 999:
#   id 21 "StateList"  (10, 8)-(310, 92), the current alarm states (one row per active alarm)
#   id 22 "RecordList" (10, 100)-(310, 232), the alarm list (one row per record)
# Tags Tank1 (priority 1) and Tank2 (priority 2): analog memory tags in the group "Tank" with a Hi alarm at 80;
# "#EventTag", the text tag of the group that operator events are logged on.
#
# The shot "alarms" plays a raise, acknowledge and return sequence through qzpanelshot with the alarm manager
# on (store, ack, tick), with a touch of the alarm list's display after the first raise that opens its alarm
# browser (answered with OK) and, after the acknowledgement, the priority limit of that display set by name
# to 1 and back to 999 (command 109), then an operator event, and prints both displays' rows after every
# step; the rows are worked out here from the display's rules:
#   - a record's row goes above every row whose (time, tick) key is not newer, so a later record is above;
#   - alarm-state mode: a newer record of the same tag and alarm type replaces its row (an acknowledgement's
#     row goes to the top), a return to normal takes it away;
#   - alarm-list mode: every record is a row, its data word the record's alarm-list slot (a new list hands out
#     slots 0, 1, 2 ... in order); rows of the alarm states carry slot 0;
#   - a new priority limit builds the alarm list's rows again from the records the limit lets through;
#   - the colour class is the place of the record's state word among the group's words for active,
#     acknowledged, returned and event records; the row data's state class is 0 active, 1 acknowledged, 2
#     returned, 3 event; the cells: the group's state word, the tag's priority "%03d", the point, the value
#     "%.15g" and the limit "%.15g" (empty on a return); an event's value is its text (a text point);
#   - tag ids are the places of the names in ascending order, letters compared without their case;
# and its picture (after the sequence: all four classes) obeys pixel rules from the default state colours:
# class 0 red text on yellow, class 1 blue on yellow, class 2 green on cyan, class 3 yellow on white.
ALARM_PANEL = "TagShowAlarms"  # sorts after the other panels: their places in the list stay
ALARM_GROUP = "Tank"
ALARM_LIMIT = 80
ALARM_TAGS = {"Tank1": 1, "Tank2": 2}  # name: alarm priority
STATE_DISPLAY, RECORD_DISPLAY = 21, 22
ALARM_DISPLAYS = {STATE_DISPLAY: ("StateList", (10, 8, 310, 92), 0),
                  RECORD_DISPLAY: ("RecordList", (10, 100, 310, 232), 1)}
EVENT_TAG, EVENT_TEXT = "#EventTag", "Shift change"
BROWSER_TOUCH = (100, 200)  # inside the alarm list's display
BROWSER_TEMPLATE = 221
ALARM_COLUMNS = (2, 5, 7, 9, 10)
ALARM_WIDTHS = {2: 6, 5: 4, 7: 8, 9: 6, 10: 6}
WHITE = (255, 255, 255)
CLASS_COLOURS = ((RED, YELLOW), (BLUE, YELLOW), ((0, 255, 0), (0, 255, 255)), (YELLOW, WHITE))


def alarm_tags():
    return [tg.make_tag(name, data_type=1, kind=0, value=0.0, alarm_flags=0x004 | 0x200, alarm_group=ALARM_GROUP,
                        alarm_option=priority, level=(0.0, 0.0, float(ALARM_LIMIT), 100.0))
            for name, priority in ALARM_TAGS.items()] + [
        # The operator events' tag (a text tag of the displays' group).
        tg.make_tag(EVENT_TAG, data_type=2, kind=0, alarm_group=ALARM_GROUP, text_length=80)]


def alarm_objects():
    widths = [(0x8000 | ALARM_WIDTHS[i]) if i in ALARM_WIDTHS else 0 for i in range(12)]
    order = [1 + ALARM_COLUMNS.index(i) if i in ALARM_COLUMNS else 20 + i for i in range(12)]
    return [ob.alarm_display(*rect, name=name, group=ALARM_GROUP, object_id=object_id, pen=outline(),
                             brush=solid(WHITE), back=0xFFFFFF, priority=999, list_mode=mode, widths=widths,
                             order=order, font=ob.font_ex("Arial", ob.color(*BLACK), height=14))
            for object_id, (name, rect, mode) in ALARM_DISPLAYS.items()]


def alarm_panel():
    # Both displays are in the panel's alarm-display list (taken out of the root group last first).
    return pn.panel(ALARM_PANEL, alarm_objects(), lists=[[], [1, 0]], height=HEIGHT, width=WIDTH, title_bar=0,
                    border=0, kind=0,
                    mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1, (100, 100)),
                    background=solid(BACKGROUND))


def alarm_file_name(form):
    return ALARM_PANEL + (".txt" if form == "txt" else ".bin")


def tag_ids():
    """Tag ids as the tag database numbers them: the names in ascending order, ASCII letters compared as lower
    case (equal names in the file's order)."""
    names = sorted((t["name"] for t in harness_tags()), key=lambda name: name.lower())
    return {name: i for i, name in enumerate(names)}


class DisplayModel:
    """The rows of one display: dicts of tag, level, ack, value, slot, newest first."""

    def __init__(self, list_mode):
        self.list_mode, self.rows, self.limit, self.records = list_mode, [], 999, []

    def shown(self, record):
        return ALARM_TAGS.get(record["tag"], 0) <= self.limit

    def set_limit(self, limit):
        """A new priority limit: the rows again from the alarm list's records that the limit lets through (the
        rebuild walks them oldest first, each going above the older ones: newest first again)."""
        assert self.list_mode
        self.limit = limit
        self.rows = [r for r in self.records if self.shown(r)]

    def add(self, record):
        self.records.insert(0, record)
        if not self.shown(record):
            return
        if not self.list_mode:
            self.rows = [r for r in self.rows if r["tag"] != record["tag"]]
            if record["level"] == 0:
                return
            # Rows of the alarm states carry no slot.
            record = dict(record, slot=0)
        self.rows.insert(0, record)


def row_line(k, r, ids):
    event = r["level"] == -3
    state = ag.STATE_WORDS[3 if event else 2 if r["level"] == 0 else (1 if r["ack"] else 0)]
    colour = {"ALRM": 0, "ACK": 1, "RTN": 2, "EVENT": 3}[state]
    state_class = 3 if event else 2 if r["level"] == 0 else (1 if r["ack"] else 0)
    if event:
        # A text point: its value cell is the record's message in the alarm list and the point's own text in
        # the alarm states, which the event has made its text; its limit the record's, 0.
        cells = [state, "000", r["tag"], EVENT_TEXT, "0"]
    else:
        cells = [state, "%03d" % ALARM_TAGS[r["tag"]], r["tag"], fmt_value(r["value"]),
                 "" if state == "RTN" else fmt_value(ALARM_LIMIT)]
    return "row %d class %d data %d,%d,0,%d,-1 cells %s" % (
        k, colour, r["slot"], ids[r["tag"]], state_class, "|".join('"%s"' % c for c in cells))


def alarm_sequence():
    """The script and the rows it must print."""
    ids = tag_ids()
    displays = [(ALARM_DISPLAYS[d][0], DisplayModel(ALARM_DISPLAYS[d][2])) for d in (STATE_DISPLAY, RECORD_DISPLAY)]
    values = {name: 0.0 for name in ALARM_TAGS}
    script, rows, slots = [], [], [0]

    def record(tag, level, ack):
        r = {"tag": tag, "level": level, "ack": ack, "value": values.get(tag, 0.0), "slot": slots[0]}
        slots[0] += 1
        for _, model in displays:
            model.add(r)

    def step(line, *records, answered=None, limit=None):
        if answered is not None:
            script.append("answer %d" % answered)
            rows.append("dialog %d" % answered)
        script.append(line)
        if limit is not None:
            displays[1][1].set_limit(limit)
        for rec in records:
            record(*rec)
        script.append("tick")
        script.append("rows " + " ".join(name for name, _ in displays))
        for name, model in displays:
            rows.append("display %s rows %d" % (name, len(model.rows)))
            rows.extend(row_line(k, r, ids) for k, r in enumerate(model.rows))

    def store(tag, value):
        was = values[tag] > ALARM_LIMIT
        values[tag] = value
        now = value > ALARM_LIMIT
        return ("store %s %s" % (tag, fmt_value(value)),) + (((tag, 1 if now else 0, 0),) if was != now else ())

    step(*store("Tank1", 85))
    # A touch of the alarm list's display opens its alarm browser (template 221 below dialog style 2), which
    # is closed with OK: no command ran, the rows stay. (The touch shows the list's selection until the next
    # row comes.)
    step("click %d %d" % (BROWSER_TOUCH[0], BROWSER_TOUCH[1]), answered=BROWSER_TEMPLATE)
    step(*store("Tank2", 90))
    step("ack Tank1", ("Tank1", 1, 1))
    # The priority limit of the alarm list's display by name (code 109): 1 hides Tank2's rows, 999 shows them.
    step("command 109 %s,1" % ALARM_DISPLAYS[RECORD_DISPLAY][0], limit=1)
    step("command 109 %s,999" % ALARM_DISPLAYS[RECORD_DISPLAY][0], limit=999)
    step(*store("Tank1", 50))
    step(*store("Tank2", 95))  # no change of state: no record, no row moves
    # An operator event: a row of class 3 in both displays (the alarm states' too, until they are rebuilt).
    step("event " + EVENT_TEXT, (EVENT_TAG, -3, 0))
    return script, rows, values


def add_alarm_rules(shot, values):
    # The rows left, by class: the event and Tank2 active in the state display; the event, the return, both
    # raises and the acknowledgement in the list. A colour tells of a class only where no other class of that
    # display uses it (class 3's white is the displays' own background, its yellow text the yellow of the
    # raises' rows): those are left to the rows and the golden picture.
    state_classes = {"StateList": [3, 0], "RecordList": [3, 2, 0, 0, 1]}
    for name, rect, _ in ALARM_DISPLAYS.values():
        left, top, right, bottom = rect
        classes = state_classes[name]
        shot.pixel(left + 2, top + 1, WHITE, "%s: its column-title line" % name)

        def others(k):
            return {c for j in classes if j != k for c in CLASS_COLOURS[j]} | {WHITE}

        for k in range(4):
            text, back = CLASS_COLOURS[k]
            if k in classes:
                # Each row is one text line (at least 8 pixels) over at least the shown columns' 30 characters
                # (at least 5 pixels each).
                if back not in others(k) or (back == YELLOW and k == min(c for c in classes if c in (0, 1))):
                    if back != WHITE:
                        shot.count(back, rect, 8 * 150, (right - left) * (bottom - top),
                                   "%s: rows of class %d fill with %s" % (name, k, rgb_hex(back)))
                if text not in others(k):
                    shot.count(text, rect, 10, (right - left) * (bottom - top),
                               "%s: a row of class %d writes in %s" % (name, k, rgb_hex(text)))
            else:
                for colour in (text, back):
                    if all(colour not in CLASS_COLOURS[c] for c in classes) and colour != WHITE:
                        shot.count(colour, rect, 0, 0, "%s: no row of class %d (%s)" % (name, k, rgb_hex(colour)))
        shot.pixel(left - 2, top - 2, BACKGROUND, "%s: outside its top-left corner" % name)
    for x, y in ((5, 5), (315, 96), (5, 236), (160, 96)):
        shot.pixel(x, y, BACKGROUND, "background outside every object")
    for name, value in values.items():
        if name in ALARM_TAGS:
            shot.tag(name, value, "the sequence's last value")


def alarm_shots():
    script, rows, values = alarm_sequence()
    shot = Shot("alarms", panel=ALARM_PANEL, script=script, rows=rows)
    add_alarm_rules(shot, values)
    return [shot]
# ---- end of the alarm display panel


def write_shots(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    for shot in shots():
        lines.append(shot.index_line())
        with open(os.path.join(out_dir, shot.name + ".checks"), "w", newline="\n") as f:
            f.write("# %s\n" % shot.index_line())
            f.write("\n".join(shot.rules) + "\n")
        if shot.script is not None:
            with open(os.path.join(out_dir, shot.name + ".input"), "w", newline="\n") as f:
                f.write("\n".join(shot.script) + "\n")
            with open(os.path.join(out_dir, shot.name + ".rows"), "w", newline="\n") as f:
                f.write("\n".join(shot.expected_rows) + "\n")
    with open(os.path.join(out_dir, "shots.txt"), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return out_dir


# ---- Command line ----------------------------------------------------------------------------------------
def add_commands(sub):
    p = sub.add_parser("harness-project", help="the harness panel's project below a panel root")
    p.add_argument("panel_root")
    p.add_argument("--form", choices=("txt", "bin"), default="txt", help="form of the panel file")
    p.add_argument("--project", default=DEFAULT_PROJECT, help="project folder as a panel path")
    p = sub.add_parser("harness-shots", help="the shots of the harness panel with their pixel rules")
    p.add_argument("out_dir")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "harness-project":
        print(write_harness_project(args.panel_root, args.form, args.project))
    else:
        print(write_shots(args.out_dir))
    return 0


if __name__ == "__main__":
    # A module of gen_project.py, whose sub-commands run it.
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.parse_args()
    parser.error("use gen_project.py harness-project / harness-shots")
