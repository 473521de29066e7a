"""Self-test of demo_panel.py: the demo project's files, the panel's animations against its tags, and the areas
the end-to-end tests read."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import alarm_groups as ag  # noqa: E402
import bmp  # noqa: E402
import demo_panel as dp  # noqa: E402
import gen_project as gp  # noqa: E402
import objects as ob  # noqa: E402
import panels as pn  # noqa: E402
import skeleton as sk  # noqa: E402


def overlaps(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


class DemoPanelTest(unittest.TestCase):
    def test_project_has_the_panel_at_start_in_kiosk_mode(self):
        with tempfile.TemporaryDirectory() as root:
            out = subprocess.run([sys.executable, "-B", os.path.join(HERE, "gen_project.py"), "demo-project", root],
                                 capture_output=True, text=True, check=True).stdout.strip()
            folder = os.path.join(root, "Flash Storage", "DemoProject")
            self.assertEqual(os.path.normpath(out), os.path.normpath(folder))
            for name in ("App.txt", "Tags.txt", "Window.txt", "Demo.txt", "Driver.txt", "Device.txt", "Drvdiag.ini"):
                self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
            with open(os.path.join(root, "Flash Storage", "qzVantorRuntime", "Software", "Project.txt"), "rb") as f:
                self.assertIn(b"DemoProject", f.read())
            with open(os.path.join(folder, "Window.txt"), "rb") as f:
                self.assertIn(b'"Demo.txt"', f.read())
            with open(os.path.join(folder, "Demo.txt"), "rb") as f:
                panel = f.read()
            self.assertEqual(panel, pn.encode(dp.demo_panel(), "txt"))
            # App.txt (one item a line, the version first): kiosk mode (item 15) and security off (item 36).
            with open(os.path.join(folder, "App.txt"), "rb") as f:
                tokens = f.read().decode("cp1252").split("\r\n")
            items = [number for number, _k, _t, cond in gp.APP_ITEMS if cond(319)]
            self.assertEqual(tokens[1 + items.index(15)], "1")
            self.assertEqual(tokens[1 + items.index(36)], "1")

    def test_a_touch_script_on_the_pump_button_is_linked_with_its_lines(self):
        with tempfile.TemporaryDirectory() as root:
            subprocess.run([sys.executable, "-B", os.path.join(HERE, "gen_project.py"), "demo-project", root,
                            "--touch-script", 'DECLARE N\\nPANELOPEN "Demo"'], capture_output=True, text=True,
                           check=True)
            with open(os.path.join(root, "Flash Storage", "DemoProject", "Demo.txt"), "rb") as f:
                written = f.read()
        body = 'DECLARE N\r\nPANELOPEN "Demo"'
        self.assertEqual(written, pn.encode(dp.demo_panel(body), "txt"))
        self.assertIn(b'"DECLARE N\r\nPANELOPEN ', written)
        panel = dp.demo_panel(body)
        pump = [r for r in panel["records"] if r["object_id"] == dp.BUTTON]
        self.assertEqual(len(pump), 1)
        touch = pump[0]["kinds"][18]["params"]
        self.assertEqual((touch["action"], touch["script"], touch["host"]), (5, body, 0))
        index = [o["id"] for o in panel["objects"]].index(dp.BUTTON)
        self.assertIn(index, [i for i, _ in panel["links"]])
        # Without the option the button has no record and no link.
        plain = dp.demo_panel()
        self.assertFalse([r for r in plain["records"] if r["object_id"] == dp.BUTTON])
        self.assertNotIn(index, [i for i, _ in plain["links"]])

    def test_every_animation_reads_tags_of_the_project(self):
        names = {t["name"] for t in dp.demo_tags()}
        self.assertIn(dp.LEVEL_TAG, names)
        level = [t for t in dp.demo_tags() if t["name"] == dp.LEVEL_TAG][0]
        self.assertEqual((level["kind"], level["address"]), (0, dp.LEVEL_EXPRESSION))
        # Its Hi alarm at the limit, with the history bit, in a group of AlmGroup.txt.
        self.assertEqual((level["alarm_flags"], level["level"][2]), (0x204, dp.ALARM_LIMIT))
        import alarm_groups as ag
        self.assertIn(level["alarm_group"], [g["name"] for g in ag.demo_groups()])
        expressions = [dp.LEVEL_EXPRESSION] + [dp.bars_expression(i) for i in range(dp.BARS_COUNT)] + \
            [k["expr"] for r in dp.demo_records() for k in r["kinds"].values()]
        for expression in expressions:
            for word in re.findall(r"#?[A-Za-z_][A-Za-z_0-9]*", expression):
                if word.upper() in ("MOD", "ABS", "BAND"):
                    continue
                self.assertIn(word, names, "%r in %r names no tag" % (word, expression))
        # The panel opens at start, covers the screen and has one record per animated object, linked to itself.
        panel = dp.demo_panel()
        self.assertEqual((panel["header"]["startup"], panel["header"]["width"], panel["header"]["height"]),
                         (1, dp.WIDTH, dp.HEIGHT))
        ids = [o["id"] for o in panel["objects"]]
        self.assertEqual(len(ids), len(set(ids)))
        self.assertEqual(sorted(i for i, _ in panel["links"]), sorted(ids.index(r["object_id"]) for r in panel["records"]))
        # An update redraws only the objects linked to the animated one: itself and every object drawn before it
        # that its rectangle meets (else what lies under it is left blank where it changes).
        rects = [o["rect"] for o in panel["objects"]]

        def meet(a, b):
            return min(a[0], a[2]) < max(b[0], b[2]) and min(b[0], b[2]) < max(a[0], a[2]) and \
                min(a[1], a[3]) < max(b[1], b[3]) and min(b[1], b[3]) < max(a[1], a[3])
        for index, linked in panel["links"]:
            self.assertIn(index, linked)
            under = [j for j in range(index) if meet(rects[j], rects[index])]
            self.assertEqual([j for j in linked if j != index], under, "links of %s" % ids[index])

    def test_the_still_areas_keep_clear_of_every_animated_object(self):
        animated = {r["object_id"] for r in dp.demo_records()}
        rects = {o["id"]: o["rect"] for o in dp.demo_objects()}
        for name, area in dp.AREAS.items():
            self.assertTrue(0 <= area[0] < area[2] <= dp.WIDTH and 0 <= area[1] < area[3] <= dp.HEIGHT, name)
            if not name.startswith("still_"):
                continue
            for object_id in animated:
                self.assertFalse(overlaps(area, rects[object_id]), "%s overlaps object %d" % (name, object_id))
        # The counter's area is the value display's rectangle.
        self.assertEqual(dp.AREAS["counter"], rects[dp.COUNTER])
        lines = dp.layout_lines()
        n = len(dp.AREAS)
        self.assertEqual(lines[n:n + 5], ["background %02X%02X%02X" % dp.BACKGROUND, "ink %02X%02X%02X" % dp.INK,
                                          "bar_colour %02X%02X%02X" % dp.BAR_COLOUR,
                                          "trend_pen %02X%02X%02X" % dp.TREND_PEN,
                                          "history_pen %02X%02X%02X" % dp.HISTORY_PEN])
        rules = len(dp.pixel_rules())
        self.assertEqual(len(lines), n + 5 + rules + 1 + len(dp.text_boxes()) + 3)
        self.assertTrue(all(line.split()[0] == "pixel" for line in lines[n + 5:n + 5 + rules]))
        self.assertTrue(lines[n + 5 + rules].startswith("oneof "))
        self.assertTrue(all(line.split()[0] == "text" for line in lines[n + 6 + rules:-3]))
        self.assertEqual(lines[-3], "account Operator Demo_op_1")
        self.assertEqual([line.split()[0] for line in lines[-2:]], ["web_query", "web_tags"])

    def test_every_text_fits_its_box_inside_the_panel_clear_of_the_other_objects(self):
        # The widest the texts may be, worked out apart from the drawing code: Arial's characters average about
        # half the font's height (0.43 to 0.51 of it in the demo's labels), so 0.52 of it for every character
        # bounds them. The user's name is the longest of the demo's accounts and the built-in administrator's.
        objs = dp.demo_objects()
        texts = [o for o in objs if o["type"] == ob.TEXT]
        self.assertEqual(len(dp.text_boxes()), len(texts))
        self.assertEqual(len({name for name, _, _ in dp.text_boxes()}), len(texts), "names are unique")
        longest_user = max([u[0] for u in dp.DEMO_USERS] + ["Administrator"], key=len)
        for o in texts:
            left, top, right, bottom = o["rect"]
            height = -o["font"]["logfont"]["height"]
            shown = longest_user if o["id"] == dp.USER_NAME else o["text"]
            with self.subTest(text=shown):
                self.assertTrue(0 <= left < right <= dp.WIDTH and 0 <= top < bottom <= dp.HEIGHT)
                self.assertEqual(o["box"], (right - left, bottom - top))
                self.assertLessEqual(0.52 * height * len(shown), right - left - 2)
                self.assertLessEqual(height + 2, bottom - top)
                # Nothing else lies in a text's box (the entry field's value lies on its box).
                for other in objs:
                    if other is o or (o["id"], other["id"]) == (dp.BATCH_VALUE, dp.BATCH_BOX):
                        continue
                    self.assertFalse(overlaps(o["rect"], other["rect"]), "object %d" % other["id"])
        # The log-in and log-out buttons run the main library's Logon and Logoff.
        scripts = {r["object_id"]: r["kinds"][18]["params"] for r in dp.demo_records() if 18 in r["kinds"]}
        self.assertEqual((scripts[dp.LOGIN_BUTTON]["action"], scripts[dp.LOGIN_BUTTON]["script"]), (5, "LOGON\r\n"))
        self.assertEqual((scripts[dp.LOGOUT_BUTTON]["action"], scripts[dp.LOGOUT_BUTTON]["script"]), (5, "LOGOFF\r\n"))


    def test_the_bar_graph_reads_the_calculated_array_and_the_lookup_its_list(self):
        tags = {t["name"]: t for t in dp.demo_tags()}
        chart = [o for o in dp.demo_objects() if o["id"] == dp.BAR_GRAPH][0]
        self.assertEqual([r["reference"] for r in chart["series"]], ["Bars[*]"])
        for i in range(dp.BARS_COUNT):
            self.assertEqual((tags["Bars[%d]" % i]["kind"], tags["Bars[%d]" % i]["address"]),
                             (0, dp.bars_expression(i)))
        self.assertNotIn("Bars[%d]" % dp.BARS_COUNT, tags)
        # Every mode the expression can give ((count BAND 96) / 32: 0 to 3) has an entry, keys in order.
        modes = sorted({(n & 96) / 32 for n in range(512)})
        self.assertEqual([float(item["value"]) for item in dp.mode_entries()["items"]], modes)
        record = [r for r in dp.demo_records() if r["object_id"] == dp.MODE][0]
        self.assertEqual(record["kinds"][17]["params"]["table_name"], dp.MODE_LIST)
        self.assertNotEqual(record["kinds"][17]["params"]["source"], 0)

    def test_the_level_trend_has_its_store_entry_under_the_panels_name(self):
        trend = dp.demo_panel()["objects"][-1]
        self.assertEqual((trend["type"], trend["name"], trend["rect"]), (10239, dp.TREND_NAME, dp.TREND_RECT))
        self.assertEqual([p["expression"] for p in trend["pens"] if p["expression"]], [dp.LEVEL_TAG])
        self.assertEqual(trend["pens"][0]["rgb"], dp.TREND_PEN)
        # The plot area lies inside the object and clear of the still areas around it.
        plot = dp.AREAS["trend_plot"]
        self.assertTrue(dp.TREND_RECT[0] < plot[0] < plot[2] < dp.TREND_RECT[2])
        self.assertFalse(overlaps(dp.AREAS["still_bottom_left"], dp.TREND_RECT))
        self.assertFalse(overlaps(dp.ALARM_DISPLAY_RECT, dp.TREND_RECT))
        # Half the plot's columns fill within the demo's first 5 seconds.
        self.assertGreaterEqual(5000 // dp.TREND_PERIOD_MS * dp.TREND_PIXELS_PER_SAMPLE, (plot[2] - plot[0]) // 2)
        with tempfile.TemporaryDirectory() as folder:
            dp.write_trend_store(folder)
            with open(os.path.join(folder, "GlobalTrendData.txt"), "rb") as f:
                items = f.read().decode("ascii").split()
        self.assertEqual(items[:5], ["302", "1", '"%s@%s"' % (dp.PANEL_NAME, dp.TREND_NAME), "0", str(dp.TREND_SAMPLES)])
        self.assertIn('"%s"' % dp.LEVEL_TAG, items)

    def test_the_list_box_is_a_window_object_that_writes_a_memory_tag(self):
        panel = dp.demo_panel()
        objs = panel["objects"]
        ids = [o["id"] for o in objs]
        # The only entry of the control list, last in the root group but the alarm display and the trend
        # (which the alarm-display and trend lists take out first): taking them out moves no other index.
        self.assertEqual(panel["lists"][0], [len(objs) - 1])
        self.assertEqual(panel["lists"][1], [len(objs) - 2])
        self.assertEqual(panel["lists"][2], [len(objs) - 3])
        self.assertEqual(ids[-3:], [dp.LIST, dp.ALARM_DISPLAY, dp.LEVEL_TREND])
        self.assertEqual([lst for k, lst in enumerate(panel["lists"]) if k not in (0, 1, 2)], [[], []])
        display = objs[-2]
        self.assertEqual((display["type"], display["group"], display["list_mode"]), (10237, dp.LEVEL_ALARM_GROUP, 0))
        box = objs[-3]
        self.assertEqual((box["type"], box["name"], box["tag"], box["selected"]), (10238, dp.LIST_NAME, dp.LIST_TAG, 0))
        self.assertEqual([text for text, _data in box["items"]], list(dp.LIST_ITEMS))
        tag = [t for t in dp.demo_tags() if t["name"] == dp.LIST_TAG][0]
        self.assertEqual((tag["kind"], tag["address"], tag["value"]), (0, "", 0.0))
        # The value display shows that tag; the items' area lies inside the box, the value's is the display.
        record = [r for r in dp.demo_records() if r["object_id"] == dp.CHOICE_VALUE][0]
        self.assertEqual(record["kinds"][12]["expr"], dp.LIST_TAG)
        rects = {o["id"]: o["rect"] for o in objs}
        self.assertEqual(dp.AREAS["choice"], rects[dp.CHOICE_VALUE])
        items, box_rect = dp.AREAS["list_items"], rects[dp.LIST]
        self.assertTrue(box_rect[0] < items[0] < items[2] < box_rect[2] and box_rect[1] < items[1] < items[3] < box_rect[3])
        for object_id, rect in rects.items():
            if object_id not in (dp.LIST, dp.CHOICE_VALUE):
                self.assertFalse(overlaps(rect, box_rect) or overlaps(rect, rects[dp.CHOICE_VALUE]), object_id)

    def test_the_controls_write_device_tags_of_variables_the_demo_controller_has(self):
        sys.path.insert(0, os.path.join(HERE, "..", "runfile"))
        import presets
        variables = {v["name"]: v.get("type", "DInt") for v in presets.preset("demo")["variables"]}
        tags = {t["name"]: t for t in dp.demo_tags()}
        # Tag, the controller's variable and its type, the HMI's data type (0 digital, 3 a number).
        for tag, variable, kind, data_type in ((dp.START_TAG, "Start_Request", "Bool", 0),
                                               (dp.FAN_TAG, "Fan_Speed", "DInt", 3),
                                               (dp.BATCH_TAG, "Batch.Size", "DInt", 3)):
            with self.subTest(tag=tag):
                self.assertEqual(variables.get(variable), kind)
                self.assertEqual((tags[tag]["kind"], tags[tag]["address"], tags[tag]["data_type"]),
                                 (2, "PLC," + variable, data_type))
        records = {r["object_id"]: r["kinds"] for r in dp.demo_records()}
        # The button writes 1 at its release (action 3); the knob is a vertical slider over 0..100 whose value
        # rises upwards; the entry field opens the numeric keypad (a number, entry on, not in place).
        self.assertEqual((records[dp.START_BUTTON][18]["expr"], records[dp.START_BUTTON][18]["params"]["action"]),
                         (dp.START_TAG, 3))
        knob = records[dp.FAN_KNOB][8]
        self.assertEqual((knob["expr"], knob["params"]["distance"], knob["params"]["minimum"],
                          knob["params"]["maximum"]), (dp.FAN_TAG, -dp.FAN_DISTANCE, 0.0, 100.0))
        entry = records[dp.BATCH_VALUE][12]["params"]
        self.assertEqual((records[dp.BATCH_VALUE][12]["expr"], entry["format_kind"], entry["entry"],
                          entry["in_place"], entry["access"]), (dp.BATCH_TAG, 1, 1, 0, 0))
        self.assertLess(entry["entry_min"], entry["entry_max"])
        # The knob's two ends (the areas at 0 and at 100) lie on its slot, which spans the knob's whole travel.
        rects = {o["id"]: o["rect"] for o in dp.demo_objects()}
        slot = rects[dp.FAN_SLOT]
        self.assertEqual(dp.AREAS["fan_knob"], rects[dp.FAN_KNOB])
        for name in ("fan_knob", "fan_knob_full"):
            knob_area = dp.AREAS[name]
            self.assertTrue(knob_area[0] < slot[0] < slot[2] < knob_area[2], name)
            self.assertTrue(slot[1] <= knob_area[1] < knob_area[3] <= slot[3], name)
        self.assertEqual(dp.AREAS["fan_knob"][1] - dp.AREAS["fan_knob_full"][1], dp.FAN_DISTANCE)
        self.assertEqual(dp.AREAS["start_button"], rects[dp.START_BUTTON])
        self.assertEqual(dp.AREAS["batch_entry"], rects[dp.BATCH_BOX])
        self.assertEqual(dp.AREAS["batch_value"], rects[dp.BATCH_VALUE])

    def test_the_pictures_hold_their_blocks(self):
        with tempfile.TemporaryDirectory() as folder:
            dp.write_pictures(folder)
            with open(dp.host_file(folder, dp.BMP_FILE), "rb") as f:
                width, height, bpp, rows, _header = bmp.decode(f.read())
            self.assertEqual((width, height, bpp), dp.picture_size(dp.BMP_BLOCK, dp.BMP_BLOCKS) + (24,))
            self.assertEqual(rows, dp.picture_rows(dp.BMP_BLOCK, dp.BMP_BLOCKS))
            # djpeg, the JPEG's other side: every block's middle within the tolerance of its colour.
            ppm = subprocess.run(["djpeg", "-pnm", dp.host_file(folder, dp.JPEG_FILE)], capture_output=True,
                                 check=True).stdout
            width, height = dp.picture_size(dp.JPEG_BLOCK, dp.JPEG_BLOCKS)
            header = b"P6\n%d %d\n255\n" % (width, height)
            self.assertTrue(ppm.startswith(header))
            pixels = ppm[len(header):]
            for x, y, c in dp.block_middles((0, 0), dp.JPEG_BLOCK, dp.JPEG_BLOCKS):
                got = tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3])
                self.assertLessEqual(max(abs(a - b) for a, b in zip(got, c)), dp.JPEG_TOLERANCE, (x, y, got, c))
        # The rules of the pictures and the button lie on them; the background rules beside them on nothing.
        rects = {o["id"]: o["rect"] for o in dp.demo_objects()}

        def inside(x, y, r):
            return r[0] <= x < r[2] and r[1] <= y < r[3]
        for x, y, c, _tolerance, what in dp.pixel_rules():
            hits = [i for i, r in rects.items() if inside(x, y, r)]
            if c == dp.BACKGROUND:
                self.assertEqual(hits, [], what)
            else:
                self.assertEqual(len(hits), 1, what)
                self.assertIn(hits[0], (dp.BMP_PICTURE, dp.JPEG_PICTURE, dp.BUTTON), what)

    def test_the_web_root_links_the_query_page_and_the_registry_sets_the_web_server(self):
        with tempfile.TemporaryDirectory() as root:
            subprocess.run([sys.executable, "-B", os.path.join(HERE, "gen_project.py"), "demo-project", root,
                            "--web-port", "8099"], capture_output=True, text=True, check=True)
            web_root = os.path.join(root, "Flash Storage", "qzVantorRuntime", "Project", "WebRoot")
            with open(os.path.join(web_root, "index.html"), "rb") as f:
                index = f.read().decode("cp1252")
            for folder in ("OnDemand", "Minute", "Hour", "Day", "Month"):
                self.assertTrue(os.path.isdir(os.path.join(web_root, "DataDocuments", folder)), folder)
            self.assertEqual(dp.web_port(root), 8099)
            self.assertEqual(sk.registry_string(root, dp.WEB_KEY, "listenaddresses"), "none")
            self.assertEqual(sk.registry_string(root, dp.WEB_KEY, "WebServerEnabled"), "TRUE")
            # Another key's values join the store, and the web server's key, written again with a write
            # time as the panel's programs write their key lines, is replaced, not doubled.
            ag.set_email_ca_file(root, 'C:\\ca "demo".pem')
            store = sk.registry_store(root)
            with open(store, encoding="utf-8") as f:
                text = f.read().replace(' 0 ""', ' 133000000000000000 ""')
            with open(store, "w", encoding="utf-8") as f:
                f.write(text)
            dp.set_web_server(root)
            with open(store, encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertEqual(dp.web_port(root), dp.WEB_PORT)
            self.assertEqual(sk.registry_string(root, "Software\\qzVantorRuntime\\Email", "CaFile"), 'C:\\ca "demo".pem')
            self.assertEqual(sum(sk.registry_key_line(line, dp.WEB_KEY) for line in lines), 1)
            self.assertEqual(sum(line.startswith('value "WebServerPort"') for line in lines), 1)
        # The index links the query page of the demo's tags, which the layout names for the demo.
        self.assertIn('<a href="%s">' % dp.query_path(), index)
        self.assertEqual(dp.query_path(), "/qxg/QXGVariableQuery.dll?Tags=" + ",".join(dp.WEB_TAGS))
        layout = dp.layout_lines()
        self.assertIn("web_query " + dp.query_path(), layout)
        self.assertIn("web_tags " + " ".join(dp.WEB_TAGS), layout)
        self.assertEqual({t["name"] for t in dp.demo_tags()} & set(dp.WEB_TAGS), set(dp.WEB_TAGS))


if __name__ == "__main__":
    unittest.main()
