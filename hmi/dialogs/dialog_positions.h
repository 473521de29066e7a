// The remembered places of the runtime dialogs, kept in the project's
// Dialog.txt.
//
// Dialog.txt is a project file in the text form: the format version (an
// unsigned number), then one line per dialog: its key (the text of the
// dialog's title id) as a quoted string, x and y, all ended by "\r\n".
// Dialogs whose title texts are equal share one place. The version is
// written back as read; a file gets version 300 when a place is added.
//
// The file is read once at start-up (LoadDialogPositions) and rewritten
// whenever a dialog with a title closes, but only when the project has the
// file: without it the places last until the program ends.
//
// Everything here runs on the GUI thread and takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

inline constexpr std::u16string_view kDialogPositionFile = u"Dialog.txt";
inline constexpr uint32_t kDialogPositionVersion = 300;

struct CDialogPosition {
  int32_t x = 0;
  int32_t y = 0;
  std::u16string name;
  CDialogPosition* next = nullptr;
};

// Reads Dialog.txt of the project folder (the list is emptied first). A file
// that is missing leaves the list empty and the loaded flag as it was.
void LoadDialogPositions();
// The same from another file (a panel path; the binary form "...BIN" is tried when the text form is missing).
void LoadDialogPositionsFile(std::u16string_view path);
// Frees every record; the loaded flag and the version stay.
void FreeDialogPositions();
// The last record whose name equals `name` (case-sensitive), or null.
CDialogPosition* FindDialogPosition(std::u16string_view name);
// The place of `name`: false when the places are not loaded, the name is
// empty or unknown, the place lies at or beyond the screen's width or
// height, or neither x nor y is above 0.
bool GetDialogPosition(std::u16string_view name, int32_t* x, int32_t* y);
// Remembers (x, y) for `name` (negative values become 0) and rewrites
// Dialog.txt when the project has one. Nothing happens for an empty name.
void SaveDialogPosition(std::u16string_view name, int32_t x, int32_t y);

// State for tests and callers that show it.
bool DialogPositionsLoaded();
uint32_t DialogPositionFileVersion();
const CDialogPosition* FirstDialogPosition();
// Back to the state before any load (tests).
void ResetDialogPositionsForTesting();

}  // namespace hmi
