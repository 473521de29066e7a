"""The input panels: a small project whose panels hold objects with touch actions, buttons, key bindings and
value-entry fields, and the input cases that the panel-shot tool (qzpanelshot --input) plays on them, each with
the lines the tool must print. The expected lines are worked out here from the touch-action table, the key
table and the value-entry rules, not from the C++ code.

Sub-commands of gen_project.py:

  touchkey-project PANEL_ROOT [--project '\\Flash Storage\\TouchKeyProject\\']
        the skeleton project below PANEL_ROOT (App.txt: kiosk mode, touch beep on, security off) with
          Tags.txt   the memory tags of the objects below
          Window.txt the panels Input.txt, Fields.txt (tab-out text "Input") and Ring.txt (no tab-out text)
        and Project.txt in the program folder; prints the project's host folder
  touchkey-cases OUT_DIR
        OUT_DIR/cases.txt, one case a line: NAME panel=PANEL zoom=Z browser=0|1, and for every case
        OUT_DIR/NAME.in (the input script) and OUT_DIR/NAME.out (the lines the tool prints while the script
        plays: write, script, beep, place, next, value and dialog lines, in order; event lines are not listed)
        With browser=1 the case also has OUT_DIR/NAME.args: the arguments, one a line, that the browser (the
        program QZ_BROWSER names) must have been started with.

The panel "Input" (400 x 300, no title bar or border, a child panel at the screen's origin because of kiosk
mode): object k (id k, k = 1 ..) is a 40 x 30 box at (10 + 50 * (c), 10 + 40 * (r)) with c = (k - 1) % 7,
r = (k - 1) // 7, except the button, which is a button object of the same size. The table OBJECTS gives each
object's record: its touch action (action, tag, script, key binding, quiet) or its value display.

Touch actions (the low byte of the action word): 0 writes 1 at the press and 0 when the hold ends (also when
the finger slid off); 1 writes 0, then 1; 2 writes 1 - (v mod 2) at the press; 3 writes 1; 4 writes 0;
5 runs the touch script at the press (start flag 1); 6 runs it at the press and stops it at the end; 7 starts
it at the end with start flag 0, unless the finger slid off the object before the release; 13 opens a web
address: the expression text, or the text of the tag it names, without one pair of enclosing quotes; only
http, https and file addresses go to the browser, as its one argument. A digital tag is written as a whole
number, an analog tag as a double (both print the same). A press with the quiet word set beeps not and acts
not. A button with a release action sets its release tag to 1 while pressed (not a write) and, with action 3,
writes its touch tag at the release on the button. While a key holds a touch action every press is ignored,
and only the release of that key ends the hold.

Value entry: number display with implied decimals d: the keypad shows v / 10^d, the entry e is written as
the text "%0*.*f" % (width, d, e * 10^d) read back; without implied decimals e as it is. On/off display with
in-place entry: 1 - v without a dialog. Entry boxes: the numeric keypad is template 292, the alphanumeric
keypad 290 (its letter keys type lower case until Caps is checked), the in-place box 294
(Tab is its command 2002, OK its Enter); a character key typed over an in-place field opens the box with that
character ("I" for key 30 with Shift, "0" for key 12, ")" for key 12 with Shift).
"""

import argparse
import os

import animations as anim
import objects as ob
import panels as pn
import skeleton
import tags as tg

COMMANDS = ("touchkey-project", "touchkey-cases")

DEFAULT_PROJECT = "\\Flash Storage\\TouchKeyProject\\"
INPUT_PANEL, FIELDS_PANEL, RING_PANEL = "Input", "Fields", "Ring"
WIDTH, HEIGHT = 400, 300
BOX_W, BOX_H = 40, 30
BEEP = 10
NUMERIC_KEYPAD, ALPHA_KEYPAD, IN_PLACE = 292, 290, 294
IN_PLACE_TAB, OK, CANCEL = 2002, 1, 2

# An address full of what a shell would act on: quotes of both kinds, a command substitution, backquotes, a
# backslash before a quote and blanks. Started without a shell it reaches the browser byte for byte; through
# a shell (quoted or not) the substitutions run and the argument changes or splits.
SHELL_TEXT_ADDRESS = 'http://example.test/q?a="b c"&d=$(echo ran)&e=`echo ran`&f=\'g\'\\"h;x'

