"""The project of Runtime's trend tests: the skeleton project below a panel root with one full-screen panel of
three real-time trends and the panel's scripts that send the trend commands by name, written with
tools/projgen's record writers.

  make_trend_project.py PANEL_ROOT

Project "\\Flash Storage\\QzProject\\":
  Tags.txt              the analog memory tags V and Cmd (value 0)
  Window.txt            Main.txt: an 800 x 600 panel at (0, 0) without title bar or border, the start panel
  Main.txt              three trend objects without time labels or titles, so that their plots' tops and
                        bottoms lie where the layout's insets and grid fit alone put them (black plot, 4 time
                        divisions of 2, 4 value divisions of 1, 5 pixels a sample, the range 0 .. 100, plots
                        200 pixels high), each pen 1 (in use, with the store's expression) with a 5 x 5
                        mark at every sample: TREND1 at
                        TREND1_RECT (no value labels, pen red), then TRIG twice at TRIG_RECTS (value labels
                        right of the plot, pen yellow): two windows of one trend, the second opened last
  GlobalTrendData.txt   version 302: "Main@TREND1" periodic (1000 ms, 20 samples, pen "50");
                        "Main@TRIG" on triggers (20 samples, pen "V")
  MAINSCR.TXT           OnV  (kind 3, on change of V):   TRENDTRIGGER TRIG
                        OnCmd (kind 3, on change of Cmd): Cmd 1: TRENDSETRATE TREND1, 2.5 and TRENDCLEAR TREND1;
                                                          Cmd 2: TRENDSETRANGE TRIG, 5, 20;
                                                          Cmd 3: TRENDSETRATE TREND1 (the period dialog);
                                                          Cmd 4: TRENDCLEAR TREND1;
                                                          Cmd 5: TRENDEDIT TREND1 (the pen dialog);
                                                          Cmd 6: TRENDSETRANGE TREND1 (the range dialog)
  App.txt               security off and the I/O simulated
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import objects as ob  # noqa: E402
import panels as pn  # noqa: E402
import scripts as sc  # noqa: E402
import skeleton  # noqa: E402
import tags as tg  # noqa: E402
import trend_data  # noqa: E402

PANEL = ("Main.txt", "Main")
TAGS = ("V", "Cmd")
# Plots: inset 10 left and top, 11 right and bottom; the height (221 - 21 = 200 for TREND1 ... and
# 230 - 21 = 209 for TRIG) fits to a multiple of 4 x 1 x 5 = 20, the width to one of 4 x 2 x 5 = 40.
TREND1_RECT = (20, 20, 441, 251)
TRIG_RECTS = ((20, 300, 480, 530), (500, 300, 780, 530))
RED, YELLOW, WHITE, BLACK, GREY = (255, 0, 0), (255, 255, 0), (255, 255, 255), (0, 0, 0), (192, 192, 192)


def rgb(c):
    return c[0] | (c[1] << 8) | (c[2] << 16)


def trend(rect, name, colour, value_labels, expression):
    return ob.trend(*rect, name=name, pens=[ob.trend_pen(expression, rgb=colour, attribute_word=1, markers=1,
                                                         width=1)],
                    pen=ob.pen(ob.color(*BLACK), style=1), brush=ob.brush(ob.color(*WHITE), style=1),
                    back=rgb(WHITE), plot=rgb(BLACK), frame=rgb(BLACK), show_time_title=0, show_value_title=0,
                    low=0.0, high=100.0, digits=3, decimals=0, sample_period=1000, pixels_per_sample=5,
                    time_divisions=4, time_subdivisions=2, time_grid=rgb((90, 90, 90)),
                    minor_time_grid=rgb((60, 60, 60)), time_label_position=0, value_divisions=4,
                    value_subdivisions=1, value_grid=rgb((90, 90, 90)), value_label_position=value_labels,
                    value_label_colour=rgb(BLACK))


def panel():
    objs = [trend(TREND1_RECT, "TREND1", RED, 0, "50")] + [trend(r, "TRIG", YELLOW, 1, "V") for r in TRIG_RECTS]
    grey = ob.brush(ob.color(*GREY), style=1)
    # Each index of a window-object list takes its object out of the panel's objects as the list is read,
    # so the three first objects are 0, 0 and 0.
    return pn.panel(PANEL[1], objs, lists=[[0, 0, 0]], left=0, top=0, width=800, height=600, title_bar=0,
                    border=0, kind=0, access=0, startup=1, background=grey)


def scripts():
    on_cmd = ("IF Cmd = 1\r\nTRENDSETRATE TREND1, 2.5\r\nTRENDCLEAR TREND1\r\nENDIF\r\n"
              "IF Cmd = 2\r\nTRENDSETRANGE TRIG, 5, 20\r\nENDIF\r\n"
              "IF Cmd = 3\r\nTRENDSETRATE TREND1\r\nENDIF\r\n"
              "IF Cmd = 4\r\nTRENDCLEAR TREND1\r\nENDIF\r\n"
              "IF Cmd = 5\r\nTRENDEDIT TREND1\r\nENDIF\r\n"
              "IF Cmd = 6\r\nTRENDSETRANGE TREND1\r\nENDIF\r\n")
    return [
        sc.definition(name="OnV", kind=3, period=0, trigger_mode=1, trigger="V", body="TRENDTRIGGER TRIG\r\n"),
        sc.definition(name="OnCmd", kind=3, period=0, trigger_mode=1, trigger="Cmd", body=on_cmd),
    ]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", help="the panel root to write the project into")
    args = parser.parse_args(argv[1:])
    folder = skeleton.write_skeleton(args.out, panels=[PANEL], app_settings=("security_off=1", "io_simulated=1"))
    tags = [tg.make_tag(t, data_type=1, kind=0, value=0) for t in TAGS]
    tg.write_tags_file(folder, "txt", tg.file_items(300, 0, tags, form="txt"))
    with open(os.path.join(folder, PANEL[0]), "wb") as f:
        f.write(pn.encode(panel(), "txt"))
    sc.write_scripts(folder, sc.panel_script_name(PANEL[0]), scripts())
    entries = [trend_data.entry("Main@TREND1", buffer=20, period=1000, per_label=5, divisions=4,
                                pens=[("50", 0, 0.0, 0.0)]),
               trend_data.entry("Main@TRIG", trigger=1, buffer=20, period=1000, per_label=5, divisions=4,
                                pens=[("V", 0, 0.0, 0.0)])]
    trend_data.write_file(folder, "txt", entries, 302, False)
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
