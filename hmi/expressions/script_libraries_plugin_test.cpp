// The small script and extension libraries of the loader's tests (not a test program: built three times as
// plug-ins, QZ_TEST_LIBRARY choosing the library). Each call of dbDisconnect and of the extension help
// appends a line to the file named by QZ_TEST_LIBRARY_LOG.
#include <cstdio>
#include <cstdlib>

#include "platform/module/exports.h"
#include "scripts/Morvane/contract/script_library.h"

namespace {

void Note(const char* what) {
  const char* log = std::getenv("QZ_TEST_LIBRARY_LOG");
  if (!log) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s %s\n", QZ_TEST_LIBRARY_NAME, what);
    std::fclose(f);
  }
}

}  // namespace

QZ_EXPORT_C int32_t dbDisconnect(uint32_t a, uint32_t b, uint32_t c, void* record) {
  Note(a == 0 && b == 0 && c == 0 && record != nullptr ? "disconnect" : "disconnect with arguments");
  return 7;
}

#if QZ_TEST_LIBRARY == 1  // a script library with two functions
const char16_t* const kTable[] = {u"PlayFile,s,112", u"StopPlay,,113"};
QZ_EXPORT_C int32_t PlayFile(scriptlib::ScriptHostWindow, int32_t, scriptlib::ScriptArg*, double* result) {
  *result = 1.0;
  return 1;
}
QZ_EXPORT_C int32_t StopPlay(scriptlib::ScriptHostWindow, int32_t, scriptlib::ScriptArg*, double*) { return 1; }
QZ_EXPORT_C const char16_t* const* XJFunctionIndex(int32_t* count) {
  *count = 2;
  return kTable;
}
QZ_EXPORT_ORDINALS({50, "XJFunctionIndex"}, {112, "PlayFile"}, {113, "StopPlay"})
#elif QZ_TEST_LIBRARY == 2  // an extension library with a menu command and a help call
const char16_t* const kTable[] = {u"Report,B,103", u"Edit,E,104"};
QZ_EXPORT_C const char16_t* const* XJFunctionIndex(int32_t* count) {
  *count = 2;
  return kTable;
}
QZ_EXPORT_C void ExtensionHelp(scriptlib::ScriptHostWindow, const char16_t* text) {
  Note(text && text[0] == u'R' ? "help Report" : "help");
}
QZ_EXPORT_ORDINALS({50, "XJFunctionIndex"}, {51, "ExtensionHelp"})
#else  // a library without a function table
QZ_EXPORT_ORDINALS({60, "dbDisconnect"})
#endif
