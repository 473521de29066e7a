"""Sub-command "alarm-sim" of gen_project.py: the project that the alarm simulation tool qzalarmsim and its
golden outputs run on (hmi/app/testdata/alarmsim/).

  alarm-sim PANEL_ROOT [--project '\\Flash Storage\\AlarmSim\\']
      the skeleton project with:
        Tags.txt      the alarm tags of the cases below, and "#EventTag", "#SystemError", "#AlarmPrinting",
                      "#AlarmLogging"
        AlmGroup.txt  RootAlarmGroup; Tanks (e-mail on: returns and acknowledgements not mailed); Lines
                      (no e-mail, pass-to-parent to Tanks)
        ALWord.wxt    Mode: 5 "Mode five"; ModeAlias: 5 "Alias five"
        ALBit.bxt     Pump: bit 3 with alarm value 0 "Pump bit 3 off"; Valve (digital): bit 0 with alarm value
                      1 "Valve open"
      prints the project folder

The tags (analog memory tags unless said; limits: level (LoLo, Lo, Hi, HiHi), deviation (Min%, Maj%, Target%,
Min, Maj, Target, RoC)):
  Lvl    LoLo Lo Hi HiHi, history bit, 10 20 50 60, group Tanks, priority 5
  HiHi   HiHi only, 50 60, group Tanks
  Band   Hi HiHi, 50 51, deadband 2, group Tanks
  Carry  Hi HiHi, 50 60, group Tanks
  Pct    minor and major percent deviation, Target% 0, 10 %, 20 %, group Lines
  Rate   rate of change, RoC 100 per minute, group Lines; a local tag (kind 1), whose store of an unchanged
         value still reaches the check
  Mode   word alarms (group Lines)
  ModeAlias  an alias of Mode with word alarms of its own (group Lines)
  Pump   bit alarms (group Lines)
  Valve  digital, bit alarms (group Lines)
  Note   text tag, HiHi flag and a word alarm record, group Tanks
"""

import os

import alarm_groups as ag
import project_data as pd
import skeleton
import tags as tg

COMMANDS = ("alarm-sim",)
PROJECT = "\\Flash Storage\\AlarmSim\\"
PROJECT_ID = "AlarmSim"


def add_commands(sub):
    p = sub.add_parser("alarm-sim", help="the alarm simulation project below a panel root")
    p.add_argument("panel_root")
    p.add_argument("--project", default=PROJECT)


def handles(command):
    return command in COMMANDS


def sim_tags():
    def analog(name, flags, group, level=None, deviation=None, deadband=0.0, option=0, value=30.0, kind=0):
        return tg.make_tag(name, data_type=1, kind=kind, value=value, alarm_flags=flags, alarm_group=group,
                           alarm_option=option, alarm_deadband=deadband, level=level, deviation=deviation)

    return [
        analog("Lvl", 0x00F | 0x200, "Tanks", level=(10.0, 20.0, 50.0, 60.0), option=5),
        analog("HiHi", 0x008, "Tanks", level=(0.0, 0.0, 50.0, 60.0)),
        analog("Band", 0x00C, "Tanks", level=(0.0, 0.0, 50.0, 51.0), deadband=2.0),
        analog("Carry", 0x00C, "Tanks", level=(0.0, 0.0, 50.0, 60.0)),
        analog("Pct", 0x030, "Lines", level=(0.0, 0.0, 0.0, 0.0), deviation=(10.0, 20.0, 0.0, 0.0, 0.0, 0.0, 0.0),
               value=0.0),
        analog("Rate", 0x100, "Lines", level=(0.0, 0.0, 0.0, 0.0), deviation=(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 100.0),
               value=0.0, kind=1),
        analog("Mode", 0x400, "Lines", value=0.0),
        tg.make_tag("ModeAlias", data_type=1, kind=3, address="Mode", alarm_group="Lines"),
        analog("Pump", 0x800, "Lines", value=1.0),
        tg.make_tag("Valve", data_type=0, kind=0, value=0.0, alarm_flags=0x800, alarm_group="Lines"),
        tg.make_tag("Note", data_type=2, kind=0, alarm_flags=0x008 | 0x400, alarm_group="Tanks", text_length=20,
                    text="start"),
        tg.make_tag("#EventTag", data_type=2, kind=0, alarm_group="Tanks", text_length=80),
        tg.make_tag("#SystemError", data_type=2, kind=0, alarm_group="Tanks", text_length=80),
        tg.make_tag("#AlarmPrinting", data_type=1, kind=0, value=0.0),
        tg.make_tag("#AlarmLogging", data_type=0, kind=0, value=1.0),
    ]


def sim_groups():
    return [
        ag.group(ag.ROOT, parent=""),
        ag.group("Tanks", parent=ag.ROOT, email=("mail.plant.test:25", "ops@plant.test", "panel@plant.test", 0, 0)),
        ag.group("Lines", parent="Tanks", pass_to_parent=1),
    ]


def sim_lists():
    return {
        "ALWord.wxt": pd.data_list(3, [pd.word_item("Mode", 5.0, "Mode five"),
                                       pd.word_item("ModeAlias", 5.0, "Alias five")], version=2, form=0),
        "ALBit.bxt": pd.data_list(4, [pd.bit_item("Pump", 3, 0, "Pump bit 3 off"),
                                      pd.bit_item("Valve", 0, 1, "Valve open")], version=2, form=0),
    }


def write_alarm_sim(panel_root, project=PROJECT):
    folder = skeleton.write_skeleton(panel_root, project, PROJECT_ID)
    tg.write_tags_file(folder, "txt", tg.file_items(304, 0, sim_tags(), form="txt"))
    ag.write_file(folder, sim_groups(), 303, "txt")
    pd.write_project(folder, sim_lists())
    return folder


def run(args):
    print(write_alarm_sim(args.panel_root, args.project))
    return 0
