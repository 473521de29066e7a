// What a plug-in includes to export its functions.
//
// Plug-ins are built with hidden visibility: only what is marked QZ_EXPORT can be found by name.
//
//   QZ_EXPORT_C int Add(int a, int b) { return a + b; }
//
// A library that the host binds by ordinal also defines its ordinal table, once, in one source file:
//
//   QZ_EXPORT_ORDINALS({50, "XJFunctionIndex"}, {51, "XJFunctionHelp"}, {100, "Add"})
//
// The table maps each ordinal to the name of an export; platform::Module::findOrdinal() walks it and then
// looks the named export up. An ordinal missing from the table is not exported.
#pragma once

#include <cstdint>

#define QZ_EXPORT __attribute__((visibility("default")))
#define QZ_EXPORT_C extern "C" QZ_EXPORT

// One entry of a library's ordinal table. The table ends with {0, nullptr}.
struct PlatformExportOrdinal {
  uint32_t ordinal;
  const char* name;
};

// The name under which the table is exported.
#define QZ_EXPORT_ORDINAL_TABLE_NAME "PlatformExportOrdinals"

#define QZ_EXPORT_ORDINALS(...) \
  extern "C" QZ_EXPORT const PlatformExportOrdinal PlatformExportOrdinals[] = {__VA_ARGS__, {0, nullptr}};
