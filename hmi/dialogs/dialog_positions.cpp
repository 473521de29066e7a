#include "hmi/dialogs/dialog_positions.h"

#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "platform/window/screen.h"

namespace hmi {

namespace {

CDialogPosition* g_first = nullptr;
bool g_loaded = false;
uint32_t g_version = 0;

void WritePositions() {
  // Only a project that has the file keeps its places across restarts.
  CProjectFileWriter writer(BuildProjectFilePath(kDialogPositionFile), kOpenWrite | kOpenTruncateExisting, 3);
  if (!writer.IsOpen()) return;
  writer.WriteUInt(g_version).WriteText(u"\r\n");
  for (const CDialogPosition* p = g_first; p != nullptr; p = p->next) {
    writer.WriteString(p->name).WriteInt(p->x).WriteInt(p->y).WriteText(u"\r\n");
  }
}

// Reads one number of a record; false when it is missing or no number. The last number of the file may
// end at the end of the file.
bool ReadNumber(CProjectFile& file, int32_t* value, bool last) {
  if (!file.IsGood()) return false;
  if (file.IsTextMode()) {
    file.GetStringLength();  // sets the end-of-file state when no item follows
    if (!file.IsGood()) return false;
  }
  file.ReadInt(*value);
  if ((file.State() & (kStateFormatError | kStateFailed)) != 0) return false;
  return last || file.IsGood();
}

}  // namespace

void FreeDialogPositions() {
  while (g_first != nullptr) {
    CDialogPosition* next = g_first->next;
    delete g_first;
    g_first = next;
  }
}

void LoadDialogPositions() { LoadDialogPositionsFile(BuildProjectFilePath(kDialogPositionFile)); }

void LoadDialogPositionsFile(std::u16string_view path) {
  FreeDialogPositions();
  CProjectFile file;
  if (!file.Open(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi)) return;
  uint32_t version = 0;
  file.ReadUInt(version);
  if (file.IsGood()) {
    g_version = version;
    CDialogPosition** tail = &g_first;
    for (;;) {
      file.GetStringLength();
      if (!file.IsGood()) break;  // the end of the file (or a fault)
      auto record = new CDialogPosition;
      file.ReadString(record->name);
      const bool complete = ReadNumber(file, &record->x, false) && ReadNumber(file, &record->y, true);
      // A record cut short or holding no numbers ends the list; what came before stays.
      if (!complete) {
        delete record;
        break;
      }
      *tail = record;
      tail = &record->next;
      if (file.IsEof()) break;
    }
  }
  g_loaded = true;
}

CDialogPosition* FindDialogPosition(std::u16string_view name) {
  CDialogPosition* found = nullptr;
  for (CDialogPosition* p = g_first; p != nullptr; p = p->next) {
    if (p->name == name) found = p;
  }
  return found;
}

bool GetDialogPosition(std::u16string_view name, int32_t* x, int32_t* y) {
  if (!g_loaded || name.empty()) return false;
  const CDialogPosition* p = FindDialogPosition(name);
  if (p == nullptr) return false;
  const platform::Size screen = platform::screenSize();
  if (p->x >= screen.cx || p->y >= screen.cy) return false;
  if (p->x <= 0 && p->y <= 0) return false;
  *x = p->x;
  *y = p->y;
  return true;
}

void SaveDialogPosition(std::u16string_view name, int32_t x, int32_t y) {
  if (name.empty()) return;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (CDialogPosition* p = FindDialogPosition(name)) {
    p->x = x;
    p->y = y;
  } else {
    auto record = new CDialogPosition;
    record->name.assign(name);
    record->x = x;
    record->y = y;
    record->next = g_loaded ? g_first : nullptr;
    if (!g_loaded) FreeDialogPositions();
    g_first = record;
    g_loaded = true;
    g_version = kDialogPositionVersion;
  }
  WritePositions();
}

bool DialogPositionsLoaded() { return g_loaded; }
uint32_t DialogPositionFileVersion() { return g_version; }
const CDialogPosition* FirstDialogPosition() { return g_first; }

void ResetDialogPositionsForTesting() {
  FreeDialogPositions();
  g_loaded = false;
  g_version = 0;
}

}  // namespace hmi
