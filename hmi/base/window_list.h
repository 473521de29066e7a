// The window list file Window.txt of the project: the panel files in project order with their captions,
// the navigation flag and the numbered page order from which the main window builds its next-panel and
// previous-panel maps.
//
// Window.txt (a project file, text or binary form):
//   version           integer, 300, 301 or 302
//   navigation flag   integer, versions above 300 (not 0: build the page maps)
//   panel count       integer, then per panel: file name (string), caption (string)
//   page count        integer, version above 301, then per page: panel name (string), sequence number (text)
//
// The list is kept once for the whole program (static), read by the start-up and freed at the main
// window's clean-up. Page numbers outside 0 .. kMaxPageNumber, and numbers that are not numbers, are
// skipped, so a page entry can never make the numbered list huge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hmi {

struct WindowListEntry {
  std::u16string fileName;
  std::u16string caption;
};

class WindowList {
 public:
  static constexpr std::u16string_view kFileName = u"Window.txt";
  // The highest page number kept: one below the highest panel number.
  static constexpr int32_t kMaxPageNumber = 7998;

  // Frees the list, then reads Window.txt of the project folder. Page-order entries are written into
  // `numberedNames` at their sequence number (growing it with empty names; a later entry with the same
  // number replaces an earlier one). A missing or unreadable file leaves the list empty; entries read
  // before a damaged item are kept.
  static void Load(std::vector<std::u16string>& numberedNames);
  // The same from a file path (tests and the fuzz target).
  static void LoadFile(std::u16string_view path, std::vector<std::u16string>& numberedNames);
  static void Free();

  static bool IsLoaded() { return loaded_; }
  static int32_t Version() { return version_; }
  static bool IsNavigationOn() { return navigation_ != 0; }
  static const std::vector<WindowListEntry>& Entries() { return entries_; }

  // The file names one after another, each followed by a NUL, and after the last one an empty name (one
  // more NUL): a single NUL when there is no entry. Sized from the names. A file name that is empty
  // ends the list there, as it would for any reader of this layout.
  static std::u16string GetPanelNames();
  // The decimal value a sequence number text begins with; -1 when it does not begin with a number or
  // the number lies outside 0 .. kMaxPageNumber.
  static int32_t ParsePageNumber(std::u16string_view text);

 private:
  static inline int32_t version_ = 0;
  static inline int32_t navigation_ = 0;
  static inline bool loaded_ = false;
  static inline std::vector<WindowListEntry> entries_;
};

}  // namespace hmi
