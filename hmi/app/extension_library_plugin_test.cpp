// The small extension library of the main window's extension-command tests (not a test program: built
// twice as plug-ins, QZ_TEST_EXTENSION_NAME naming the copy). Exports 100, 101 and 131 append a line
// "<name> <ordinal> <window>" to the file named by QZ_TEST_EXTENSION_LOG, export 51 (the help) "<name> 51";
// export 101 also sends the main window the command of export 100 of its own slot while it runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/module/exports.h"
#include "scripts/Morvane/contract/script_library.h"

namespace {

constexpr uint32_t kMsgCommand = 0x0111;
scriptlib::ScriptHostCalls g_calls{};

void Note(const char* what, scriptlib::ScriptHostWindow window) {
  const char* log = std::getenv("QZ_TEST_EXTENSION_LOG");
  if (!log) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s %s %llu\n", QZ_TEST_EXTENSION_NAME, what, static_cast<unsigned long long>(window));
    std::fclose(f);
  }
}

}  // namespace

QZ_EXPORT_C void XJSetHostCalls(const scriptlib::ScriptHostCalls* calls) {
  g_calls = calls ? *calls : scriptlib::ScriptHostCalls{};
}
QZ_EXPORT_C void ExtensionHelp(scriptlib::ScriptHostWindow window, const char16_t*) { Note("51", window); }
QZ_EXPORT_C void First(scriptlib::ScriptHostWindow window) { Note("100", window); }
QZ_EXPORT_C void Second(scriptlib::ScriptHostWindow window) {
  Note("101", window);
  // The slot's first command (3000 + 32 x slot): slot 1 is the second library of the tests.
  if (g_calls.send) g_calls.send(window, kMsgCommand, 3032, 0);
}
QZ_EXPORT_C void Last(scriptlib::ScriptHostWindow window) { Note("131", window); }
QZ_EXPORT_ORDINALS({51, "ExtensionHelp"}, {100, "First"}, {101, "Second"}, {131, "Last"})
