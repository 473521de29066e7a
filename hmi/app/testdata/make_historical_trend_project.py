"""The project of Runtime's historical trend tests: the skeleton project below a panel root with a start panel
whose button opens a second panel of one historical trend, tags that an application script moves and the
data log logs, and a user who may work the trend's controls; written with tools/projgen's record writers.

  make_historical_trend_project.py PANEL_ROOT [--collector] [--two-tags]

Project "\\Flash Storage\\QzProject\\":
  Tags.txt      the analog memory tags Level (10, logged), Other (50, logged) and Unlogged (60, not logged),
                the switch #DataLogging (on)
  LogGroup.txt  the log group Hist_Log (Level and Other), logged every second by its automatic log script
  Log.txt       the day files kept a week, local files only; with --collector also the historian collector
                (server "HIST1", the collector's interface "IF1"): a destination other than local files only
  APPSCR.TXT    Saw (every second): Level climbs by 10 from 10 to 90 and starts again
  Local.dll     the user Trender (no password, level 1) with the trend-control and exit rights (not the
                configure right), and the default account with the exit right alone (Runtime closes)
  Window.txt    Main.txt (the start panel) and History.txt: 800 x 600 at (0, 0) without title bar or border
  Main.txt      the button HISTORY_BUTTON_RECT, whose touch script is PANELOPEN "History" (the name quoted)
  History.txt   the historical trend HIST at TREND_RECT: no labels or titles, a black plot, PIXELS_PER_SAMPLE
                pixels a sample, the range 0 .. 100, pens 2 pixels wide: Level in PENS[0], Unlogged (a tag that
                is not logged) in PENS[1]; with --two-tags also Level + Other (two tags) in PENS[2]
  GlobalHistoricalTrendData.txt  version 302: "History@HIST" of SAMPLES samples a second, the same pens
  App.txt       security on, the I/O simulated
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import animations as anim  # noqa: E402
import log_files  # noqa: E402
import objects as ob  # noqa: E402
import panels as pn  # noqa: E402
import scripts as sc  # noqa: E402
import skeleton  # noqa: E402
import tags as tg  # noqa: E402
import trend_data  # noqa: E402
import user_files  # noqa: E402

MAIN = ("Main.txt", "Main")
HISTORY = ("History.txt", "History")
HISTORY_BUTTON_RECT = (600, 500, 760, 560)
TREND_RECT = (20, 20, 780, 580)
PIXELS_PER_SAMPLE = 5
SAMPLES = 140
# Magenta, cyan and yellow: none of them is a colour of the plot, its grid or the bar.
PENS = (("Level", (255, 0, 255)), ("Unlogged", (255, 255, 0)), ("Level + Other", (0, 255, 255)))
LOG_GROUP = "Hist_Log"
BLACK, WHITE, GREY = (0, 0, 0), (255, 255, 255), (192, 192, 192)


def rgb(c):
    return c[0] | (c[1] << 8) | (c[2] << 16)


def solid(c):
    return ob.brush(ob.color(*c), style=1)


def main_panel():
    button = ob.button(*HISTORY_BUTTON_RECT, object_id=1, pen=ob.pen(ob.color(*BLACK), style=1), brush=solid(WHITE),
                       edge=4, font=ob.font_ex("Arial", ob.color(*BLACK), height=18), caption="History", style=-1)
    record = pn.record(1, name="HistoryButton")
    anim.set_kind(record, 18, "", action=5, script='PANELOPEN "%s"\r\n' % HISTORY[1])
    return pn.panel(MAIN[1], [button], records=[record], links=[(0, [0])], left=0, top=0, width=800, height=600,
                    title_bar=0, border=0, kind=0, access=0, startup=1, background=solid(GREY))


def history_panel(pens):
    trend = ob.trend(*TREND_RECT, name="HIST", object_id=1, historical=True, pen=ob.pen(ob.color(*BLACK), style=1),
                     brush=solid(WHITE), pens=[ob.trend_pen(e, rgb=c, attribute_word=1, width=2) for e, c in pens],
                     plot=rgb(BLACK), back=rgb(WHITE), frame=rgb(BLACK), show_time_title=0, show_value_title=0,
                     low=0.0, high=100.0, sample_period=1000, pixels_per_sample=PIXELS_PER_SAMPLE,
                     time_label_position=0, value_label_position=0, time_divisions=4, value_divisions=4)
    return pn.panel(HISTORY[1], [trend], lists=[[], [], [], [], [0]], left=0, top=0, width=800, height=600,
                    title_bar=0, border=0, kind=0, access=0, startup=0, background=solid(GREY))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", help="the panel root to write the project into")
    parser.add_argument("--collector", action="store_true", help="log to the historian collector too")
    parser.add_argument("--two-tags", action="store_true", help="a third pen of two tags")
    args = parser.parse_args(argv[1:])
    pens = PENS if args.two_tags else PENS[:2]
    folder = skeleton.write_skeleton(args.out, panels=[MAIN, HISTORY], app_settings=("io_simulated=1",))
    tags = [tg.make_tag("Level", value=10.0, log_enabled=1, log_group=LOG_GROUP),
            tg.make_tag("Other", value=50.0, log_enabled=1, log_group=LOG_GROUP),
            tg.make_tag("Unlogged", value=60.0),
            tg.make_tag("#DataLogging", data_type=0, value=1.0)]
    tg.write_tags_file(folder, "txt", tg.file_items(304, 0, tags, form="txt"))
    log_files.write_groups(folder, [log_files.group(log_files.ROOT, parent=""),
                                    log_files.group(LOG_GROUP, mode=1, trigger="0")])
    log_files.write_settings(folder, version=304, period=0, retention=7, server="HIST1" if args.collector else None)
    if args.collector:
        log_files.write_collector_files(args.out, name="IF1\r\n")
    sc.write_scripts(folder, sc.APPLICATION_FILE + ".TXT",
                     [sc.definition(name="Saw", kind=1, period=1000,
                                    body="Level := Level + 10\r\nIF Level > 90\r\nLevel := 10\r\nENDIF\r\n")])
    user_files.write_users(folder, user_files.LOCAL, [user_files.parse_user("Trender::1:1001"),
                                                       user_files.parse_user("Default::0:1000")])
    for (file_name, _), panel in ((MAIN, main_panel()), (HISTORY, history_panel(pens))):
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(pn.encode(panel, "txt"))
    entry = trend_data.entry("%s@HIST" % HISTORY[1], buffer=SAMPLES, period=1000, per_label=20, divisions=4,
                             low=0.0, high=100.0, pens=[(e, 0, 0.0, 0.0) for e, _ in pens])
    trend_data.write_file(folder, "txt", [entry], 302, True)
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
