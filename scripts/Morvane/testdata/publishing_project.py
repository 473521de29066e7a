#!/usr/bin/env python3
"""Adds the web documents of the publishing end-to-end test to a demo HMI project folder (made by
tools/projgen/gen_project.py demo-project): the application's script file APPSCR.TXT holds the demo's
scripts and "Publish_Web", which every PERIOD ms publishes the data documents of DataDocuments\\Minute
(PublishDirectory) and the custom document "Report" (PublishDocument), and the project's web folder holds
the template of that report: the scan counter, a record per publication and the panel's picture."""

import argparse
import os
import sys

REPORT_TEMPLATE = (
    "<html>\r\n<head><title>Line report</title></head>\r\n<body>\r\n"
    "<h1><WGVNAME value=\"$p1\"></h1>\r\n"
    "<p>Scan count <WGVVALUE variable=\"ScanCount\" decimals=\"0\"></p>\r\n"
    "<WGVPANELTOJPEG panel=\"Demo\" height=\"300\" width=\"400\">\r\n"
    "<table border=\"1\">\r\n<WGVRECORD><tr><td><WGVVALUE variable=\"ScanCount\"></td></tr>\r\n</WGVRECORD>"
    "</table>\r\n</body>\r\n</html>\r\n")


def publish_body():
    return ("PUBLISHDIRECTORY \"DataDocuments\\Minute\"\r\n"
            "PUBLISHDOCUMENT \"Report\", \"\", \"$p1=Line report\", 1\r\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("project", help="the project's host folder (holding APPSCR.TXT)")
    parser.add_argument("--period", type=int, default=1000, help="the publishing script's period in ms")
    args = parser.parse_args(argv)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools",
                                    "projgen"))
    import demo_panel
    import scripts

    definitions = list(demo_panel.APPLICATION_SCRIPTS)
    definitions.append(scripts.definition(name="Publish_Web", kind=1, period=args.period, body=publish_body()))
    names = [n for n in os.listdir(args.project) if n.upper() == "APPSCR.TXT"]
    for name in names:
        os.remove(os.path.join(args.project, name))
    scripts.write_application_scripts(args.project, "txt", definitions)
    folder = os.path.join(args.project, "WebRoot", "Report")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Document.html"), "wb") as f:
        f.write(REPORT_TEMPLATE.encode("cp1252"))
    print(args.project)
    return 0


if __name__ == "__main__":
    sys.exit(main())
