"""Prints the project and solver values of a description that the generator's `describe` wrote (JSON),
on one line as generator_test compares them: target|second|publish|name|mode|forces|cold

Usage: generator_test_project_solver.py DESCRIPTION_JSON
"""
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    d = json.load(f)
p = d.get("project", {})
s = d.get("solver", {})
print(p.get("target", ""), p.get("second", ""), p.get("publish", 0), s.get("name", ""), s.get("start_mode", 0),
      s.get("forces_enabled", 0), s.get("force_cold", 0), sep="|")