# Tags: name -> (data type, initial value, text length). Data type 0 digital, 1 analog, 2 text. The touch
# actions write digital tags (validation takes nothing else for actions 0-4).
TAGS = {
    "D0": (0, 0, 0), "D1": (0, 1, 0), "T2": (0, 1, 0), "T2z": (0, 0, 0), "T3": (0, 0, 0), "T4": (0, 1, 0),
    "TQ": (0, 0, 0), "DK": (0, 0, 0), "T3b": (0, 0, 0), "Rel": (1, 0, 0), "Url": (2, "http://example.test/a b?c=1&d", 40),
    "Txt": (2, "", 10), "Num1": (1, 1234, 0), "Num2": (1, 0, 0), "On1": (1, 1, 0), "On5": (1, 5, 0),
    "F1": (1, 0, 0), "F2": (1, 0, 0), "F3": (1, 1, 0), "UrlShell": (2, SHELL_TEXT_ADDRESS, 120),
}

# Objects of the Input panel, by id: (kind, parameters). "touch": action, expression, script, key code
# (0: no binding), quiet; "button": the same plus the release tag; "entry": the value display's parameters.
OBJECTS = {
    1: ("touch", dict(action=0, expr="D0")),
    2: ("touch", dict(action=1, expr="D1")),
    3: ("touch", dict(action=2, expr="T2")),
    4: ("touch", dict(action=2, expr="T2z")),
    5: ("touch", dict(action=3, expr="T3")),
    6: ("touch", dict(action=4, expr="T4")),
    7: ("touch", dict(action=5, expr="", script="s5")),
    8: ("touch", dict(action=6, expr="", script="s6")),
    9: ("touch", dict(action=7, expr="", script="s7")),
    10: ("touch", dict(action=13, expr="Url", script="w")),
    11: ("touch", dict(action=13, expr='"file:///tmp/x y"', script="w")),
    12: ("touch", dict(action=13, expr="-x", script="w")),
    13: ("button", dict(action=3, expr="T3b", release_tag="Rel")),
    14: ("touch", dict(action=3, expr="TQ", quiet=1)),
    15: ("touch", dict(action=0, expr="DK", key=22)),
    16: ("entry", dict(tag="Txt", format_kind=2, in_place=1, width=8)),
    17: ("entry", dict(tag="Num1", format_kind=1, width=8, decimals=2, implied=1)),
    18: ("entry", dict(tag="Num2", format_kind=1, width=6, decimals=1, implied=0)),
    19: ("entry", dict(tag="On1", format_kind=0, in_place=1)),
    20: ("entry", dict(tag="On5", format_kind=0, in_place=1)),
    21: ("entry", dict(tag="Txt", format_kind=2, in_place=0, width=8)),
    22: ("touch", dict(action=13, expr="UrlShell", script="w")),
}
# The fields of the Fields and Ring panels, in touch order: numeric in-place fields F1, F2 and the on/off
# in-place field F3, in a row.
FIELDS = [("F1", 1, "F1"), ("F2", 1, "F2"), ("F3", 0, "F3")]  # (record name, format kind, tag)
FIELD_Y = 100


def box(k):
    c, r = (k - 1) % 7, (k - 1) // 7
    left, top = 10 + 50 * c, 10 + 40 * r
    return left, top, left + BOX_W, top + BOX_H


def centre(rect):
    left, top, right, bottom = rect
    return left + (right - left) // 2, top + (bottom - top) // 2


def field_box(i):
    left = 20 + 100 * i
    return left, FIELD_Y, left + 60, FIELD_Y + 30


def solid(c):
    return ob.brush(ob.color(*c), style=1)


def outline():
    return ob.pen(ob.color(0, 0, 0), width=1, style=1)


def input_objects():
    made = []
    for k, (kind, p) in sorted(OBJECTS.items()):
        rect = box(k)
        if kind == "button":
            made.append(ob.button(*rect, object_id=k, pen=outline(), brush=solid((200, 200, 200)), caption="B",
                                  momentary=1, tag=p["release_tag"]))
        else:
            made.append(ob.rectangle_ex(*rect, object_id=k, pen=outline(), brush=solid((255, 255, 255))))
    return made


