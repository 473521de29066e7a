"""The demo panel: the start-up panel of the demo HMI project (the README's run command), with its tags and
window list, and the whole demo HMI project in one step.

Sub-commands of gen_project.py:

  demo-panel PROJECT_DIR [--cjpeg PROGRAM]
        into the demo HMI project's folder (after `skeleton` and `devices-demo`):
          Tags.txt    the demo tags of devices-demo, the calculated tag Tank_Level, the calculated
                      array Bars[0] .. Bars[3] and the memory tag Speed_Choice
          Window.txt  two panel entries, Demo.txt (caption "Demo") and History.txt (caption "History")
          Demo.txt    the demo panel (text form), opened at start-up
          History.txt the panel "History": a historical trend of Tank_Level over the data log, opened by the
                      demo panel's History button, and its Export button, whose touch script counts up the
                      memory tag Export_Request
          GlobalHistoricalTrendData.txt  the historical trend's entry
          DEMOSCR.TXT the panel's script file (scripts.py, record version 302): DEMO_SCRIPTS (the trigger
                      script of the script button's tag among them)
          APPSCR.TXT  the application's script file: APPLICATION_SCRIPTS, which copies the scan counter
                      into the memory tag Scan_Copy every 200 ms and, on a change of Export_Request, exports
                      today's data log through the main script library's VantorLogToHistorianCSV (the
                      tag-name prefix EXPORT_PREFIX; the date from the system tags #Month, #Day and #Year4)
          Pictures\\Demo.bmp, Pictures\\Demo.jpg
                      the panel's pictures (see "pictures" below); the JPEG is made by cjpeg
                      (libjpeg-turbo-progs; --cjpeg names the program) from known pixels
          Modes.iid   the data list of the table-lookup object (kind 2): one screen object per mode
          LogGroup.txt, Log.txt  data logging: Tank_Level and ScanCount in the log group "Demo_Log", logged
                      every second by its automatic log script; the master switch #DataLogging on
          AlmGroup.txt  the alarm groups: the root and "Tank", which Tank_Level's Hi alarm at 80 (written
                      to the alarm history) joins; the tag "#AlarmLogging" (on) switches the history on,
                      "#AlarmPrinting" (on) the printer that Alarm.txt may ask for
        prints the folder
  demo-project PANEL_ROOT [--project '\\Flash Storage\\DemoProject\\'] [--rate MS] [--cjpeg PROGRAM]
               [--touch-script BODY] [--auto-logout SECONDS] [--web-port PORT]
        the whole demo HMI project below PANEL_ROOT: the skeleton (kiosk mode, so that the main window and
        the panel cover the screen from its origin; security off, so that another process may close
        Runtime), Alarm.txt (version 303: 200 list slots, history kept 7 days), Project.txt naming it, the devices and tags of devices-demo and the demo panel; prints the
        project's host folder. With --auto-logout SECONDS the system tag #IdleTime joins the tags and the
        application's script "Auto_Logoff" (every 500 ms) logs the user out once #IdleTime, the seconds
        without a press or a key, reaches SECONDS while someone is logged in (#AccessLevel above 0)
        The web server's side: its web root "\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot" with
        index.html, which links the variable query page of the demo's tags (WEB_TAGS), and the folders
        DataDocuments\\OnDemand, \\Minute, \\Hour, \\Day and \\Month that the page saves and schedules
        documents in; the web server's settings in the panel's registry store (HKEY_LOCAL_MACHINE
        "software\\Halden\\Joinery\\Configuration\\Vexil": WebServerEnabled TRUE, WebServerPort PORT,
        default 8080, ListenAddresses "none", so that it serves 127.0.0.1 only)
  demo-layout
        the panel's areas as the end-to-end tests read them (see AREAS), one "NAME L T R B" line each
        (the list box's items lie in "list_items", their first row at its top, and the value of its tag in
        "choice")
        (right and bottom excluded), "background RRGGBB", "ink RRGGBB" (the colour of the texts) and
        "bar_colour RRGGBB" (the bars' colour), and the pixel rules of the still objects (see pixel_rules):
          pixel X Y RRGGBB TOLERANCE WHAT...   the screen pixel (X, Y) has that colour, every channel
                                               within the tolerance
          oneof X Y TOLERANCE RRGGBB... -- WHAT...
                                               the pixel has one of the colours
        then one line per text object (labels and value displays, see text_boxes) and the demo account
        that the demo logs in with (demo-project --users):
          text NAME L T R B RRGGBB             the text's box and the colour behind its text: the text
                                               leaves the box's last columns and row that colour
          account NAME PASSWORD                the first of DEMO_USERS
        and the web server's query page of the demo's tags:
          web_query PATH                       the page's path with its query (/qxg/...dll?Tags=...)
          web_tags NAME...                     the tags it shows, in its order

The panel "Demo" (800 x 600, no title bar, no border, at the screen's origin), background light grey:
  counter   the value display of ScanCount (the controller's scan counter, #ScanCount) in large digits
  level     a tank: a white frame with a blue bar inside filled from the bottom by Tank_Level (0..100 %),
            and the level in percent below it. Tank_Level is a calculated tag that rises and falls with
            the scan counter: 100 - ABS(((ScanCount / 2) MOD 200) - 100), 0 -> 100 -> 0 every 400 scans
            (8 s at the demo controller's 20 ms scan)
  lamp      a round lamp whose fill colour follows the switch Run (the controller's Run): grey when off,
            green when on (a two-colour table)
  alarm     a box that blinks red (fast blink of its fill colour) while Tank_Level > 80
  pictures  a 24-bit BMP picture (96 x 48, two rows of four blocks of 24 x 24 pixels) and a JPEG picture
            (96 x 64, two rows of three blocks of 32 x 32 pixels, on the 16-pixel blocks of the JPEG's
            colour sampling, so that each block's middle decodes to its colour within a few steps), each
            in an image object of its own size (the BMP is copied unscaled, the JPEG stretched 1:1)
  bars      a bar graph of the calculated array Bars[*] (four tags, Bars[i] = 10 + ((ScanCount / 4 +
            20 i) MOD 90)): its bars move with the count
  button    a raised button (style -1) with the caption "Pump", its face blue-grey, its bevels 6 pixels
            wide: the top-left one 32 steps lighter than the face, the bottom-right one 32 darker
  mode      a table-lookup object over the data list Modes.iid: the mode (ScanCount BAND 96) / 32 (0 to
            3, a new one every 32 scans) chooses one of four coloured boxes, centred in the object's box
  list      a list box "Speeds" with the items Slow, Normal and Fast (the first selected) whose selection
            the HMI writes to the memory tag Speed_Choice (0, 1, 2), and a value display of that tag beside it
  start     a button "Start" whose touch action (3, write 1 at the release on it) sets the device tag
            Start_Request, the controller's Bool Start_Request
  fan       a vertical slider over the device tag Fan_Speed (the controller's DInt Fan_Speed, 0..100): a knob
            (vertical position kind, 180 pixels from 0 at the bottom of its slot to 100 at the top) in a white
            slot, and the value below it. Dragging the knob writes the value at the release
  batch     an entry field: the value display of the device tag Batch_Size (the controller's Batch.Size) in a
            white box, with entry on (format number, no in-place entry: a press opens the numeric keypad,
            0 .. 10000)
  setpoint  the value display of the retentive memory tag Set_Point (0 at first), kept across restarts of
            the HMI when App.txt enables the retentive store (demo-project --retentive)
  script    a button "Add" whose touch action (5, run the touch script) runs the line script
            "Script_Presses := Script_Presses + 1" on the device tag Script_Presses (the controller's DInt
            Script_Presses), and below it the value display of the memory tag Script_Echo, which the panel's
            trigger script "Script_Echo" (on a change of Script_Presses) sets to Script_Presses * 10
  user      the logged-in user's name (the system tag #UserName) below its label, and the buttons "Log in"
            and "Log out", whose touch scripts call the main script library's LOGON (no arguments: the
            HMI's log-in dialog, as the main window's command 114) and LOGOFF (the log-out, command 115)
  copy      the value display of the memory tag Scan_Copy below the list box, which the application's
            script "Copy_Scan" (Appscr.txt, every 200 ms) sets to ScanCount: it follows the counter
  alarms    the alarm display of the group Tank (date, time, tag name and value, every column in view)
  pump      with demo-project --touch-script BODY, the Pump button gets a touch script (action 5) of that
            body, its lines separated by the two characters \\n (CR LF in the file)
with a caption and a label for each. Each animated object is linked to itself, so that an update marks it
for redrawing; the level bar is linked to the tank too, which lies under it and must be drawn again where the
bar leaves its area.
"""

import argparse
import os
import re
import shutil
import subprocess
import tempfile

import alarm_groups as ag
import bmp
import devices
import objects as ob
import panels as pn
import project_data as pd
import render_scenes
import scripts
import skeleton
import tags as tg

