#!/usr/bin/env python3
"""Writes the C++ form of the script-function manager's operation table.

From vantor_functions.table (one operation a line: DISPID, name, argument kinds, library, export) it
writes one header with the table's rows, the dual interface IZXF_VantorFunctions (its vtable form), a
template that implements the vtable form over one call of the class, and the dispatch description
(parameters and members) for the standard dispatcher and the type library.
"""
import argparse
import sys

KINDS = {
    "s": ("Kind::Text", "BSTR", "VT_BSTR", False),
    "t": ("Kind::Tag", "BSTR", "VT_BSTR", False),
    "x": ("Kind::Number", "VARIANT", "VT_VARIANT", False),
    "s?": ("Kind::OptText", "VARIANT", "VT_VARIANT", True),
    "t?": ("Kind::OptTag", "VARIANT", "VT_VARIANT", True),
    "x?": ("Kind::OptNumber", "VARIANT", "VT_VARIANT", True),
    "S?": ("Kind::OptTextBstr", "BSTR", "VT_BSTR", True),
}
LIBRARIES = ["Morvane", "Brantec", "Wembral", "Tavrin", "Kestrune", "Quillom", "Feldrun"]
TAG_OPERATIONS = {"SetValue": ("varName", "newVal"), "GetValue": ("varName",)}


class TableError(Exception):
    pass


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != 5:
                raise TableError(f"{path}:{number}: five fields expected, found {len(fields)}: {line!r}")
            dispid, name, kinds, library, export = fields
            if not dispid.isdigit() or int(dispid) != len(rows) + 1:
                raise TableError(f"{path}:{number}: DISPID {dispid!r}, expected {len(rows) + 1}")
            kinds = [] if kinds == "-" else kinds.split(",")
            for kind in kinds:
                if kind not in KINDS:
                    raise TableError(f"{path}:{number}: unknown argument kind {kind!r}")
            if library == "-":
                if name not in TAG_OPERATIONS or export != "-":
                    raise TableError(f"{path}:{number}: only the tag operations have no library")
            elif library not in LIBRARIES:
                raise TableError(f"{path}:{number}: unknown library {library!r}")
            if len(kinds) > 9:
                raise TableError(f"{path}:{number}: more than nine arguments")
            rows.append((int(dispid), name, kinds, library, export))
    return rows


def param_names(name, kinds):
    if name in TAG_OPERATIONS:
        return list(TAG_OPERATIONS[name])
    return [f"arg{i + 1}" for i in range(len(kinds))]


def write_header(rows, out):
    w = out.write
    w("// Written by scripts/functionmgr/generate_vantor_functions.py from vantor_functions.table; do not edit.\n")
    w("#pragma once\n\n#include \"scripts/functionmgr/vantor_operations.h\"\n\nnamespace orrisel {\n\n")
    w(f"inline constexpr size_t kOperationCount = {len(rows)};\n\n")
    w("// The rows, in DISPID order (the DISPID is the index plus 1).\n")
    w("inline constexpr Operation kOperations[kOperationCount] = {\n")
    for dispid, name, kinds, library, export in rows:
        ks = ", ".join(KINDS[k][0] for k in kinds)
        lib = "Library::None" if library == "-" else f"Library::{library}"
        exp = "nullptr" if export == "-" else f'"{export}"'
        w(f'    {{{dispid}, u"{name}", {len(kinds)}, {{{ks}}}, {lib}, {exp}}},\n')
    w("};\n\n")

    w("// The dual interface: IDispatch, then every operation in DISPID order.\n")
    w("class IZXF_VantorFunctions : public IDispatch {\n public:\n")
    w("  static constexpr const IID& kIid = scriptcomp::IID_IZXF_VantorFunctions;\n  using Base = IDispatch;\n")
    for dispid, name, kinds, library, export in rows:
        params = [f"{KINDS[k][1]} {p}" for k, p in zip(kinds, param_names(name, kinds))]
        if name == "GetValue":
            params.append("VARIANT* pRetVal")
        elif name != "SetValue":
            params.append("double* pRetVal")
        w(f"  virtual HRESULT {name}({', '.join(params)}) = 0;\n")
    w("\n protected:\n  ~IZXF_VantorFunctions() = default;\n};\n\n")

    w("// The vtable form over the class's calls: Derived::SetTagValue(BSTR, const VARIANT&),\n")
    w("// Derived::GetTagValue(BSTR, VARIANT*) and Derived::CallOperation(DISPID, VARIANT* args, double*), the\n")
    w("// arguments in declared order (a text as a VT_BSTR that borrows the caller's string).\n")
    w("template <class Derived>\nclass VantorFunctionsVtable : public IZXF_VantorFunctions {\n public:\n")
    for dispid, name, kinds, library, export in rows:
        names = param_names(name, kinds)
        params = [f"{KINDS[k][1]} {p}" for k, p in zip(kinds, names)]
        if name == "SetValue":
            w(f"  HRESULT SetValue(BSTR varName, VARIANT newVal) override {{\n"
              f"    return static_cast<Derived*>(this)->SetTagValue(varName, newVal);\n  }}\n")
            continue
        if name == "GetValue":
            w(f"  HRESULT GetValue(BSTR varName, VARIANT* pRetVal) override {{\n"
              f"    return static_cast<Derived*>(this)->GetTagValue(varName, pRetVal);\n  }}\n")
            continue
        params.append("double* pRetVal")
        w(f"  HRESULT {name}({', '.join(params)}) override {{\n")
        if kinds:
            items = ", ".join(f"BorrowedArg({p})" for p in names)
            w(f"    VARIANT args[] = {{{items}}};\n")
            w(f"    return static_cast<Derived*>(this)->CallOperation({dispid}, args, pRetVal);\n  }}\n")
        else:
            w(f"    return static_cast<Derived*>(this)->CallOperation({dispid}, nullptr, pRetVal);\n  }}\n")
    w("};\n\n")

    w("// The dispatch description: parameters, then the members.\n")
    for dispid, name, kinds, library, export in rows:
        if not kinds:
            continue
        items = []
        for k, p in zip(kinds, param_names(name, kinds)):
            flags = "PARAMFLAG_FIN | PARAMFLAG_FOPT" if KINDS[k][3] else "PARAMFLAG_FIN"
            items.append(f'{{u"{p}", {KINDS[k][2]}, {flags}}}')
        w(f"inline const ParamDesc kParams{dispid}[] = {{{', '.join(items)}}};\n")
    w("inline const MemberDesc kVantorMembers[kOperationCount] = {\n")
    for dispid, name, kinds, library, export in rows:
        params = f"kParams{dispid}" if kinds else "nullptr"
        result = {"SetValue": "VT_EMPTY", "GetValue": "VT_VARIANT"}.get(name, "VT_R8")
        w(f'    {{{dispid}, u"{name}", MemberKind::Method, {params}, {len(kinds)}, {result},\n'
          f"     [](void* o, VARIANT* a, VARIANT* r) {{ return DispatchOperation(o, {dispid}, a, r); }},\n"
          f'     u"method {name}"}},\n')
    w("};\n\n}  // namespace orrisel\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table", help="the operation table (vantor_functions.table)")
    parser.add_argument("header", help="the header to write")
    args = parser.parse_args(argv)
    try:
        rows = read_table(args.table)
    except (OSError, TableError) as e:
        print(f"generate_vantor_functions: {e}", file=sys.stderr)
        return 1
    with open(args.header + ".tmp", "w", encoding="utf-8") as out:
        write_header(rows, out)
    import os
    os.replace(args.header + ".tmp", args.header)
    return 0


if __name__ == "__main__":
    sys.exit(main())
