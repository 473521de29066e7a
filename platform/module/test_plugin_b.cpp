// The second plug-in of the module tests, loaded by a Windows-style name ("Platform_TestPlug.DLL") that
// resolves case-insensitively to its file. It has no ordinal table.
#include "platform/module/exports.h"

QZ_EXPORT_C const char* Name() { return "plugin B"; }

QZ_EXPORT_C int Multiply(int a, int b) { return a * b; }