def input_records():
    records = []
    for k, (kind, p) in sorted(OBJECTS.items()):
        rec = pn.record(k, name="Obj%d" % k, input_order=k)
        if kind in ("touch", "button"):
            anim.set_kind(rec, 18, p["expr"], action=p["action"], key_binding=1 if p.get("key") else 0,
                          key_code=p.get("key", 0), quiet=p.get("quiet", 0), script=p.get("script", ""))
        else:
            anim.set_kind(rec, 12, p["tag"], format_kind=p["format_kind"], in_place=p.get("in_place", 0),
                          width=p.get("width", 6), decimals=p.get("decimals", 0), implied=p.get("implied", 0),
                          entry=1, entry_min=-100000.0, entry_max=100000.0)
        records.append(rec)
    return records


def fields_panel(name, tab_out):
    objs, records = [], []
    for i, (rec_name, kind, tag) in enumerate(FIELDS):
        oid = i + 1
        objs.append(ob.rectangle_ex(*field_box(i), object_id=oid, pen=outline(), brush=solid((255, 255, 255))))
        rec = pn.record(oid, name=rec_name, input_order=i + 1)
        anim.set_kind(rec, 12, tag, format_kind=kind, in_place=1, width=6, decimals=0, entry=1,
                      entry_min=-100000.0, entry_max=100000.0)
        records.append(rec)
    # Each object is bound through a link entry that lists the object itself.
    return pn.panel(name, objs, records=records, links=[(i, [i]) for i in range(len(objs))], tab_out=tab_out, height=HEIGHT, width=WIDTH, title_bar=0,
                    border=0, kind=0, mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1,
                                                         (100, 100)),
                    background=solid((200, 220, 240)))


def input_panel():
    objs = input_objects()
    return pn.panel(INPUT_PANEL, objs, records=input_records(), links=[(i, [i]) for i in range(len(objs))],
                    height=HEIGHT, width=WIDTH,
                    title_bar=0, border=0, kind=0,
                    mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1, (100, 100)),
                    background=solid((200, 220, 240)))


def input_tags():
    made = []
    for name, (data_type, value, length) in TAGS.items():
        if data_type == 2:
            made.append(tg.make_tag(name, data_type=2, kind=0, text_length=length, text=value))
        else:
            made.append(tg.make_tag(name, data_type=data_type, kind=0, value=float(value)))
    return made


def write_input_project(panel_root, project=DEFAULT_PROJECT):
    panels = [(INPUT_PANEL + ".txt", INPUT_PANEL), (FIELDS_PANEL + ".txt", FIELDS_PANEL),
              (RING_PANEL + ".txt", RING_PANEL)]
    folder = skeleton.write_skeleton(panel_root, project=project, project_id="Touch Key Project",
                                     app_settings=["kiosk=1", "touch_beep=1", "security_off=1"], panels=panels)
    tg.write_tags_file(folder, "txt", tg.file_items(300, 0, input_tags(), form="txt"))
    for name, panel in ((INPUT_PANEL, input_panel()), (FIELDS_PANEL, fields_panel(FIELDS_PANEL, INPUT_PANEL)),
                        (RING_PANEL, fields_panel(RING_PANEL, ""))):
        with open(os.path.join(folder, name + ".txt"), "wb") as f:
            f.write(pn.encode(panel, "txt"))
    return folder


# ---- What the panel does ---------------------------------------------------------------------------------
def fmt(v):
    return "%.17g" % v


def write(tag, value):
    return "write %s %s" % (tag, fmt(value))


def at(k):
    return "%d %d" % centre(box(k))


OFF = "395 295"  # a point of the panel without an object


def implied_value(entered, width, decimals):
    return float("%0*.*f" % (width, decimals, entered * 10 ** decimals))


class Case:
    def __init__(self, name, panel=INPUT_PANEL, zoom=0.0, args=None):
        self.name, self.panel, self.zoom, self.args = name, panel, zoom, args
        self.script, self.expected = [], []

    def do(self, line, *expected):
        self.script.append(line)
        self.expected.extend(expected)
        return self