COMMANDS = ("demo-panel", "demo-project", "demo-layout")

PANEL_NAME = "Demo"
PANEL_FILE = "Demo.txt"
DEFAULT_PROJECT = "\\Flash Storage\\DemoProject\\"
WIDTH, HEIGHT = 800, 600

# The web server of the demo panel (VexilServer): its settings in the panel's registry, only on 127.0.0.1
# (ListenAddresses "none": no own address beyond it) and on WEB_PORT unless demo-project --web-port says
# otherwise; its web root (the server's default) with the index page, which links the variable query page
# of the demo's tags WEB_TAGS, and the folders that the query page saves and schedules its documents in.
WEB_KEY = "software\\Halden\\Joinery\\Configuration\\Vexil"
WEB_PORT = 8080
WEB_ROOT = "\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot"
QUERY_PAGE = "/qxg/QXGVariableQuery.dll"
WEB_TAGS = ("ScanCount", "Speed", "Ratio", "Run", "Level_3", "Analog_Scaled", "Speed_Choice", "Scan_Copy")
DOCUMENT_FOLDERS = ("OnDemand", "Minute", "Hour", "Day", "Month")

# The script button's touch script adds to the controller's SCRIPT_TAG; the panel's trigger script runs
# when that tag changes and writes SCRIPT_ECHO_TAG, a memory tag shown below the button.
SCRIPT_TAG = "Script_Presses"
SCRIPT_ECHO_TAG = "Script_Echo"
SCRIPT_STEP = 1
SCRIPT_ECHO_FACTOR = 10
SCRIPT_BUTTON_SCRIPT = "%s := %s + %d\r\n" % (SCRIPT_TAG, SCRIPT_TAG, SCRIPT_STEP)
SCRIPT_CAPTION = "Add"

# The panel's line scripts: one that runs once when the panel opens and a periodic one, which use only
# locals of their own, so that running them changes nothing the demo shows, and the trigger script of the
# script button's tag.
DEMO_SCRIPTS = [
    scripts.definition(name="Demo_Opened", kind=0, period=1000,
                       body="' the panel has opened\r\nDECLARE OPENED\r\nOPENED := 1\r\n"),
    scripts.definition(name="Demo_Seconds", kind=1, period=1000,
                       body="DECLARE SECONDS\r\nSECONDS := SECONDS + 1\r\nIF SECONDS > 59\r\nSECONDS := 0\r\nENDIF\r\n"),
    scripts.definition(name="Script_Echo", kind=3, period=0, trigger_mode=1, trigger=SCRIPT_TAG,
                       body="%s := %s * %d\r\n" % (SCRIPT_ECHO_TAG, SCRIPT_TAG, SCRIPT_ECHO_FACTOR)),
]

# The application's script (Appscr.txt): the scan counter copied into a memory tag shown on the panel.
COPY_TAG = "Scan_Copy"
COPY_PERIOD = 200
# The export of today's data log to the historian's tab-separated file (UTF-16LE, one row a record of each
# logged tag, "EXPORT_PREFIX.<tag>"): the History panel's Export button counts EXPORT_TAG up, and the
# application's trigger script on it runs the export, so that a write of the tag from outside runs it too.
EXPORT_TAG = "Export_Request"
EXPORT_PREFIX = "DEMO"
DATE_TAGS = ("#Month", "#Day", "#Year4")
EXPORT_SCRIPT = "VANTORLOGTOHISTORIANCSV %s, %s, %s, \"%s\"\r\n" % (DATE_TAGS + (EXPORT_PREFIX,))
APPLICATION_SCRIPTS = [
    scripts.definition(name="Copy_Scan", kind=1, period=COPY_PERIOD, body="%s := ScanCount\r\n" % COPY_TAG),
    scripts.definition(name="Export_Day", kind=3, period=0, trigger_mode=1, trigger=EXPORT_TAG, body=EXPORT_SCRIPT),
]

# The automatic log-out (demo-project --auto-logout SECONDS): the seconds without user activity, and the
# application's script that logs out after that many.
IDLE_TAG = "#IdleTime"
ACCESS_LEVEL_TAG = "#AccessLevel"
AUTO_LOGOFF_PERIOD = 500


def auto_logoff_script(seconds):
    return scripts.definition(name="Auto_Logoff", kind=1, period=AUTO_LOGOFF_PERIOD,
                              body="IF %s >= %d\r\nIF %s > 0\r\nLOGOFF\r\nENDIF\r\nENDIF\r\n" % (
                                  IDLE_TAG, seconds, ACCESS_LEVEL_TAG))


BACKGROUND = (226, 230, 236)
INK = (20, 28, 40)
WHITE, BLUE, GREY, GREEN, RED, BOX_GREY = (255, 255, 255), (30, 90, 200), (72, 72, 72), (0, 200, 0), \
    (240, 32, 32), (170, 170, 170)

# The calculated level tag: rises and falls with the controller's scan counter.
LEVEL_TAG = "Tank_Level"
# The system tag that switches the alarm history on (on in the demo).
ALARM_LOGGING_TAG = "#AlarmLogging"
# On: alarm records are printed when Alarm.txt asks for printing (the demo's does not).
ALARM_PRINTING_TAG = "#AlarmPrinting"
# Alarm.txt of the demo: a list of 200 slots, history files kept for 7 days.
ALARM_SETTINGS = dict(port=1, colours=(255, 65535, 65280, 16711680), list_size=200, print_alarms=0, event=0,
                      syserr=1, keep=7, columns=[(0, 0)] * 12)
LEVEL_EXPRESSION = "100 - ABS(((ScanCount / 2) MOD 200) - 100)"
ALARM_LIMIT = 80
# The level's Hi alarm at ALARM_LIMIT, also written to the alarm history, in the group LEVEL_ALARM_GROUP of
# the project's AlmGroup.txt (alarm_groups.demo_groups).
LEVEL_ALARM_FLAGS = 0x004 | 0x200
LEVEL_ALARM_GROUP = "Tank"
COUNTER_TAG = "ScanCount"
SWITCH_TAG = "Run"

# The calculated array of the bar graph: BARS_COUNT tags that follow the scan counter, each its own phase.
BARS_TAG = "Bars"
BARS_COUNT = 4
BARS_EXPRESSION = "10 + ((ScanCount / 4 + %d) MOD 90)"  # the phase: 20 per element
# The mode that the table-lookup object shows: 0 to 3, a new one every 32 scans.
MODE_EXPRESSION = "(ScanCount BAND 96) / 32"
MODE_LIST = "Modes.iid"
# The logged-in user's name, written by the HMI at every log-in and log-out.
USER_TAG = "#UserName"
# System tags the HMI fills: the clock's second, the language in use (App.txt's LANGUAGE, whose file
# translates the level's label into LEVEL_LABEL_TRANSLATION) and the last key pressed (App.txt switches
# "#KeyPressed" on).
SECOND_TAG = "#Second"
LANGUAGE_TAG = "#CurrentLanguage"
KEY_TAG = "#KeyPressed"
LANGUAGE = "German"
LEVEL_LABEL_TEXT = "Tank level"
LEVEL_LABEL_TRANSLATION = "Level"
# The list box: its items, the memory tag it writes its selection to (the item's index) and the tag's value
# display beside it. The first item is selected, and the tag starts at 0 with it.
LIST_NAME = "Speeds"
LIST_ITEMS = ("Slow", "Normal", "Fast")
LIST_TAG = "Speed_Choice"
USER_NAME_CHARS = 26
# The accounts of the optional user list (demo-project --users, which the build's demo project has): name,
# password, level, the four rights. Demo settings, known to everyone who reads this: a real panel's user
# list is made with its own accounts (the user-list editor, the main window's command 171).
DEMO_USERS = (("Operator", "Demo_op_1", 100, (0, 0, 1, 1)), ("Engineer", "Demo_eng_2", 500, (1, 1, 1, 1)))

# Object ids (the animation records name them) and rectangles (left, top, right, bottom) in panel pixels.
TITLE, COUNTER_LABEL, COUNTER, LEVEL_LABEL, TANK, LEVEL_BAR, LEVEL_VALUE, LAMP_LABEL, LAMP, ALARM_LABEL, \
    ALARM, PICTURES_LABEL, BMP_PICTURE, JPEG_PICTURE, BARS_LABEL, BAR_GRAPH, BUTTON, MODE_LABEL, MODE, USER_LABEL, \
    USER_NAME, LIST_LABEL, CHOICE_VALUE, LIST = range(1, 25)
