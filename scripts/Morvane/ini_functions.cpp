// The INI functions: the folder of the settings files and the reads and writes of their texts and numbers.
// On this panel the settings files are not read or written: a read finds nothing (and answers its empty
// text) and a write stores nothing; the path of each call is built all the same.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

constexpr size_t kIniPathChars = 260;  // the terminator included
constexpr size_t kReadTextChars = 256;
constexpr size_t kReadNumberChars = 255;

// The INI folder (ending in a backslash) and the file name of the current call after it. Line scripts and
// the script engines' threads build their paths in it one at a time.
struct IniPath {
  std::mutex mutex;
  std::u16string path;
  size_t folderEnd = 0;
};

IniPath& ThePath() {
  static IniPath path;
  return path;
}

// The settings file operations of this panel: nothing to read, nowhere to store.
int32_t ReadSetting(std::u16string_view, std::u16string_view, std::u16string_view, char16_t* buffer, size_t,
                    std::u16string_view) {
  buffer[0] = 0;
  return 0;
}
int32_t WriteSetting(std::u16string_view, std::u16string_view, std::u16string_view, std::u16string_view) {
  return 0;
}

// Puts the file name after the folder; false (the path left as it was) when both would not fit.
bool BuildPath(IniPath& ini, std::u16string_view file) {
  if (ini.folderEnd + file.size() >= kIniPathChars) return false;
  ini.path.resize(ini.folderEnd);
  ini.path += file;
  return true;
}

// The texts of the first `count` arguments, or nothing when one of them is missing.
bool TextArgs(int32_t argc, const ScriptArg* args, int32_t count, const char16_t** texts) {
  for (int32_t i = 0; i < count; ++i) {
    texts[i] = TextArg(argc, args, i);
    if (texts[i] == nullptr) return false;
  }
  return true;
}

}  // namespace

std::u16string CurrentIniPath() {
  IniPath& ini = ThePath();
  std::lock_guard lock(ini.mutex);
  return ini.path;
}

int32_t IniForceIniPath(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  std::u16string folder;
  if (argc >= 1) {
    const char16_t* text = TextArg(argc, args, 0);
    if (text == nullptr) return 0;
    folder = text;
  } else {
    folder = ProjectFolder(host);
  }
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  *result = 0.0;
  if (folder.size() >= kIniPathChars) return 1;  // refused: the folder stays as it was
  IniPath& ini = ThePath();
  std::lock_guard lock(ini.mutex);
  ini.path = folder;
  ini.folderEnd = folder.size();
  *result = 1.0;
  return 1;
}

int32_t IniReadString(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* texts[3];
  const std::optional<int32_t> tag = TagIdArg(argc, args, 3);
  const char16_t* fallback = TextArg(argc, args, 4);
  if (!TextArgs(argc, args, 3, texts) || !tag || fallback == nullptr) return 0;
  char16_t buffer[kReadTextChars];
  buffer[0] = 0;
  int32_t answer = 0;
  {
    IniPath& ini = ThePath();
    std::lock_guard lock(ini.mutex);
    if (!BuildPath(ini, texts[0])) {
      *result = 0.0;
      return 1;
    }
    answer = ReadSetting(texts[1], texts[2], fallback, buffer, kReadTextChars, ini.path);
  }
  if (!WriteTagText(host, *tag, buffer)) return 0;
  *result = answer;
  return 1;
}

int32_t IniWriteString(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* texts[4];
  if (!TextArgs(argc, args, 4, texts)) return 0;
  IniPath& ini = ThePath();
  std::lock_guard lock(ini.mutex);
  *result = BuildPath(ini, texts[0]) ? WriteSetting(texts[1], texts[2], texts[3], ini.path) : 0.0;
  return 1;
}

int32_t IniReadNumber(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* texts[3];
  if (!TextArgs(argc, args, 3, texts) || argc < 4) return 0;
  const std::u16string fallback = platform::formatText(u"%.10g", args[3].value.number);
  char16_t buffer[kReadNumberChars];
  buffer[0] = 0;
  IniPath& ini = ThePath();
  std::lock_guard lock(ini.mutex);
  if (!BuildPath(ini, texts[0])) {
    *result = 0.0;
    return 1;
  }
  ReadSetting(texts[1], texts[2], fallback, buffer, kReadNumberChars, ini.path);
  *result = platform::parseDouble(buffer).value;
  return 1;
}

int32_t IniWriteNumber(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* texts[3];
  if (!TextArgs(argc, args, 3, texts) || argc < 4) return 0;
  const std::u16string value = platform::formatText(u"%.15g", args[3].value.number);
  IniPath& ini = ThePath();
  std::lock_guard lock(ini.mutex);
  *result = BuildPath(ini, texts[0]) ? WriteSetting(texts[1], texts[2], value, ini.path) : 0.0;
  return 1;
}

}  // namespace morvane
