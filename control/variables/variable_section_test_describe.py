"""Prints a preset of the run-file generator as variable_section_test reads it: the record count, then
one line per record of the description as the generator resolves it (id, name, type code, dimensions,
flags, attribute, initial values, forces, maximum length, text), tab-separated.

Usage: variable_section_test_describe.py GEN_RUNFILE_PY PRESET
"""
import os, sys
sys.path.insert(0, os.path.dirname(sys.argv[1]))
import model, presets
variables, count = model.variables(presets.preset(sys.argv[2]))
def flat(v):
    if isinstance(v, dict): return [x for item in v.values() for x in flat(item)]
    if isinstance(v, (list, tuple)): return [x for item in v for x in flat(item)]
    return [v]
print("count", count)
for var in variables:
    text = var.init if isinstance(var.init, str) else ""
    values = [] if isinstance(var.init, str) else flat(var.init)
    forces = []
    if var.code == model.BOOL and var.force is not None:
        forces = ["0=%d" % var.force]
    if var.code == model.BOOL_ARRAY and var.force:
        forces = ["%d=%d" % (i, f) for i, f in enumerate(var.force) if f is not None]
    print("\t".join([str(var.id), var.name.encode("utf-8").hex(), str(var.code),
                     ",".join(map(str, var.dims)) or "-", str(var.flags), str(var.attribute),
                     ",".join(repr(x) for x in values) or "-", ",".join(forces) or "-",
                     str(var.max_len), text.encode("utf-8").hex() or "-"]))