# The operator's controls (after the list box's ids; in the root group they stand before it).
START_BUTTON, FAN_LABEL, FAN_SLOT, FAN_KNOB, FAN_VALUE, BATCH_LABEL, BATCH_BOX, BATCH_VALUE = range(25, 33)
# The alarm display of the level's alarm group (the panel's alarm-display list; last in the root group).
ALARM_DISPLAY = 33
# The trend of the tank level (the panel's trend list; after the alarm display in the root group).
LEVEL_TREND = 34
# The retentive set-point: its label and value display (after the operator's controls in the root group).
SETPOINT_LABEL, SETPOINT_VALUE = 50, 51
SETPOINT_TAG = "Set_Point"
# The script button and the value display of the memory tag its tag's trigger script writes.
SCRIPT_BUTTON, SCRIPT_VALUE = 52, 53
# The log-in and log-out buttons.
LOGIN_BUTTON, LOGOUT_BUTTON = 54, 55
# The label and value display of the application script's copy of the scan counter.
COPY_LABEL, COPY_VALUE = 56, 57
# The button that opens the panel "History".
HISTORY_BUTTON = 58
# The panel's three columns: the counter, the pictures, the bar graph and the alarm display on the left
# (x 16 .. 364); the tank, the Start button, the fan-speed slider and the list box in the middle (370 .. 556);
# the lamp with the set point, the alarm box with the script button, the Pump button, the table lookup and
# the user's name with the log-in and log-out buttons on the right (566 .. 796). Every text's box holds its
# text at the font's size with room to spare (the demo's check: no ink in the last columns and row of a text
# box, and every box inside the panel).
SCRIPT_BUTTON_RECT = (700, 212, 780, 246)
SCRIPT_VALUE_RECT = (700, 250, 780, 278)
SETPOINT_LABEL_RECT = (684, 112, 792, 134)
SETPOINT_VALUE_RECT = (684, 138, 764, 168)
TITLE_RECT = (24, 16, 580, 52)
COUNTER_LABEL_RECT = (40, 84, 320, 108)
COUNTER_RECT = (40, 112, 340, 166)
LEVEL_LABEL_RECT = (376, 84, 472, 108)
TANK_RECT = (380, 112, 460, 372)
LEVEL_BAR_RECT = (382, 114, 458, 370)
LEVEL_VALUE_RECT = (380, 378, 466, 404)
LAMP_LABEL_RECT = (572, 84, 680, 108)
LAMP_RECT = (590, 112, 650, 172)
ALARM_LABEL_RECT = (572, 184, 792, 208)
ALARM_RECT = (580, 212, 680, 266)
PICTURES_LABEL_RECT = (40, 176, 340, 200)
BARS_LABEL_RECT = (40, 280, 340, 304)
BAR_GRAPH_RECT = (40, 308, 340, 428)
BUTTON_RECT = (580, 286, 740, 336)
MODE_LABEL_RECT = (572, 346, 792, 370)
MODE_RECT = (580, 374, 700, 434)
USER_LABEL_RECT = (566, 448, 796, 470)
USER_NAME_RECT = (566, 474, 796, 504)
LIST_LABEL_RECT = (366, 440, 560, 462)
LIST_RECT = (370, 466, 480, 550)
CHOICE_VALUE_RECT = (492, 466, 552, 496)
# Below the list box: the application script's copy of the scan counter.
COPY_LABEL_RECT = (366, 562, 470, 584)
COPY_VALUE_RECT = (474, 556, 558, 590)
# The operator's controls: the Start button and the fan-speed slider in the column between the tank and the
# lamp, the batch-size entry field right of the caption.
START_BUTTON_RECT = (474, 112, 552, 152)
FAN_LABEL_RECT = (470, 160, 556, 182)
FAN_SLOT_RECT = (505, 186, 521, 390)
FAN_DISTANCE = 180  # pixels from the knob's place at 0 (the bottom of the slot) to its place at 100
FAN_KNOB_RECT = (483, 370, 543, 390)  # at 0; the slider's distance is negative: a larger value moves it up
FAN_VALUE_RECT = (474, 396, 552, 420)
BATCH_LABEL_RECT = (596, 16, 796, 36)
BATCH_BOX_RECT = (600, 40, 700, 76)
BATCH_VALUE_RECT = (604, 44, 696, 72)
# The log-in and log-out buttons below the user's name: their touch scripts call the main script library's
# Logon (no arguments: the HMI's log-in dialog, the main window's command 114) and Logoff (its command 115).
LOGIN_BUTTON_RECT = (580, 512, 676, 548)
LOGOUT_BUTTON_RECT = (690, 512, 786, 548)
LOGIN_CAPTION, LOGOUT_CAPTION = "Log in", "Log out"
LOGIN_SCRIPT, LOGOUT_SCRIPT = "LOGON\r\n", "LOGOFF\r\n"
# The button below them that opens the second panel, "History": a historical trend of Tank_Level over the
# data log (HISTORY_* below).
HISTORY_BUTTON_RECT = (690, 556, 786, 592)
HISTORY_CAPTION = "History"
# The alarm display: alarm-state mode, the default columns (date, time, tag name, value), titles shown, on a
# white fill; its rows show Tank_Level's Hi alarm in class-0 colours (red text on yellow) while it is active.
# The tag-name column holds 12 characters (the default 15 would not fit): with the font's average character
# of 8 pixels the columns (9, 9, 12 and 8 characters and 6 pixels of margin each, one more for the first)
# take 329 pixels, the display's width inside its outline: every column in view, no horizontal scroll bar,
# and the current row's frame ends on the display's right edge.
ALARM_DISPLAY_RECT = (16, 440, 347, 528)
# The real-time trend of Tank_Level, between the alarm display and the still bottom-left area: no labels
# and no titles, so that the plot fills the object but for its frame; a sample every 100 ms, 4 pixels apart
# (the curve crosses half the plot within the demo's first 5 seconds), from 0 to 100 %.
TREND_RECT = (16, 530, 347, 564)
TREND_NAME = "Level_Trend"
TREND_PEN = (255, 0, 255)
TREND_PLOT = (0, 0, 0)
TREND_PERIOD_MS = 100
TREND_PIXELS_PER_SAMPLE = 4
TREND_SAMPLES = 120
ALARM_DISPLAY_FONT_HEIGHT = 14
ALARM_TAG_COLUMN, ALARM_TAG_CHARS = 7, 12
ALARM_DISPLAY_NAME = "TankAlarms"
ALARM_ROW_TEXT, ALARM_ROW_BACK = (255, 0, 0), (255, 255, 0)
# Inside the list box's border (1 pixel) and left of where a scroll bar would be: the items' rows.
LIST_ITEMS_RECT = (LIST_RECT[0] + 2, LIST_RECT[1] + 2, LIST_RECT[2] - 20, LIST_RECT[3] - 2)

# The pictures: file (relative to the project folder), place of the top-left pixel, block size and the
# blocks' colours row by row. Each picture is as large as its blocks, and its image object as large as it.
BMP_FILE, JPEG_FILE = "Pictures\\Demo.bmp", "Pictures\\Demo.jpg"
BMP_AT, BMP_BLOCK = (40, 206), 24
BMP_BLOCKS = [[(220, 40, 40), (40, 180, 60), (40, 80, 220), (240, 210, 40)],
              [(40, 200, 210), (200, 60, 200), (250, 250, 250), (10, 10, 10)]]
JPEG_AT, JPEG_BLOCK = (160, 206), 32
JPEG_BLOCKS = [[(250, 140, 20), (0, 128, 128), (110, 40, 160)],
               [(150, 220, 50), (20, 30, 110), (250, 170, 190)]]
JPEG_QUALITY = 90
# How far a decoded JPEG block's middle may lie from its colour, per channel (the blocks' colours are flat
# over whole sampling blocks: only the rounding of the colour conversion and of the DC terms remains).
JPEG_TOLERANCE = 8

# The controls' tags, each a device tag of the controller's variable of that name (Batch_Size: Batch.Size).
START_TAG = "Start_Request"
FAN_TAG = "Fan_Speed"
FAN_RANGE = (0.0, 100.0)
BATCH_TAG = "Batch_Size"
BATCH_VARIABLE = "Batch.Size"
BATCH_RANGE = (0.0, 10000.0)
START_CAPTION = "Start"
FAN_KNOB_COLOUR = (60, 70, 90)
# The button: a raised button (style -1) with bevels of EDGE pixels.
BUTTON_FACE = (100, 140, 200)
BUTTON_EDGE = 6
BUTTON_CAPTION = "Pump"
# The action code of the Pump button's touch script (demo-project --touch-script): a script run at a touch.
PUMP_SCRIPT_ACTION = 5
# The bar graph's bars.
BAR_COLOUR = (230, 110, 20)
# The table-lookup object's entries: by mode, a box of MODE_ENTRY_SIZE in that colour with a black outline,
# centred in the object's box (alignment 4).
MODE_COLOURS = [(60, 170, 90), (230, 190, 40), (210, 70, 50), (90, 110, 220)]
MODE_ENTRY_SIZE = (100, 40)
MODE_ALIGNMENT = 4

# Lamp colours by the switch's value: below 0.5 off, else on.
LAMP_TABLE = [(0.5, GREY), (1.0e9, GREEN)]