def cases():
    made = []

    def case(*a, **k):
        c = Case(*a, **k)
        made.append(c)
        return c

    # Actions 0-7 on press and release, with the tag values between them.
    case("action0").do("press " + at(1), "beep 10", write("D0", 1)).do("show D0", "value D0 1") \
        .do("release " + at(1), write("D0", 0)).do("show D0", "value D0 0")
    case("action0_slide_off").do("press " + at(1), "beep 10", write("D0", 1)).do("move " + OFF) \
        .do("release " + OFF, write("D0", 0))
    case("action1").do("press " + at(2), "beep 10", write("D1", 0)).do("release " + at(2), write("D1", 1))
    case("action2").do("click " + at(3), "beep 10", write("T2", 0)).do("click " + at(4), "beep 10", write("T2z", 1))
    case("action3_4").do("press " + at(5), "beep 10", write("T3", 1)).do("release " + at(5)) \
        .do("click " + at(6), "beep 10", write("T4", 0))
    case("action5").do("press " + at(7), "beep 10", "script start 1 s5").do("release " + at(7))
    case("action6").do("press " + at(8), "beep 10", "script start 1 s6").do("release " + at(8), "script stop s6")
    case("action7").do("press " + at(9), "beep 10").do("release " + at(9), "script start 0 s7")
    # Slid off: the script does not start, and the panel takes presses again.
    case("action7_slide_off").do("press " + at(9), "beep 10").do("move " + OFF).do("release " + OFF) \
        .do("click " + at(5), "beep 10", write("T3", 1))
    # Web addresses: the tag's text, a quoted literal (quotes dropped), an option-like text (refused), and a
    # tag text that a shell would change.
    case("action13_tag", args=["http://example.test/a b?c=1&d"]).do("click " + at(10), "beep 10")
    case("action13_literal", args=["file:///tmp/x y"]).do("click " + at(11), "beep 10")
    case("action13_refused", args=[]).do("click " + at(12), "beep 10")
    case("action13_shell_text", args=[SHELL_TEXT_ADDRESS]).do("click " + at(22), "beep 10")
    # A button with a release action and action 3: the release tag while pressed, the touch tag at release.
    case("button_release_action").do("press " + at(13), "beep 10").do("show Rel", "value Rel 1") \
        .do("show T3b", "value T3b 0").do("release " + at(13), write("T3b", 1)).do("show Rel", "value Rel 0")
    # The quiet word: no beep, no action.
    case("quiet").do("click " + at(14)).do("show TQ", "value TQ 0")
    # A key holds action 0: presses are ignored, another key's release does not end the hold.
    case("held_key").do("key down 22", write("DK", 1)).do("click " + at(5)).do("key down 23").do("key up 23") \
        .do("show DK", "value DK 1").do("key up 22", write("DK", 0)).do("show T3", "value T3 0")
    # Character keys over the in-place text field (the pointer rests there after a cancelled entry).
    for name, key, text in (("key30_shift", "30 shift", "I"), ("key12", "12", "0"), ("key12_shift", "12 shift", ")")):
        case(name).do("answer %d press %d" % (IN_PLACE, CANCEL)).do("click " + at(16), "beep 10", "dialog 294") \
            .do("answer %d press %d" % (IN_PLACE, OK)).do("key " + key, "dialog 294", 'write Txt "%s"' % text)
    # Value entry.
    for name, entered in (("implied_4_places", "12.3456"), ("implied_5_places", "12.34567")):
        case(name).do("answer %d keys %s" % (NUMERIC_KEYPAD, entered)) \
            .do("click " + at(17), "beep 10", "dialog 292", write("Num1", implied_value(float(entered), 8, 2)))
    case("keypad_cancelled").do("answer %d keys 55 press %d" % (NUMERIC_KEYPAD, CANCEL)) \
        .do("click " + at(17), "beep 10", "dialog 292").do("show Num1", "value Num1 1234")
    case("alpha_keypad").do("answer %d keys AB" % ALPHA_KEYPAD) \
        .do("click " + at(21), "beep 10", "dialog 290", 'write Txt "ab"')
    case("no_implied").do("answer %d keys 3.14159" % NUMERIC_KEYPAD) \
        .do("click " + at(18), "beep 10", "dialog 292", write("Num2", 3.14159))
    case("on_off_in_place").do("click " + at(19), "beep 10", write("On1", 0)) \
        .do("click " + at(20), "beep 10", write("On5", -4))
    # The deferred press of a zoomed panel: replayed at the release, whose hit test uses the pressed point.
    z = 0.5
    wx, wy = (int(v * (1 + z)) for v in centre(box(9)))
    case("zoomed_deferred_release", zoom=z).do("press %d %d" % (wx, wy)) \
        .do("release %d %d" % (wx, wy), "beep 10", "script start 0 s7")

    # Entry fields: Tab after an in-place entry moves on; Enter does not; the last field wraps or leaves.
    def fc(i):
        return "%d %d" % centre(field_box(i))

    case("tab_moves", panel=RING_PANEL).do("answer %d text 1001 7 press %d" % (IN_PLACE, IN_PLACE_TAB)) \
        .do("click " + fc(0), "beep 10", "dialog 294", write("F1", 7), "place " + fc(1))
    case("enter_stays", panel=RING_PANEL).do("answer %d text 1001 8 press %d" % (IN_PLACE, OK)) \
        .do("click " + fc(0), "beep 10", "dialog 294", write("F1", 8))
    case("enter_on_off_field", panel=RING_PANEL).do("next 13 " + fc(2), "next 0")
    case("tab_wraps", panel=RING_PANEL).do("next 9 " + fc(2), "place " + fc(0), "next 0")
    case("tab_leaves", panel=FIELDS_PANEL).do("next 9 " + fc(2), "next " + INPUT_PANEL)
    case("tab_from_nowhere", panel=FIELDS_PANEL).do("next 9 " + OFF, "place " + fc(0), "next 0")
    # A character key goes to the field that Tab placed the pointer on, not to the one pressed before.
    case("typing_follows_tab", panel=RING_PANEL).do("answer %d press %d" % (IN_PLACE, CANCEL)) \
        .do("click " + fc(0), "beep 10", "dialog 294").do("next 9 " + fc(0), "place " + fc(1), "next 0") \
        .do("answer %d press %d" % (IN_PLACE, OK)).do("key 13", "dialog 294", write("F2", 1))
    case("select_exact", panel=RING_PANEL).do("select F2", "place " + fc(1)).do("select f2").do("select F")
    for c in made:
        c.expected = [line.replace("beep 10", "beep %d" % BEEP) for line in c.expected]
    return made