# The second panel, "History" (800 x 600 at the screen's origin, like the demo panel): a historical trend
# of Tank_Level over the data log (its first display: the newest HISTORY_SAMPLES + 1 seconds of today's
# day files), one pixel a sample, no labels or titles, the pen in HISTORY_PEN on a black plot, with the
# playback bar and its read-out table in the lower 30 % of the object; a button back to the demo panel.
HISTORY_PANEL_NAME = "History"
HISTORY_PANEL_FILE = "History.txt"
HISTORY_TREND_NAME = "Level_History"
HISTORY_TREND_RECT = (20, 60, 780, 560)
HISTORY_PEN = (255, 0, 255)
HISTORY_SAMPLES = 600
HISTORY_TREND, HISTORY_TITLE, HISTORY_BACK, HISTORY_EXPORT = 1, 2, 3, 4
HISTORY_TITLE_RECT = (24, 16, 580, 52)
HISTORY_BACK_RECT = (690, 16, 786, 52)
# Left of the Back button: the Export button (see EXPORT_TAG).
HISTORY_EXPORT_RECT = (586, 16, 682, 52)
HISTORY_EXPORT_CAPTION = "Export"
HISTORY_EXPORT_SCRIPT = "%s := %s + 1\r\n" % (EXPORT_TAG, EXPORT_TAG)
# Well inside the plot: the object less its frame and insets, above the bar's 30 % of the height.
HISTORY_PLOT_AREA = (HISTORY_TREND_RECT[0] + 12, HISTORY_TREND_RECT[1] + 12, HISTORY_TREND_RECT[2] - 12,
                     HISTORY_TREND_RECT[1] + (HISTORY_TREND_RECT[3] - HISTORY_TREND_RECT[1]) * 7 // 10 - 12)

# Areas of the screen for the end-to-end tests (the panel lies at the screen's origin):
#   counter  where the counter's digits are drawn: differs as the count goes on
#   still    areas where nothing animates: the caption and the labels with the background around them
AREAS = {
    "counter": COUNTER_RECT,
    "still_title": TITLE_RECT,
    "still_counter_label": COUNTER_LABEL_RECT,
    "still_lamp_label": LAMP_LABEL_RECT,
    # The level's label, shown translated (LEVEL_LABEL_TRANSLATION is about half as wide as its text).
    "level_label": LEVEL_LABEL_RECT,
    "still_bottom_left": (0, 566, 360, 600),
    # The level trend's plot: inside the trend object's one-pixel frame.
    "trend_plot": (TREND_RECT[0] + 1, TREND_RECT[1] + 1, TREND_RECT[2] - 1, TREND_RECT[3] - 1),
    # The alarm display: its title line lies in the top 16 pixels (at least); rows below.
    "alarm_display": ALARM_DISPLAY_RECT,
    "still_pictures": (PICTURES_LABEL_RECT[0], PICTURES_LABEL_RECT[1], PICTURES_LABEL_RECT[2], 276),
    "still_button": BUTTON_RECT,
    "bars": BAR_GRAPH_RECT,
    "mode": MODE_RECT,
    # The logged-in user's name: background while nobody is logged in, ink once a user is.
    "user_name": USER_NAME_RECT,
    # The list box's items, and the value display of the tag that its selection is written to.
    "list_items": LIST_ITEMS_RECT,
    "choice": CHOICE_VALUE_RECT,
    # The operator's controls: the Start button, the slider's knob at 0 and at 100 (its slot between), the
    # value below the slider and the batch-size entry field.
    "start_button": START_BUTTON_RECT,
    "fan_knob": FAN_KNOB_RECT,
    "fan_knob_full": (FAN_KNOB_RECT[0], FAN_KNOB_RECT[1] - FAN_DISTANCE, FAN_KNOB_RECT[2],
                      FAN_KNOB_RECT[3] - FAN_DISTANCE),
    "fan_value": FAN_VALUE_RECT,
    "batch_entry": BATCH_BOX_RECT,
    # The entry field's value display, left-aligned in its box: a press must land on its digits (the text
    # object is as wide as the text it shows).
    "batch_value": BATCH_VALUE_RECT,
    # The retentive set-point's value display.
    "set_point": SETPOINT_VALUE_RECT,
    # The script button and the value display of the memory tag that the trigger script writes.
    "script_button": SCRIPT_BUTTON_RECT,
    "script_value": SCRIPT_VALUE_RECT,
    # The value display of the application script's copy of the scan counter.
    "scan_copy": COPY_VALUE_RECT,
    # The log-in and log-out buttons.
    "login_button": LOGIN_BUTTON_RECT,
    "logout_button": LOGOUT_BUTTON_RECT,
    "history_button": HISTORY_BUTTON_RECT,
    # The panel "History": inside the plot of its historical trend (the playback bar lies below it).
    "history_plot": HISTORY_PLOT_AREA,
    # The panel "History": its Export button.
    "history_export_button": HISTORY_EXPORT_RECT,
}


def rgb_int(c):
    return (c[0] << 16) | (c[1] << 8) | c[2]


def solid(c):
    return ob.brush(ob.color(*c), style=1)


def outline(c=INK, width=1):
    return ob.pen(ob.color(*c), width=width, style=1)


def label(rect, object_id, value, height=18):
    return ob.text(*rect, object_id=object_id, version=307, value=value,
                   font=ob.font_ex("Arial", ob.color(*INK), height=height),
                   box=(rect[2] - rect[0], rect[3] - rect[1]))


def demo_objects():
    """The panel's objects in drawing order (their indexes in the root group count from 0)."""
    return [
        label(TITLE_RECT, TITLE, "Demo panel: values of the controller", height=26),
        label(COUNTER_LABEL_RECT, COUNTER_LABEL, "Scan count (#ScanCount)"),
        label(COUNTER_RECT, COUNTER, "$$$$$$$$$$", height=44),
        label(LEVEL_LABEL_RECT, LEVEL_LABEL, LEVEL_LABEL_TEXT),
        ob.rectangle_ex(*TANK_RECT, object_id=TANK, pen=outline(), brush=solid(WHITE)),
        ob.rectangle_ex(*LEVEL_BAR_RECT, object_id=LEVEL_BAR, pen=outline(BLUE), brush=solid(BLUE)),
        label(LEVEL_VALUE_RECT, LEVEL_VALUE, "$$$%"),
        label(LAMP_LABEL_RECT, LAMP_LABEL, "Run switch"),
        ob.ellipse(*LAMP_RECT, object_id=LAMP, pen=outline(), brush=solid(GREY)),
        label(ALARM_LABEL_RECT, ALARM_LABEL, "High level (above %d %%)" % ALARM_LIMIT),
        ob.rectangle_ex(*ALARM_RECT, object_id=ALARM, pen=outline(), brush=solid(BOX_GREY)),
        label(PICTURES_LABEL_RECT, PICTURES_LABEL, "Pictures: BMP and JPEG"),
        picture_object(BMP_PICTURE, BMP_FILE, BMP_AT, BMP_BLOCK, BMP_BLOCKS),
        picture_object(JPEG_PICTURE, JPEG_FILE, JPEG_AT, JPEG_BLOCK, JPEG_BLOCKS),
        label(BARS_LABEL_RECT, BARS_LABEL, "Bar graph of %s[0] .. %s[%d]" % (BARS_TAG, BARS_TAG, BARS_COUNT - 1)),
        ob.chart(ob.BAR_GRAPH, *BAR_GRAPH_RECT, [ob.series("%s[*]" % BARS_TAG, BARS_TAG, ref_color(BAR_COLOUR),
                                                          ref_color(BACKGROUND), 1)],
                 BAR_GRAPH, pen=outline(), gap=4, font=ob.font_ex("Arial", ob.color(*INK), height=12)),
        ob.button(*BUTTON_RECT, object_id=BUTTON, pen=outline(), brush=solid(BUTTON_FACE), edge=BUTTON_EDGE,
                  font=ob.font_ex("Arial", ob.color(*INK), height=18), caption=BUTTON_CAPTION, style=-1),
        label(MODE_LABEL_RECT, MODE_LABEL, "Mode (table lookup)"),
        ob.table_lookup(*MODE_RECT, object_id=MODE, pen=outline(), brush=solid(BACKGROUND)),
        label(USER_LABEL_RECT, USER_LABEL, "Logged-in user (%s)" % USER_TAG, height=16),
        label(USER_NAME_RECT, USER_NAME, "$" * USER_NAME_CHARS, height=22),
        label(LIST_LABEL_RECT, LIST_LABEL, "List box (%s)" % LIST_TAG, height=16),
        label(CHOICE_VALUE_RECT, CHOICE_VALUE, "$$", height=28),
    ] + control_objects() + retentive_objects() + script_objects() + login_objects() + copy_objects() + [
        # A window object (the panel's control list): last, so that taking it out of the root group moves no
        # other object's index.
        ob.list_box(*LIST_RECT, [(text, i) for i, text in enumerate(LIST_ITEMS)], LIST, pen=outline(),
                    brush=solid(WHITE), name=LIST_NAME, font=ob.font_ex("Arial", ob.color(*INK), height=16),
                    tag=LIST_TAG, selected=0),
        # The alarm-display list's object: after the list box, so that taking it out first moves no index.
        ob.alarm_display(*ALARM_DISPLAY_RECT, name=ALARM_DISPLAY_NAME, group=LEVEL_ALARM_GROUP,
                         object_id=ALARM_DISPLAY, pen=outline(), brush=solid(WHITE), back=0xFFFFFF,
                         priority=999, font=ob.font_ex("Arial", ob.color(*INK), height=ALARM_DISPLAY_FONT_HEIGHT),
                         widths=alarm_columns()),
        # The trend list's object: last, as the trend list is read first.
        level_trend(),
    ]


def level_trend():
    return ob.trend(*TREND_RECT, name=TREND_NAME, object_id=LEVEL_TREND, pen=outline(), brush=solid(WHITE),
                    pens=[ob.trend_pen(LEVEL_TAG, rgb=TREND_PEN, width=1)], plot=ref_color(TREND_PLOT),
                    back=ref_color(BACKGROUND), show_time_title=0, show_value_title=0, low=0.0, high=100.0,
                    sample_period=TREND_PERIOD_MS, pixels_per_sample=TREND_PIXELS_PER_SAMPLE,
                    time_label_position=0, value_label_position=0, time_divisions=4, value_divisions=2)


def history_panel():
    """The panel "History": its title, the button back to the demo panel, and the historical trend (the
    panel's historical-trend list; last in the root group)."""
    import animations as anim

    objs = [
        label(HISTORY_TITLE_RECT, HISTORY_TITLE, "History: %s from the data log" % LEVEL_TAG, height=26),
        ob.button(*HISTORY_BACK_RECT, object_id=HISTORY_BACK, pen=outline(), brush=solid(BUTTON_FACE), edge=4,
                  font=ob.font_ex("Arial", ob.color(*INK), height=18), caption="Back", style=-1),
        ob.button(*HISTORY_EXPORT_RECT, object_id=HISTORY_EXPORT, pen=outline(), brush=solid(BUTTON_FACE), edge=4,
                  font=ob.font_ex("Arial", ob.color(*INK), height=18), caption=HISTORY_EXPORT_CAPTION, style=-1),
        ob.trend(*HISTORY_TREND_RECT, name=HISTORY_TREND_NAME, object_id=HISTORY_TREND, historical=True,
                 pen=outline(), brush=solid(WHITE), pens=[ob.trend_pen(LEVEL_TAG, rgb=HISTORY_PEN, width=1)],
                 plot=ref_color(TREND_PLOT), back=ref_color(BACKGROUND), show_time_title=0, show_value_title=0,
                 low=0.0, high=100.0, sample_period=1000, pixels_per_sample=1, time_label_position=0,
                 value_label_position=0, time_divisions=5, value_divisions=4),
    ]
    back = pn.record(HISTORY_BACK, name="BackButton")
    anim.set_kind(back, 18, "", action=5, script="PANELOPEN %s\r\n" % PANEL_NAME)
    export = pn.record(HISTORY_EXPORT, name="ExportButton")
    anim.set_kind(export, 18, "", action=5, script=HISTORY_EXPORT_SCRIPT)
    ids = [o["id"] for o in objs]
    return pn.panel(HISTORY_PANEL_NAME, objs, records=[back, export],
                    links=[(ids.index(HISTORY_BACK), [ids.index(HISTORY_BACK)]),
                           (ids.index(HISTORY_EXPORT), [ids.index(HISTORY_EXPORT)])],
                    lists=[[], [], [], [], [ids.index(HISTORY_TREND)]], height=HEIGHT, width=WIDTH, title_bar=0,
                    border=0, kind=0, startup=0,
                    mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1, (100, 100)),
                    background=solid(BACKGROUND))


def write_historical_trend_store(folder):
    """GlobalHistoricalTrendData.txt: the historical trend's entry (its key: the panel's name and the trend's)."""
    import trend_data
    entry = trend_data.entry("%s@%s" % (HISTORY_PANEL_NAME, HISTORY_TREND_NAME), buffer=HISTORY_SAMPLES,
                             period=1000, per_label=120, divisions=5, low=0.0, high=100.0,
                             pens=[(LEVEL_TAG, 0, 0.0, 0.0)])
    trend_data.write_file(folder, "txt", [entry], 302, True)


def write_trend_store(folder):
    """GlobalTrendData.txt: the level trend's entry (its key: the panel's name and the trend's)."""
    import trend_data
    entry = trend_data.entry("%s@%s" % (PANEL_NAME, TREND_NAME), buffer=TREND_SAMPLES, period=TREND_PERIOD_MS,
                             per_label=10, divisions=4, low=0.0, high=100.0, pens=[(LEVEL_TAG, 0, 0.0, 0.0)])
    trend_data.write_file(folder, "txt", [entry], 302, False)


def control_objects():
    """The operator's controls: the Start button, the fan-speed slider and the batch-size entry field."""
    return [
        ob.button(*START_BUTTON_RECT, object_id=START_BUTTON, pen=outline(), brush=solid(BUTTON_FACE), edge=4,
                  font=ob.font_ex("Arial", ob.color(*INK), height=18), caption=START_CAPTION, style=-1),
        label(FAN_LABEL_RECT, FAN_LABEL, "Fan speed", height=16),
        ob.rectangle_ex(*FAN_SLOT_RECT, object_id=FAN_SLOT, pen=outline(), brush=solid(WHITE)),
        ob.rectangle_ex(*FAN_KNOB_RECT, object_id=FAN_KNOB, pen=outline(), brush=solid(FAN_KNOB_COLOUR)),
        label(FAN_VALUE_RECT, FAN_VALUE, "$$$", height=20),
        label(BATCH_LABEL_RECT, BATCH_LABEL, "Batch size (%s)" % BATCH_VARIABLE, height=16),
        ob.rectangle_ex(*BATCH_BOX_RECT, object_id=BATCH_BOX, pen=outline(), brush=solid(WHITE)),
        label(BATCH_VALUE_RECT, BATCH_VALUE, "$$$$$", height=22),
    ]


def retentive_objects():
    """The retentive set-point's label and value display."""
    return [
        label(SETPOINT_LABEL_RECT, SETPOINT_LABEL, "Set point", height=16),
        label(SETPOINT_VALUE_RECT, SETPOINT_VALUE, "$$$$$", height=22),
    ]


def script_objects():
    """The script button and the value display of the memory tag that its tag's trigger script writes."""
    return [
        ob.button(*SCRIPT_BUTTON_RECT, object_id=SCRIPT_BUTTON, pen=outline(), brush=solid(BUTTON_FACE), edge=4,
                  font=ob.font_ex("Arial", ob.color(*INK), height=18), caption=SCRIPT_CAPTION, style=-1),
        label(SCRIPT_VALUE_RECT, SCRIPT_VALUE, "$$$$$", height=22),
    ]


def copy_objects():
    """The label and value display of the application script's copy of the scan counter."""
    return [
        label(COPY_LABEL_RECT, COPY_LABEL, "Scan copy", height=16),
        label(COPY_VALUE_RECT, COPY_VALUE, "$$$$$$", height=22),
    ]


def copy_records():
    import animations as anim

    value = pn.record(COPY_VALUE)
    anim.set_kind(value, 12, COPY_TAG, format_kind=1, format=0, width=6, decimals=0, entry=0)
    return [value]


def alarm_columns():
    """The display's column words: the defaults with the tag-name column narrowed."""
    widths = list(ob.ALARM_DEFAULT_WIDTHS)
    widths[ALARM_TAG_COLUMN] = 0x8000 | ALARM_TAG_CHARS
    return widths


def login_objects():
    """The log-in and log-out buttons and the button of the panel "History"."""
    return [ob.button(*rect, object_id=object_id, pen=outline(), brush=solid(BUTTON_FACE), edge=4,
                      font=ob.font_ex("Arial", ob.color(*INK), height=18), caption=caption, style=-1)
            for rect, object_id, caption in ((LOGIN_BUTTON_RECT, LOGIN_BUTTON, LOGIN_CAPTION),
                                             (LOGOUT_BUTTON_RECT, LOGOUT_BUTTON, LOGOUT_CAPTION),
                                             (HISTORY_BUTTON_RECT, HISTORY_BUTTON, HISTORY_CAPTION))]