def write_cases(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    index = []
    for c in cases():
        index.append("%s panel=%s zoom=%s browser=%d" % (c.name, c.panel, fmt(c.zoom), 0 if c.args is None else 1))
        with open(os.path.join(out_dir, c.name + ".in"), "w", newline="\n") as f:
            f.write("\n".join(c.script) + "\n")
        with open(os.path.join(out_dir, c.name + ".out"), "w", newline="\n") as f:
            f.write("".join(line + "\n" for line in c.expected))
        if c.args is not None:
            with open(os.path.join(out_dir, c.name + ".args"), "w", newline="\n") as f:
                f.write("".join(a + "\n" for a in c.args))
    with open(os.path.join(out_dir, "cases.txt"), "w", newline="\n") as f:
        f.write("\n".join(index) + "\n")
    return out_dir


# ---- Command line ----------------------------------------------------------------------------------------
def add_commands(sub):
    p = sub.add_parser("touchkey-project", help="the input panels' project below a panel root")
    p.add_argument("panel_root")
    p.add_argument("--project", default=DEFAULT_PROJECT, help="project folder as a panel path")
    p = sub.add_parser("touchkey-cases", help="the input cases of the input panels with their expected lines")
    p.add_argument("out_dir")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "touchkey-project":
        print(write_input_project(args.panel_root, args.project))
    else:
        print(write_cases(args.out_dir))
    return 0


if __name__ == "__main__":
    # A module of gen_project.py, whose sub-commands run it.
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.parse_args()
    parser.error("use gen_project.py touchkey-project / touchkey-cases")