def login_records():
    """Their touch scripts (action 5): the main script library's Logon and Logoff, and PanelOpen of the panel
    History (its name as written: without quotes)."""
    import animations as anim

    records = []
    for object_id, name, body in ((LOGIN_BUTTON, "LoginButton", LOGIN_SCRIPT),
                                  (LOGOUT_BUTTON, "LogoutButton", LOGOUT_SCRIPT),
                                  (HISTORY_BUTTON, "HistoryButton", "PANELOPEN %s\r\n" % HISTORY_PANEL_NAME)):
        record = pn.record(object_id, name=name)
        anim.set_kind(record, 18, "", action=5, script=body)
        records.append(record)
    return records


def text_boxes():
    """(name, rect, background) of every text object of the panel: the labels and value displays, whose
    text must end inside its box; the entry field's value lies on its white box."""
    names = {TITLE: "title", COUNTER_LABEL: "counter_label", COUNTER: "counter", LEVEL_LABEL: "level_label",
             LEVEL_VALUE: "level_value", LAMP_LABEL: "lamp_label", ALARM_LABEL: "alarm_label",
             PICTURES_LABEL: "pictures_label", BARS_LABEL: "bars_label", MODE_LABEL: "mode_label",
             USER_LABEL: "user_label", USER_NAME: "user_name", LIST_LABEL: "list_label", CHOICE_VALUE: "choice",
             FAN_LABEL: "fan_label", FAN_VALUE: "fan_value", BATCH_LABEL: "batch_label",
             BATCH_VALUE: "batch_value", SETPOINT_LABEL: "set_point_label", SETPOINT_VALUE: "set_point",
             SCRIPT_VALUE: "script_value", COPY_LABEL: "scan_copy_label", COPY_VALUE: "scan_copy"}
    backgrounds = {BATCH_VALUE: WHITE}
    return [(names[o["id"]], o["rect"], backgrounds.get(o["id"], BACKGROUND))
            for o in demo_objects() if o["type"] == ob.TEXT]


def script_records():
    import animations as anim

    button = pn.record(SCRIPT_BUTTON, name="ScriptButton")
    anim.set_kind(button, 18, SCRIPT_TAG, action=5, script=SCRIPT_BUTTON_SCRIPT)
    value = pn.record(SCRIPT_VALUE)
    anim.set_kind(value, 12, SCRIPT_ECHO_TAG, format_kind=1, format=0, width=5, decimals=0, entry=0)
    return [button, value]


def retentive_records():
    import animations as anim

    value = pn.record(SETPOINT_VALUE)
    anim.set_kind(value, 12, SETPOINT_TAG, format_kind=1, format=0, width=5, decimals=0, entry=0)
    return [value]


def control_records():
    import animations as anim

    start = pn.record(START_BUTTON, name="StartButton")
    anim.set_kind(start, 18, START_TAG, action=3)
    knob = pn.record(FAN_KNOB, name="FanSlider")
    anim.set_kind(knob, 8, FAN_TAG, distance=-FAN_DISTANCE, minimum=FAN_RANGE[0], maximum=FAN_RANGE[1])
    fan = pn.record(FAN_VALUE)
    anim.set_kind(fan, 12, FAN_TAG, format_kind=1, format=0, width=3, decimals=0, entry=0)
    batch = pn.record(BATCH_VALUE, name="BatchSize")
    anim.set_kind(batch, 12, BATCH_TAG, format_kind=1, format=0, width=5, decimals=0, entry=1, in_place=0,
                  access=0, prompt="Batch size", entry_min=BATCH_RANGE[0], entry_max=BATCH_RANGE[1])
    return [start, knob, fan, batch]


def ref_color(c):
    """A colour as the chart records keep it (0x00BBGGRR)."""
    return c[0] | c[1] << 8 | c[2] << 16


def picture_size(block, blocks):
    return block * len(blocks[0]), block * len(blocks)


def picture_object(object_id, file_name, at, block, blocks):
    width, height = picture_size(block, blocks)
    return ob.image(at[0], at[1], at[0] + width, at[1] + height, object_id, file_name, width=width,
                    height=height)


def picture_rows(block, blocks):
    """The picture's pixels, top row first, as (r, g, b)."""
    width, height = picture_size(block, blocks)
    return [[blocks[y // block][x // block] for x in range(width)] for y in range(height)]


def mode_entries():
    """The data list of the table-lookup object: mode i shows a box of MODE_COLOURS[i]."""
    w, h = MODE_ENTRY_SIZE
    return pd.data_list(2, [pd.object_item("%d" % i, MODE_ALIGNMENT,
                                           ob.rectangle_ex(0, 0, w, h, 100 + i, pen=outline(), brush=solid(c)))
                            for i, c in enumerate(MODE_COLOURS)], version=2, form=0, header=(0, 0, 0))


def demo_records():
    import animations as anim

    counter = pn.record(COUNTER)
    anim.set_kind(counter, 12, COUNTER_TAG, format_kind=1, format=0, width=10, decimals=0, entry=0)
    bar = pn.record(LEVEL_BAR)
    anim.set_kind(bar, 4, LEVEL_TAG, anchor=2, percent_min=0, percent_max=100, minimum=0.0, maximum=100.0)
    level = pn.record(LEVEL_VALUE)
    anim.set_kind(level, 12, LEVEL_TAG, format_kind=1, format=0, width=3, decimals=0, entry=0)
    lamp = pn.record(LAMP)
    anim.set_kind(lamp, 10, SWITCH_TAG, mode=0, entries=[(limit, rgb_int(c)) for limit, c in LAMP_TABLE])
    alarm = pn.record(ALARM)
    anim.set_kind(alarm, 13, "%s > %d" % (LEVEL_TAG, ALARM_LIMIT), rate=1, mode=1, color=rgb_int(RED))
    # The bar graph binds its series itself; its record only makes it redraw on every update.
    bars = anim.record(BAR_GRAPH, always_redraw=1)
    # The table-lookup object: a text display whose table is the data list of screen objects.
    mode = pn.record(MODE)
    anim.set_kind(mode, 17, MODE_EXPRESSION, source=1, table_name=MODE_LIST, table_tag="")
    # The user's name as the tag's text (format kind 2).
    user = pn.record(USER_NAME)
    anim.set_kind(user, 12, USER_TAG, format_kind=2, format=0, width=USER_NAME_CHARS, decimals=0, entry=0)
    choice = pn.record(CHOICE_VALUE)
    anim.set_kind(choice, 12, LIST_TAG, format_kind=1, format=0, width=2, decimals=0, entry=0)
    return ([counter, bar, level, lamp, alarm, bars, mode, user, choice] + control_records() + retentive_records()
            + script_records() + login_records() + copy_records())


def pump_script_record(body):
    """The Pump button's touch script (action PUMP_SCRIPT_ACTION, run at a touch): demo-project --touch-script."""
    import animations as anim

    pump = pn.record(BUTTON, name="PumpButton")
    anim.set_kind(pump, 18, "", action=PUMP_SCRIPT_ACTION, script=body)
    return pump


def demo_panel(touch_script=None):
    objs = demo_objects()
    ids = [o["id"] for o in objs]
    animated = (COUNTER, LEVEL_BAR, LEVEL_VALUE, LAMP, ALARM, BAR_GRAPH, MODE, USER_NAME, CHOICE_VALUE,
                START_BUTTON, FAN_KNOB, FAN_VALUE, BATCH_VALUE, SETPOINT_VALUE, SCRIPT_BUTTON, SCRIPT_VALUE,
                LOGIN_BUTTON, LOGOUT_BUTTON, COPY_VALUE, HISTORY_BUTTON)
    records = demo_records()
    if touch_script is not None:
        animated += (BUTTON,)
        records.append(pump_script_record(touch_script))
    # Objects marked for redrawing with each animated object: itself, and for the level bar the tank under it
    # (drawn first, in panel order), whose white inside shows again where the bar falls; likewise the slider's
    # slot under its knob and the entry field's box under its value.
    under = {LEVEL_BAR: [TANK], FAN_KNOB: [FAN_SLOT], BATCH_VALUE: [BATCH_BOX]}
    links = [(ids.index(i), [ids.index(u) for u in under.get(i, [])] + [ids.index(i)]) for i in animated]
    return pn.panel(PANEL_NAME, objs, records=records, links=links,
                    lists=[[ids.index(LEVEL_TREND)], [ids.index(ALARM_DISPLAY)], [ids.index(LIST)]],
                    height=HEIGHT, width=WIDTH,
                    title_bar=0, border=0, kind=0, startup=1,
                    mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1, (100, 100)),
                    background=solid(BACKGROUND))


def demo_tags():
    """The tags of devices-demo and the calculated level tag."""
    return devices.demo_tags() + [
        tg.make_tag(LEVEL_TAG, data_type=1, kind=0, address=LEVEL_EXPRESSION,
                    description="tank level (0..100 %) that follows the controller's scan counter",
                    alarm_flags=LEVEL_ALARM_FLAGS, alarm_group=LEVEL_ALARM_GROUP,
                    level=(0.0, 0.0, float(ALARM_LIMIT), 100.0)),
    ] + [tg.make_tag("%s[%d]" % (BARS_TAG, i), data_type=1, kind=0, address=bars_expression(i),
                     description="bar %d of the demo's bar graph" % i) for i in range(BARS_COUNT)] + [
        tg.make_tag(LIST_TAG, data_type=1, kind=0, value=0.0,
                    description="the item selected in the list box %s (0 .. %d)" % (LIST_NAME, len(LIST_ITEMS) - 1)),
    ] + control_tags() + [
        tg.make_tag(SCRIPT_ECHO_TAG, data_type=1, kind=0, value=0.0,
                    description="written by the panel's trigger script when %s changes" % SCRIPT_TAG),
        tg.make_tag(COPY_TAG, data_type=1, kind=0, value=0.0,
                    description="the scan counter, copied by the application's script every %d ms" % COPY_PERIOD),
        tg.make_tag(EXPORT_TAG, data_type=1, kind=0, value=0.0,
                    description="counted up by the History panel's Export button: each change exports today's log"),
        tg.make_tag(SETPOINT_TAG, data_type=1, kind=0, value=0.0, retentive=1, range=(0.0, 10000.0),
                    description="a set-point that keeps its value across restarts of the HMI"),
        tg.make_tag(ALARM_LOGGING_TAG, data_type=0, kind=0, value=1.0,
                    description="alarm records go to the alarm history files while this is on"),
        tg.make_tag(ALARM_PRINTING_TAG, data_type=0, kind=0, value=1.0,
                    description="alarm records are printed while this is on and Alarm.txt asks for printing"),
    ] + system_tags()


def system_tags():
    """The system tags that the HMI fills while it runs, beyond those of the sample set (SECOND_TAG is one of
    those)."""
    return [
        tg.make_tag(LANGUAGE_TAG, data_type=2, kind=0, text_length=32, text="",
                    description="the name of the language in use"),
        tg.make_tag(KEY_TAG, data_type=1, kind=0, description="the last key pressed, with its modifier bits"),
    ] + [tg.make_tag(name, data_type=3, kind=0, description="today's %s, for the export of the day's log" % what)
         for name, what in zip(DATE_TAGS, ("month", "day", "year"))]


def control_tags():
    """The device tags of the operator's controls, on the controller's variables."""
    device = devices.DEMO_DEVICE
    return [
        tg.make_tag(START_TAG, data_type=0, kind=2, address=device + "," + START_TAG,
                    description="the controller's Start_Request, set by the panel's Start button"),
        tg.make_tag(FAN_TAG, data_type=3, kind=2, address=device + "," + FAN_TAG,
                    description="the controller's Fan_Speed, set with the panel's slider"),
        tg.make_tag(BATCH_TAG, data_type=3, kind=2, address=device + "," + BATCH_VARIABLE,
                    description="the controller's Batch.Size, entered in the panel's entry field"),
        tg.make_tag(SCRIPT_TAG, data_type=3, kind=2, address=device + "," + SCRIPT_TAG,
                    description="the controller's Script_Presses, counted up by the panel's script button"),
    ]


def bars_expression(i):
    return BARS_EXPRESSION % (20 * i)


def write_demo_panel(folder, cjpeg="cjpeg", touch_script=None, auto_logout=None):
    """Tags.txt, Window.txt, the panel file, its pictures and its data list into the demo project's folder
    (with a touch script on the Pump button when `touch_script` is given, and the automatic log-out after
    `auto_logout` seconds when that is given). Returns the folder."""
    import gen_project as gp

    os.makedirs(folder, exist_ok=True)
    for stale in ("Tags.bin", "Window.bin"):
        if os.path.exists(os.path.join(folder, stale)):
            os.remove(os.path.join(folder, stale))
    tags = demo_tags()
    log_demo_tags(tags)
    application = list(APPLICATION_SCRIPTS)
    if auto_logout is not None:
        tags.append(tg.make_tag(IDLE_TAG, data_type=3, kind=0, description="seconds without user activity"))
        application.append(auto_logoff_script(auto_logout))
    tg.write_tags_file(folder, "txt", tg.file_items(304, 0, tags, form="txt"))
    with open(os.path.join(folder, "Window.txt"), "wb") as f:
        f.write(gp.write_text_items(skeleton.window_items(skeleton.WINDOW_VERSION, 0,
                                                          [(PANEL_FILE, PANEL_NAME),
                                                           (HISTORY_PANEL_FILE, HISTORY_PANEL_NAME)], [])))
    with open(os.path.join(folder, PANEL_FILE), "wb") as f:
        f.write(pn.encode(demo_panel(touch_script), "txt"))
    with open(os.path.join(folder, HISTORY_PANEL_FILE), "wb") as f:
        f.write(pn.encode(history_panel(), "txt"))
    scripts.write_scripts(folder, scripts.panel_script_name(PANEL_FILE), DEMO_SCRIPTS)
    scripts.write_scripts(folder, scripts.APPLICATION_FILE + ".TXT", application)
    pd.write_project(folder, {MODE_LIST: mode_entries()})
    ag.write_set(folder, "demo")
    write_log_files(folder)
    write_trend_store(folder)
    write_historical_trend_store(folder)
    write_pictures(folder, cjpeg)
    return folder


# Data logging: the tank level and the scan counter are logged every second by the automatic log script of
# their log group (period index 0); the master switch "#DataLogging" is on; Log.txt keeps the day files a
# week and takes no periodic snapshots.
LOG_GROUP = "Demo_Log"
LOGGED_TAGS = (LEVEL_TAG, COUNTER_TAG)
DATA_LOGGING_TAG = "#DataLogging"


def log_demo_tags(tags):
    """Marks the logged tags and turns the master switch (one of the sample system tags) on."""
    for tag in tags:
        if tag["name"] in LOGGED_TAGS:
            tag["log_enabled"], tag["log_group"] = 1, LOG_GROUP
        elif tag["name"] == DATA_LOGGING_TAG:
            tag["value"] = 1.0


def write_log_files(folder):
    import log_files
    log_files.write_groups(folder, [log_files.group(log_files.ROOT, parent=""),
                                    log_files.group(LOG_GROUP, mode=1, trigger="0")])
    log_files.write_settings(folder, version=304, period=0, retention=7)


def host_file(folder, file_name):
    return os.path.join(folder, *file_name.split("\\"))


def write_pictures(folder, cjpeg="cjpeg"):
    """The BMP picture, and the JPEG picture made by cjpeg from its known pixels (a binary PPM)."""
    bmp_path, jpeg_path = host_file(folder, BMP_FILE), host_file(folder, JPEG_FILE)
    os.makedirs(os.path.dirname(bmp_path), exist_ok=True)
    with open(bmp_path, "wb") as f:
        f.write(bmp.encode(picture_rows(BMP_BLOCK, BMP_BLOCKS), 24))
    program = shutil.which(cjpeg)
    if program is None:
        raise SystemExit("demo-project: %s (libjpeg-turbo-progs) is needed for the demo's JPEG picture" % cjpeg)
    width, height = picture_size(JPEG_BLOCK, JPEG_BLOCKS)
    pixels = bytes(v for row in picture_rows(JPEG_BLOCK, JPEG_BLOCKS) for c in row for v in c)
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "demo.ppm")
        with open(source, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (width, height) + pixels)
        run = subprocess.run([program, "-quality", str(JPEG_QUALITY), "-outfile", jpeg_path, source],
                             capture_output=True, text=True)
    if run.returncode != 0 or not os.path.isfile(jpeg_path):
        raise SystemExit("demo-project: %s failed (%d): %s" % (program, run.returncode, run.stderr.strip()))


def write_demo_project(panel_root, project=DEFAULT_PROJECT, rate=200, cjpeg="cjpeg", users=False, network=None,
                       retentive=False, touch_script=None, auto_logout=None, port=WEB_PORT):
    """The whole demo HMI project below panel_root, the web root and the web server's settings on `port`, with the user list Local.dll of DEMO_USERS when `users`
    is set and the retentive store on when `retentive` is. With `network` (0 or 1) the panel network is on:
    App.txt's switch, Network.txt (version 302) with that networking switch, and the alias files of
    panel_network.demo_sets. Returns the project's host folder."""
    import user_files

    app = (["security_off=1", "kiosk=1", "key_pressed=1", "language_name=" + LANGUAGE, "translation=1"]
           + (["network=1"] if network is not None else [])
           + (["retentive=1"] if retentive else []))
    folder = skeleton.write_skeleton(panel_root, project=project, project_id="Demo Project", app_settings=app,
                                     network=(302, network) if network is not None else None,
                                     aliases=network is not None)
    import languages
    languages.write_language(folder, LANGUAGE, [(LEVEL_LABEL_TEXT, LEVEL_LABEL_TRANSLATION)])
    devices.write_demo(folder, rate)
    write_demo_panel(folder, cjpeg, touch_script, auto_logout)
    import alarm_files
    import gen_project as gp
    with open(os.path.join(folder, "Alarm.txt"), "wb") as f:
        f.write(gp.write_text_items(alarm_files.settings_items(303, **ALARM_SETTINGS)))
    if users:
        user_files.write_users(folder, user_files.LOCAL, [user_files.User(*u) for u in DEMO_USERS])
    write_web_root(panel_root)
    set_web_server(panel_root, port)
    return folder


def query_path():
    """The query page of the demo's tags: the page's own form state, the chosen points, in its query."""
    return QUERY_PAGE + "?Tags=" + ",".join(WEB_TAGS)


def index_page():
    return "\r\n".join([
        "<html>", "<head><title>Demo Project</title></head>", "<body>", "<h1>Demo Project</h1>",
        '<p><a href="%s">The demo\'s tags</a> on the variable query page: %s.</p>' % (query_path(), ", ".join(WEB_TAGS)),
        '<p><a href="%s">An empty query</a>: choose the points from the HMI\'s list.</p>' % QUERY_PAGE,
        "</body>", "</html>", ""]).encode("cp1252")


def set_web_server(panel_root, port=WEB_PORT):
    """The web server's settings in the panel's registry store: on, on 127.0.0.1 only, on `port`."""
    return skeleton.set_registry_strings(panel_root, WEB_KEY, {
        "WebServerEnabled": "TRUE", "WebServerPort": str(port), "ListenAddresses": "none"})


def web_port(panel_root):
    """The web server's port as the panel's registry store sets it (the server's default 80 without one)."""
    text = skeleton.registry_string(panel_root, WEB_KEY, "WebServerPort")
    digits = re.match(r"\d+", text or "")
    return int(digits.group(0)) if digits else 80


def write_web_root(panel_root):
    """The index page and the document folders in the web root below panel_root; returns the root's folder."""
    root = skeleton.host_path(panel_root, WEB_ROOT)
    for folder in DOCUMENT_FOLDERS:
        os.makedirs(os.path.join(root, "DataDocuments", folder), exist_ok=True)
    with open(os.path.join(root, "index.html"), "wb") as f:
        f.write(index_page())
    return root


def block_middles(at, block, blocks):
    """(x, y, colour) of the middle pixel of every block of a picture placed at `at`."""
    return [(at[0] + bx * block + block // 2, at[1] + by * block + block // 2, c)
            for by, row in enumerate(blocks) for bx, c in enumerate(row)]


def pixel_rules():
    """(x, y, colour, tolerance, what) of the still objects, from the numbers above: the pictures' blocks
    (the BMP exactly, its first and last pixel too), the button's bevels (render_scenes.shade: 32 steps
    lighter top-left, darker bottom-right) and face, and the background beside them."""
    rules = []
    for x, y, c in block_middles(BMP_AT, BMP_BLOCK, BMP_BLOCKS):
        rules.append((x, y, c, 0, "the BMP picture's block at its middle"))
    bw, bh = picture_size(BMP_BLOCK, BMP_BLOCKS)
    rules.append((BMP_AT[0], BMP_AT[1], BMP_BLOCKS[0][0], 0, "the BMP picture's top-left pixel"))
    rules.append((BMP_AT[0] + bw - 1, BMP_AT[1] + bh - 1, BMP_BLOCKS[-1][-1], 0, "the BMP picture's last pixel"))
    rules.append((BMP_AT[0] + bw, BMP_AT[1] + bh // 2, BACKGROUND, 0, "right of the BMP picture"))
    rules.append((BMP_AT[0] + bw // 2, BMP_AT[1] + bh, BACKGROUND, 0, "below the BMP picture"))
    for x, y, c in block_middles(JPEG_AT, JPEG_BLOCK, JPEG_BLOCKS):
        rules.append((x, y, c, JPEG_TOLERANCE, "the JPEG picture's block at its middle"))
    jw, jh = picture_size(JPEG_BLOCK, JPEG_BLOCKS)
    rules.append((JPEG_AT[0] + jw, JPEG_AT[1] + jh // 2, BACKGROUND, 0, "right of the JPEG picture"))
    left, top, right, bottom = BUTTON_RECT
    light, dark = render_scenes.shade(BUTTON_FACE, True), render_scenes.shade(BUTTON_FACE, False)
    middle_x, middle_y = (left + right) // 2, (top + bottom) // 2
    rules += [
        (left, middle_y, light, 0, "the button's left bevel covers its left edge (and the face's outline)"),
        (left + 2, middle_y, light, 0, "the button's left bevel, lighter than the face"),
        (middle_x, top + 2, light, 0, "the button's top bevel, lighter than the face"),
        (right - 2, middle_y, dark, 0, "the button's right bevel, darker than the face"),
        (middle_x, bottom - 2, dark, 0, "the button's bottom bevel, darker than the face"),
        (left + 2 * BUTTON_EDGE, top + 2 * BUTTON_EDGE, BUTTON_FACE, 0, "the button's face"),
        (right + 2, middle_y, BACKGROUND, 0, "right of the button"),
    ]
    return rules


def mode_rule():
    """(x, y, colours): the middle of the table-lookup object shows one of the entries' colours (every
    entry's box covers it at any alignment)."""
    left, top, right, bottom = MODE_RECT
    return (left + right) // 2, (top + bottom) // 2, MODE_COLOURS


def layout_lines():
    lines = ["%s %d %d %d %d" % ((name,) + tuple(rect)) for name, rect in AREAS.items()]
    lines.append("background %02X%02X%02X" % BACKGROUND)
    lines.append("ink %02X%02X%02X" % INK)
    lines.append("bar_colour %02X%02X%02X" % BAR_COLOUR)
    lines.append("trend_pen %02X%02X%02X" % TREND_PEN)
    lines.append("history_pen %02X%02X%02X" % HISTORY_PEN)
    for x, y, c, tolerance, what in pixel_rules():
        lines.append("pixel %d %d %02X%02X%02X %d %s" % ((x, y) + tuple(c) + (tolerance, what)))
    x, y, colours = mode_rule()
    lines.append("oneof %d %d 0 %s -- the table-lookup object shows one of its entries" % (
        x, y, " ".join("%02X%02X%02X" % c for c in colours)))
    for name, rect, colour in text_boxes():
        lines.append("text %s %d %d %d %d %02X%02X%02X" % ((name,) + tuple(rect) + tuple(colour)))
    lines.append("account %s %s" % DEMO_USERS[0][:2])
    lines.append("web_query %s" % query_path())
    lines.append("web_tags %s" % " ".join(WEB_TAGS))
    return lines


# ---- Command line ----------------------------------------------------------------------------------------
def script_body(text):
    """A script body from the command line: the two characters \\n end a line (CR LF in the file)."""
    return "\r\n".join(text.split("\\n"))


def add_commands(sub):
    p = sub.add_parser("demo-panel", help="the demo panel, its tags and window list in the demo project")
    p.add_argument("out_dir")
    p.add_argument("--cjpeg", default="cjpeg", help="the program that makes the JPEG picture (default %(default)s)")
    p = sub.add_parser("demo-project", help="the whole demo HMI project below a panel root")
    p.add_argument("panel_root")
    p.add_argument("--project", default=DEFAULT_PROJECT, help="project folder as a panel path")
    p.add_argument("--rate", type=int, default=200, help="the device's scan rate in ms (default %(default)s)")
    p.add_argument("--cjpeg", default="cjpeg", help="the program that makes the JPEG picture (default %(default)s)")
    p.add_argument("--users", action="store_true", help="add the user list Local.dll (accounts of DEMO_USERS)")
    p.add_argument("--network", type=int, choices=(0, 1),
                   help="the panel network on, with Network.txt's networking switch 0 or 1")
    p.add_argument("--retentive", action="store_true", help="App.txt with the retentive store on")
    p.add_argument("--touch-script", metavar="BODY", type=script_body,
                   help="a touch script on the Pump button, its lines separated by \\n (written as CR LF)")
    p.add_argument("--auto-logout", metavar="SECONDS", type=int,
                   help="log the user out after that many seconds without a press or a key (#IdleTime)")
    p.add_argument("--web-port", type=int, default=WEB_PORT,
                   help="the web server's port in the panel's registry (default %(default)s)")
    sub.add_parser("demo-layout", help="the demo panel's areas for the end-to-end tests")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "demo-panel":
        print(write_demo_panel(args.out_dir, args.cjpeg))
    elif args.command == "demo-project":
        print(write_demo_project(args.panel_root, args.project, args.rate, args.cjpeg, args.users, args.network,
                                 args.retentive, args.touch_script, args.auto_logout, args.web_port))
    else:
        print("\n".join(layout_lines()))
    return 0


if __name__ == "__main__":
    # A module of gen_project.py, whose sub-commands run it.
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.parse_args()
    parser.error("use gen_project.py demo-panel / demo-project / demo-layout")
